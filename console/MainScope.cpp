// The main window's View -> Scope and File -> Open Reference Trace... The scope window is made
// with the register rows, hidden, so that its history has every sample of the run by the time
// it is opened.
#include "MainUnit.h"

#include "common/ErrorBox.h"
#include "scope/ScopeUnit.h"

#include "verdict/ReferenceCompare.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>

namespace tornavex {

void TMainForm::CreateScopeAction() {
    ScopeAction = ViewMenu->addAction(QStringLiteral("&Scope"));
    ScopeAction->setObjectName(QStringLiteral("ScopeAction"));
    ScopeAction->setShortcut(QKeySequence(Qt::Key_F3));
    connect(ScopeAction, &QAction::triggered, this, &TMainForm::ScopeActionClick);
    OpenReferenceAction = FileMenu->addAction(QStringLiteral("Open Reference &Trace..."));
    OpenReferenceAction->setObjectName(QStringLiteral("OpenReferenceAction"));
    connect(OpenReferenceAction, &QAction::triggered, this, &TMainForm::OpenReferenceActionClick);
}

void TMainForm::OpenReferenceActionClick() {
    Guarded([&] {
        const QString path = QFileDialog::getOpenFileName(
            this, QStringLiteral("Open Reference Trace"), QString(),
            QStringLiteral("Recordings (*.csv *.wav *.flac);;All files (*)"));
        if (!path.isEmpty())
            OpenReference(path);
    });
}

bool TMainForm::OpenReference(const QString &path) {
    Result<ReferenceCodes> load = ReadReference(path);
    if (!load) {
        ShowErrorBox(load.Why() + u'.'); // names the file
        return false;
    }
    const auto refuse = [&](const QString &why) {
        ShowErrorBox(QStringLiteral("Cannot draw \"%1\" as a reference: %2.")
                         .arg(QDir::toNativeSeparators(path), why));
        return false;
    };
    CreateScopeForm();
    if (ScopeForm == nullptr)
        return false;
    // Sample for sample beside the run only when both run at one rate.
    if (const auto rate = KnownRate(History->Run()))
        if (const Outcome usable = CheckReferenceRate(*load, *rate); !usable)
            return refuse(usable.Why());
    if (const Outcome usable = CheckReferenceFormat(*load, History->Run().format); !usable)
        return refuse(usable.Why());
    ReferenceCodes &codes = load.Value();
    ScopeForm->SetReference(std::move(codes.codes[0]),
                            codes.channels == 2 ? std::move(codes.codes[1])
                                                : std::vector<int32_t>{},
                            codes.runOffset, QFileInfo(path).fileName());
    ScopeForm->show();
    ScopeForm->raise();
    return true;
}

void TMainForm::CreateScopeForm() {
    if (ScopeForm == nullptr && History != nullptr)
        ScopeForm = new TScopeForm(session_.Stream(), *History, this);
}

void TMainForm::ScopeActionClick() {
    Guarded([&] {
        CreateScopeForm();
        if (ScopeForm == nullptr)
            return;
        ScopeForm->show();
        ScopeForm->raise();
        ScopeForm->activateWindow();
    });
}

} // namespace tornavex
