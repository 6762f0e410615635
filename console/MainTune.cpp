// The main window's View -> Tune Loop...: the tune window, made when first shown.
#include "MainUnit.h"

#include "common/ErrorBox.h"
#include "tune/TuneUnit.h"

#include <QAction>
#include <QMenu>

namespace tornavex {

void TMainForm::CreateTuneAction() {
    TuneAction = ViewMenu->addAction(QStringLiteral("Tune Loop..."));
    TuneAction->setObjectName(QStringLiteral("TuneAction"));
    TuneAction->setShortcut(QKeySequence(Qt::Key_F9));
    connect(TuneAction, &QAction::triggered, this, &TMainForm::TuneActionClick);
}

void TMainForm::TuneActionClick() {
    Guarded([&] {
        if (TuneForm == nullptr)
            TuneForm = new TTuneForm(session_, *this, this);
        TuneForm->show();
        TuneForm->raise();
        TuneForm->activateWindow();
    });
}

} // namespace tornavex
