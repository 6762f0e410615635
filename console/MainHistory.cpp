// The main window's View -> Test History: the history window, made when first shown.
#include "MainUnit.h"

#include "benchtest/BenchUnit.h"
#include "common/ErrorBox.h"
#include "history/HistoryUnit.h"
#include "response/ResponseUnit.h"
#include "scope/ScopeUnit.h"
#include "step/StepUnit.h"
#include "testrecords/RecordKeeping.h"
#include "testrecords/RecordStore.h"
#include "tune/TuneUnit.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>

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
    if (recordsCheck_.valid())
        return;
    QPointer<TMainForm> self(this);
    recordsCheck_ = std::async(std::launch::async, [self] {
        QString text;
        try {
            const Result<std::unique_ptr<RecordStore>> opened =
                RecordStore::OpenLocal(LocalStorePath());
            RecordStore *store = opened ? opened->get() : nullptr;
            text = store ? store->Notice() : opened.Why();
            // What waited from the last session goes now; if the server is away, it waits on.
            const QString connection = RecordsConnection();
            if (store && !connection.isEmpty() && store->Waiting() > 0)
                SyncWaiting(connection);
        } catch (const std::exception &e) {
            text = QString::fromLocal8Bit(e.what());
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, text] {
                if (!self)
                    return;
                Guarded([&] {
                    if (!text.isEmpty()) {
                        QMessageBox box(QMessageBox::Warning, QStringLiteral("Test records"), text,
                                        QMessageBox::Ok, self);
                        box.setObjectName(QStringLiteral("RecordsStoreBox"));
                        box.exec();
                    }
                });
                emit self->RecordsChecked();
            },
            Qt::QueuedConnection);
    });
}

TMainForm::~TMainForm() {
    // The windows work on the session and the scope draws from History, which go with this
    // window's members before its children: the windows go first. A step run's row goes back.
    delete StepForm;
    StepForm = nullptr;
    delete BenchForm;
    BenchForm = nullptr;
    delete ScopeForm;
    ScopeForm = nullptr;
    delete ResponseForm;
    ResponseForm = nullptr;
    delete TuneForm;
    TuneForm = nullptr;
    delete HistoryForm;
    HistoryForm = nullptr;
    if (recordsCheck_.valid())
        recordsCheck_.wait();
}

} // namespace tornavex
