// The main window's View -> Filter Response: the response window, made when first shown.
#include "MainUnit.h"

#include "common/ErrorBox.h"
#include "response/ResponseUnit.h"

#include <QAction>
#include <QMenu>

namespace tornavex {

void TMainForm::CreateResponseAction() {
    ResponseAction = ViewMenu->addAction(QStringLiteral("&Filter Response"));
    ResponseAction->setObjectName(QStringLiteral("ResponseAction"));
    ResponseAction->setShortcut(QKeySequence(Qt::Key_F4));
    connect(ResponseAction, &QAction::triggered, this, &TMainForm::ResponseActionClick);
}

void TMainForm::ResponseActionClick() {
    Guarded([&] {
        // Made here, not at start-up: it follows the register rows, which exist by now.
        if (ResponseForm == nullptr)
            ResponseForm = new TResponseForm(session_, *this, this);
        ResponseForm->show();
        ResponseForm->raise();
        ResponseForm->activateWindow();
    });
}

} // namespace tornavex
