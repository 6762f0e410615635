/*
 * Keeps a test record in the local SQLite store and passes it on to a shared one. KeepRecord
 * commits locally before it contacts the server, so a server failure costs only a delay;
 * SyncWaiting does the sending without a new record. Both open the local store through
 * OpenLocalStore, which reuses one connection in the main thread, and both empty the outbox
 * through SendWaiting. Failures, exceptions included, come back as text in the result.
 */
#include "RecordKeeping.h"

#include "RecordRow.h"
#include "RecordStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <exception>

#include <sys/stat.h>

namespace tornavex {

namespace {

constexpr int SyncBatch = 200;

// The local store stays open in the main thread between records: closing SQLite's last
// connection checkpoints and removes the WAL, which cost three times the commit itself.
// It is opened again when the file at the path is another one (moved aside, removed).
struct CachedStore {
    QString path;
    // Device and inode tell which file was opened, so another one put at the same path is noticed.
    dev_t device = 0;
    ino_t inode = 0;
    std::unique_ptr<RecordStore> store;
};

CachedStore &Cache() {
    static CachedStore cache;
    return cache;
}

void DropCache() {
    // Only the store is closed. The path and inode left behind do no harm, as OpenLocalStore tests
    // the store pointer first.
    Cache().store.reset();
}

bool SameFile(const QString &path, dev_t device, ino_t inode) {
    struct stat info {};
    // A failed stat, as for a removed file, counts as another file and leads to a reopening.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_dev == device &&
           info.st_ino == inode;
}

// The local store, owned by the cache in the main thread, by holder elsewhere.
RecordStore *OpenLocalStore(std::unique_ptr<RecordStore> &holder, QString &error) {
    const QString path = LocalStorePath();
    const QCoreApplication *app = QCoreApplication::instance();
    // Other threads, and a process without an application object, get a store of their own in
    // holder and leave the cached one untouched. The caller must keep holder alive as long as it
    // uses the returned pointer.
    const bool cached = app != nullptr && QThread::currentThread() == app->thread();
    CachedStore &cache = Cache();
    if (cached && cache.store && cache.path == path && SameFile(path, cache.device, cache.inode))
        return cache.store.get();
    // The stale connection is closed before the path is opened again.
    if (cached)
        cache.store.reset();
    holder = RecordStore::OpenLocal(path, error);
    struct stat info {};
    // A null holder returns null, with the reason left to error. If only the stat fails, the store
    // is still usable but stays with holder, since without an identity it could not be checked
    // next time.
    if (!holder || !cached || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return holder.get();
    // Registered once per process, however often the store is reopened.
    static bool dropAtExit = false;
    if (!dropAtExit) {
        // Before Qt's plugins go: the driver closes the connection.
        qAddPostRoutine(DropCache);
        dropAtExit = true;
    }
    cache.path = path;
    cache.device = info.st_dev;
    cache.inode = info.st_ino;
    cache.store = std::move(holder);
    return cache.store.get();
}

// Sends the outbox to shared in batches; the local mark follows the server's commit, so
// a crash between the two only resends, and the server ignores a resent id.
SyncResult SendWaiting(RecordStore &local, RecordStore &shared) {
    SyncResult result;
    QString error;
    // Each round relies on MarkSent taking its rows out of the waiting ones; otherwise the same
    // batch would be read again without end. The loop stops when nothing waits or at the first
    // error.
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
        // Counted only once marked: a batch the server took but the local store failed to mark
        // still counts as waiting, and goes out again next time.
        result.sent += static_cast<int>(rows.size());
    }
    // Read after a failure too, so the message can say how many are left.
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
    // Organisation and application are named outright, so the setting does not depend on what the
    // running program calls itself.
    return QSettings(QStringLiteral("Tornavex"), QStringLiteral("Tornavex"))
        .value(QStringLiteral("records/connection"))
        .toString();
}

void SetRecordsSetting(const QString &connection) {
    QSettings(QStringLiteral("Tornavex"), QStringLiteral("Tornavex"))
        .setValue(QStringLiteral("records/connection"), connection.trimmed());
}

QString RecordsConnection(const QString &explicitValue) {
    // A value of nothing but spaces counts as not given, here and for the environment variable,
    // and the next source is asked.
    if (!explicitValue.trimmed().isEmpty())
        return explicitValue.trimmed();
    const QString fromEnvironment = qEnvironmentVariable("TORNAVEX_RECORDS").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return RecordsSetting();
}

// The result is declared outside the try block, so what was reached before an exception is still
// reported: keptLocally stays true if the server's part throws.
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
        std::unique_ptr<RecordStore> holder;
        RecordStore *const local = OpenLocalStore(holder, error);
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
        // From here on the record is held locally, and no later failure takes that back.
        result.keptLocally = true;
        // Fetched once and put in front of whichever message follows, so the notice is shown
        // whether or not the server can be reached.
        const QString damaged = local->TakeNotice();
        const QString notice = damaged.isEmpty() ? QString() : damaged + u' ';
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
        // True only if the whole outbox went through. When an early batch succeeds and a later one
        // fails this is false, even if the new record was in the early one.
        result.sent = sync.ok;
        if (!sync.ok) {
            result.message = notice + WaitingText(result.waiting, sync.message);
        } else if (sync.sent > 1) {
            // The count includes the record just kept, hence the minus one: 4 sent reads as "with
            // 3 that waited".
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

// ok stays false on every early return, including the one where no shared store is set; waiting is
// filled in wherever the local store could be opened.
SyncResult SyncWaiting(const QString &connection) {
    SyncResult result;
    try {
        QString error;
        std::unique_ptr<RecordStore> holder;
        RecordStore *const local = OpenLocalStore(holder, error);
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
        // Replaces the whole result. Its message is empty on success and holds the bare reason on
        // failure, so both branches below build the final text.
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
