#include "RecordKeeping.h"

#include "RecordRow.h"
#include "RecordStore.h"

#include <QSettings>
#include <QStandardPaths>

#include <exception>

namespace tornavex {

namespace {

constexpr int SyncBatch = 200;

// Sends the outbox to shared in batches; the local mark follows the server's commit, so
// a crash between the two only resends, and the server ignores a resent id.
SyncResult SendWaiting(RecordStore &local, RecordStore &shared) {
    SyncResult result;
    QString error;
    while (true) {
        const std::vector<RecordRow> rows = local.WaitingRows(SyncBatch, error);
        if (!error.isEmpty() || rows.empty())
            break;
        error = shared.KeepAll(rows);
        if (!error.isEmpty()) {
            error = QStringLiteral("%1: %2").arg(shared.Shown(), error);
            break;
        }
        QStringList ids;
        for (const RecordRow &row : rows)
            ids << row.id;
        error = local.MarkSent(ids);
        if (!error.isEmpty())
            break;
        result.sent += static_cast<int>(rows.size());
    }
    result.waiting = local.Waiting();
    result.ok = error.isEmpty();
    result.message = error;
    return result;
}

QString WaitingText(int waiting, const QString &reason) {
    return QStringLiteral("kept locally, %1 waiting (%2)").arg(waiting).arg(reason);
}

} // namespace

QString LocalStorePath() {
    const QString dir = qEnvironmentVariable("TORNAVEX_RECORDS_DIR");
    if (!dir.isEmpty())
        return dir + QStringLiteral("/records.sqlite");
    // Named by the window's application name, so the tool (another name) shares it.
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tornavex/records.sqlite");
}

QString RecordsSetting() {
    return QSettings(QStringLiteral("Tornavex"), QStringLiteral("Tornavex"))
        .value(QStringLiteral("records/connection"))
        .toString();
}

void SetRecordsSetting(const QString &connection) {
    QSettings(QStringLiteral("Tornavex"), QStringLiteral("Tornavex"))
        .setValue(QStringLiteral("records/connection"), connection.trimmed());
}

QString RecordsConnection(const QString &explicitValue) {
    if (!explicitValue.trimmed().isEmpty())
        return explicitValue.trimmed();
    const QString fromEnvironment = qEnvironmentVariable("TORNAVEX_RECORDS").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return RecordsSetting();
}

KeepResult KeepRecord(const QJsonObject &record, const QString &connection) {
    KeepResult result;
    try {
        RecordRow row;
        const QString invalid = RowFromRecord(record, row);
        if (!invalid.isEmpty()) {
            result.message = QStringLiteral("The record was not kept: %1.").arg(invalid);
            return result;
        }
        QString error;
        const std::unique_ptr<RecordStore> local = RecordStore::OpenLocal(LocalStorePath(), error);
        if (!local) {
            result.message = QStringLiteral("The record was not kept: %1").arg(error);
            return result;
        }
        const bool shared = !connection.trimmed().isEmpty();
        error = local->Keep(row, shared);
        if (!error.isEmpty()) {
            result.message =
                QStringLiteral("The record was not kept in %1: %2").arg(local->Shown(), error);
            return result;
        }
        result.keptLocally = true;
        const QString notice = local->Notice().isEmpty() ? QString() : local->Notice() + u' ';
        if (!shared) {
            result.message = notice + QStringLiteral("kept in %1").arg(local->Shown());
            return result;
        }
        const std::unique_ptr<RecordStore> server = RecordStore::OpenShared(connection, error);
        if (!server) {
            result.waiting = local->Waiting();
            result.message = notice + WaitingText(result.waiting, error);
            return result;
        }
        const SyncResult sync = SendWaiting(*local, *server);
        result.waiting = sync.waiting;
        result.sent = sync.ok;
        if (!sync.ok) {
            result.message = notice + WaitingText(result.waiting, sync.message);
        } else if (sync.sent > 1) {
            result.message = notice + QStringLiteral("sent to %1 with %2 that waited")
                                          .arg(server->Shown())
                                          .arg(sync.sent - 1);
        } else {
            result.message = notice + QStringLiteral("sent to %1").arg(server->Shown());
        }
    } catch (const std::exception &e) {
        result.message = QStringLiteral("The record could not be kept: %1").arg(e.what());
    }
    return result;
}

SyncResult SyncWaiting(const QString &connection) {
    SyncResult result;
    try {
        QString error;
        const std::unique_ptr<RecordStore> local = RecordStore::OpenLocal(LocalStorePath(), error);
        if (!local) {
            result.message = error;
            return result;
        }
        if (connection.trimmed().isEmpty()) {
            result.waiting = local->Waiting();
            result.message = QStringLiteral("No shared store is set (--records or "
                                            "TORNAVEX_RECORDS); %1 waiting in %2")
                                 .arg(result.waiting)
                                 .arg(local->Shown());
            return result;
        }
        const std::unique_ptr<RecordStore> server = RecordStore::OpenShared(connection, error);
        if (!server) {
            result.waiting = local->Waiting();
            result.message = WaitingText(result.waiting, error);
            return result;
        }
        result = SendWaiting(*local, *server);
        if (result.ok)
            result.message = QStringLiteral("%1 sent to %2, %3 waiting")
                                 .arg(result.sent)
                                 .arg(server->Shown())
                                 .arg(result.waiting);
        else
            result.message = WaitingText(result.waiting, result.message);
    } catch (const std::exception &e) {
        result.message = QStringLiteral("The records could not be sent: %1").arg(e.what());
    }
    return result;
}

} // namespace tornavex
