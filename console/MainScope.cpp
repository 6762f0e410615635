// The main window's View -> Scope. The scope window is made with the register rows, hidden,
// so that its history has every sample of the run by the time it is opened.
#include "MainUnit.h"

#include "DataUnit.h"
#include "ErrorBox.h"
#include "ScopeUnit.h"

#include <QAction>
#include <QMenu>

namespace tornavex {

void TMainForm::CreateScopeAction() {
    ScopeAction = ViewMenu->addAction(QStringLiteral("&Scope"));
    ScopeAction->setObjectName(QStringLiteral("ScopeAction"));
    ScopeAction->setShortcut(QKeySequence(Qt::Key_F3));
    connect(ScopeAction, &QAction::triggered, this, &TMainForm::ScopeActionClick);
}

void TMainForm::CreateScopeForm() {
    if (ScopeForm == nullptr && DataForm != nullptr)
        ScopeForm = new TScopeForm(DataForm->Stream, this);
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
