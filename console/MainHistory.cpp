// The main window's View -> Test History: the history window, made when first shown.
#include "MainUnit.h"

#include "ErrorBox.h"
#include "HistoryUnit.h"
#include "RecordKeeping.h"
#include "RecordStore.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

namespace tornavex {

void TMainForm::CreateHistoryAction() {
    HistoryAction = ViewMenu->addAction(QStringLiteral("Test &History"));
    HistoryAction->setObjectName(QStringLiteral("HistoryAction"));
    HistoryAction->setShortcut(QKeySequence(Qt::Key_F8));
    connect(HistoryAction, &QAction::triggered, this, &TMainForm::HistoryActionClick);
}

void TMainForm::HistoryActionClick() {
    Guarded([&] {
        if (HistoryForm == nullptr)
            HistoryForm = new THistoryForm(*this, this);
        else
            HistoryForm->Reopen(); // the setting may have changed, and records come in
        HistoryForm->show();
        HistoryForm->raise();
        HistoryForm->activateWindow();
    });
}

void TMainForm::CheckRecordsStore() {
    Guarded([&] {
        QString error;
        const auto store = RecordStore::OpenLocal(LocalStorePath(), error);
        const QString text = store ? store->Notice() : error;
        // What waited from the last session goes now; if the server is away, it waits on.
        const QString connection = RecordsConnection();
        if (store && !connection.isEmpty() && store->Waiting() > 0)
            SyncWaiting(connection);
        if (text.isEmpty())
            return;
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Test records"), text, QMessageBox::Ok,
                        this);
        box.setObjectName(QStringLiteral("RecordsStoreBox"));
        box.exec();
    });
}

} // namespace tornavex
