/*
 * Keeps test records in a local SQLite store and passes them on to a shared store when a
 * connection is set. KeepRecord writes locally first, so an unreachable server only leaves the
 * record waiting, and then sends the whole outbox. SyncWaiting and PushUnshared send without a new
 * record; both run through SendFromLocal, which lets a given step change the outbox before
 * sending. SendWaiting does the sending for all three and marks records as sent or refused.
 * Failures reach the caller as text in the result.
 */
#include "testrecords/RecordKeeping.h"

#include "testrecords/RecordQuery.h"
#include "testrecords/RecordRow.h"
#include "testrecords/RecordStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <exception>
#include <functional>

#include <sys/stat.h>

namespace tornavex {

namespace {

constexpr int SyncBatch = 200;

// The local store stays open in the main thread between records: closing SQLite's last
// connection checkpoints and removes the WAL, which cost three times the commit itself.
// It is opened again when the file at the path is another one (moved aside, removed).
struct CachedStore {
    QString path;
    dev_t device = 0;
    ino_t inode = 0;
    std::unique_ptr<RecordStore> store;
};

CachedStore &Cache() {
    static CachedStore cache;
    return cache;
}

// Only the connection goes; the path and file numbers left behind count for nothing, as
// OpenLocalStore looks at them only when a store is there.
void DropCache() {
    Cache().store.reset();
}

// A failed stat counts as another file, so a removed store isn't written through its still open
// connection.
bool SameFile(const QString &path, dev_t device, ino_t inode) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && info.st_dev == device &&
           info.st_ino == inode;
}

// Without an application object this is false, and the store then belongs to the caller's holder
// and closes with it.
bool InMainThread() {
    const QCoreApplication *app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

// The local store, owned by the cache in the main thread, by holder elsewhere.
Result<RecordStore *> OpenLocalStore(std::unique_ptr<RecordStore> &holder) {
    // The pointer returned lives as long as its owner: the caller keeps holder alive while using
    // it, and CloseLocalStore ends it in both cases.
    const QString path = LocalStorePath();
    const bool cached = InMainThread();
    CachedStore &cache = Cache();
    if (cached && cache.store && cache.path == path && SameFile(path, cache.device, cache.inode))
        return cache.store.get();
    if (cached)
        cache.store.reset();
    Result<std::unique_ptr<RecordStore>> opened = RecordStore::OpenLocal(path);
    if (!opened)
        return Problem{opened.Why()};
    holder = std::move(opened).Value();
    struct stat info {};
    // A read-only store is not kept: the folder may be made writable meanwhile.
    if (!cached || !holder->ReadOnly().isEmpty() ||
        ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return holder.get();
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

// Works for either owner. Pointers from OpenLocalStore dangle afterwards, so whatever is needed
// from the store has to be read first.
void CloseLocalStore(std::unique_ptr<RecordStore> &holder) {
    holder.reset();
    if (InMainThread())
        DropCache();
}

// One arg call with four values fills the places in a single pass, so a %1 inside a serial or
// reason stays as it is.
QString RefusalText(const RecordRow &row, const QString &shown, const QString &reason) {
    return QStringLiteral("%1 refused record %2 (serial %3): %4")
        .arg(shown, row.id, EscapedText(row.serial), reason);
}

// Sends the outbox to shared in batches; the local mark follows the server's commit, so
// a crash between the two only resends, and the server ignores a resent id. A batch the
// server refuses goes again a record at a time, to set apart only the records it refuses.
SyncResult SendWaiting(RecordStore &local, RecordStore &shared) {
    // Each pass must take its rows out of what WaitingRows returns, by marking them sent or
    // refused; a failed mark ends the loop through error, as the same rows would otherwise come
    // back forever.
    SyncResult result;
    QStringList refusals;
    QString error;
    while (error.isEmpty()) {
        const Result<std::vector<RecordRow>> waiting = local.WaitingRows(SyncBatch);
        error = waiting.Why();
        if (!waiting || waiting->empty())
            break;
        const std::vector<RecordRow> &rows = *waiting;
        bool refused = false;
        QString failure = shared.KeepAll(rows, &refused).Why();
        if (failure.isEmpty()) {
            QStringList ids;
            for (const RecordRow &row : rows)
                ids << row.id;
            error = local.MarkSent(ids).Why();
            if (error.isEmpty())
                result.sent += static_cast<int>(rows.size());
            continue;
        }
        // A failure without a refusal isn't about the records themselves, so trying them one by
        // one is pointless: sending stops and the rows keep waiting.
        if (!refused) {
            error = QStringLiteral("%1: %2").arg(shared.Shown(), failure);
            break;
        }
        // If one row of 200 is refused, 199 are marked sent here and one refused. Each is marked
        // before the next goes out, so an error midway leaves the earlier ones settled.
        for (const RecordRow &row : rows) {
            failure = shared.KeepAll({row}, &refused).Why();
            if (failure.isEmpty()) {
                error = local.MarkSent({row.id}).Why();
                result.sent += error.isEmpty() ? 1 : 0;
            } else if (refused) {
                error = local.MarkRefused(row.id, failure).Why();
                refusals << RefusalText(row, shared.Shown(), failure);
                result.refusedIds << row.id;
            } else {
                error = QStringLiteral("%1: %2").arg(shared.Shown(), failure);
            }
            if (!error.isEmpty())
                break;
        }
    }
    result.refused = static_cast<int>(result.refusedIds.size());
    // Counted even after an error, so the caller can still say what waits. ok takes no account of
    // refusals: they reach the caller in message, after the error if there is one.
    result.waiting = local.Waiting();
    result.unshared = local.Unshared();
    result.ok = error.isEmpty();
    result.message = error;
    if (!refusals.isEmpty())
        result.message += (error.isEmpty() ? QString() : QStringLiteral("; ")) +
                          refusals.join(QStringLiteral("; "));
    return result;
}

// The reason goes in last, so a percent sign in it isn't taken for a place to fill.
QString WaitingText(int waiting, const QString &reason) {
    return QStringLiteral("kept locally, %1 waiting (%2)").arg(waiting).arg(reason);
}

} // namespace

// The variable is read on each call and OpenLocalStore compares the path, so a changed folder
// leads to another store at the next open.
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

// The first source that isn't blank wins: the given value, then TORNAVEX_RECORDS, then the saved
// setting. Empty means no shared store: KeepRecord then stops after the local one, and
// SendFromLocal sends nothing.
QString RecordsConnection(const QString &explicitValue) {
    if (!explicitValue.trimmed().isEmpty())
        return explicitValue.trimmed();
    const QString fromEnvironment = qEnvironmentVariable("TORNAVEX_RECORDS").trimmed();
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return RecordsSetting();
}

// keptLocally tells whether the record reached the local store, whatever happens to the sending;
// sent and refused speak of this record, waiting of the whole outbox.
KeepResult KeepRecord(const QJsonObject &record, const QString &connection) {
    KeepResult result;
    try {
        const Result<RecordRow> checked = RowFromRecord(record);
        if (!checked) {
            result.message = QStringLiteral("The record was not kept: %1.").arg(checked.Why());
            return result;
        }
        const RecordRow &row = *checked;
        std::unique_ptr<RecordStore> holder;
        const Result<RecordStore *> opened = OpenLocalStore(holder);
        if (!opened) {
            result.message = QStringLiteral("The record was not kept: %1").arg(opened.Why());
            return result;
        }
        RecordStore *local = *opened;
        const bool shared = !connection.trimmed().isEmpty();
        QString damaged = local->TakeNotice();
        QString error = local->Keep(row, shared).Why();
        // Damaged while it was open: set aside, and the record goes into a fresh store
        // rather than into a file that can't be trusted.
        if (!error.isEmpty() && local->ReadOnly().isEmpty() && !local->QuickCheck()) {
            // Reached only when a writable store fails its check, so a plain write error leaves
            // the file in place. Reason and path are copied before closing destroys the store.
            const QString why = local->Damaged();
            const QString path = local->Shown();
            // The connection is closed before the file is set aside. This also empties the cache,
            // so the next OpenLocalStore can't return the damaged store.
            CloseLocalStore(holder);
            const Result<QString> aside = RecordStore::SetAside(path, why);
            damaged = aside ? *aside : QString();
            const Result<RecordStore *> fresh =
                aside ? OpenLocalStore(holder) : Result<RecordStore *>(Problem{aside.Why()});
            // The old pointer is dead by now. A null one goes no further, since the error set
            // along with it makes the function return below.
            local = fresh ? *fresh : nullptr;
            if (local)
                error = local->Keep(row, shared).Why();
            else
                error = fresh.Why();
        }
        if (!error.isEmpty()) {
            result.message =
                (damaged.isEmpty() ? QString() : damaged + u' ') +
                QStringLiteral("The record was not kept in %1: %2").arg(LocalStorePath(), error);
            return result;
        }
        result.keptLocally = true;
        const QString notice = damaged.isEmpty() ? QString() : damaged + u' ';
        if (!shared) {
            result.message = notice + QStringLiteral("kept in %1").arg(local->Shown());
            return result;
        }
        const Result<std::unique_ptr<RecordStore>> reached = RecordStore::OpenShared(connection);
        if (!reached) {
            result.waiting = local->Waiting();
            result.message = notice + WaitingText(result.waiting, reached.Why());
            return result;
        }
        const std::unique_ptr<RecordStore> &server = *reached;
        // Sends all that waits, not just this record, so refusals counted in sync may belong to
        // others; that is why refused looks for this id.
        const SyncResult sync = SendWaiting(*local, *server);
        result.waiting = sync.waiting;
        result.refused = sync.refusedIds.contains(row.id);
        result.sent = sync.ok && !result.refused;
        if (!sync.ok) {
            result.message = notice + WaitingText(result.waiting, sync.message);
        } else if (sync.refused > 0) {
            // The reason names this record when it is the one refused.
            result.message =
                notice +
                (result.refused ? QStringLiteral("kept locally; ")
                                : QStringLiteral("sent to %1; ").arg(server->Shown())) +
                sync.message;
        } else if (sync.sent > 1) {
            // With three older records in the outbox, sent is 4 and the text says 3 waited.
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

namespace {

// Opens both stores and sends what waits; before, prepare may change the outbox.
SyncResult SendFromLocal(const QString &connection,
                         const std::function<QString(RecordStore &, SyncResult &)> &prepare) {
    SyncResult result;
    std::unique_ptr<RecordStore> holder;
    const Result<RecordStore *> opened = OpenLocalStore(holder);
    if (!opened) {
        result.message = opened.Why();
        return result;
    }
    RecordStore *const local = *opened;
    // A read-only store couldn't mark records as sent, and the same ones would go out again at the
    // next attempt.
    if (!local->ReadOnly().isEmpty()) {
        result.message = QStringLiteral("nothing can be sent from %1: %2")
                             .arg(local->Shown(), local->ReadOnly());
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
    // Runs before the server is contacted, so its changes to the outbox stay in the local store
    // even if the server can't be reached.
    if (const QString failure = prepare(*local, result); !failure.isEmpty()) {
        result.message = QStringLiteral("%1: %2").arg(local->Shown(), failure);
        return result;
    }
    const Result<std::unique_ptr<RecordStore>> reached = RecordStore::OpenShared(connection);
    if (!reached) {
        result.waiting = local->Waiting();
        result.message = WaitingText(result.waiting, reached.Why());
        return result;
    }
    const std::unique_ptr<RecordStore> &server = *reached;
    // SendWaiting returns a new result, which would wipe the count prepare stored.
    const int pushed = result.pushed;
    result = SendWaiting(*local, *server);
    result.pushed = pushed;
    if (!result.ok) {
        result.message = WaitingText(result.waiting, result.message);
        return result;
    }
    QString text = QStringLiteral("%1 sent to %2, %3 waiting")
                       .arg(result.sent)
                       .arg(server->Shown())
                       .arg(result.waiting);
    if (result.refused > 0)
        text += QStringLiteral(", %1 refused (%2)").arg(result.refused).arg(result.message);
    if (result.unshared > 0)
        text += QStringLiteral("; %1 kept before a shared store was set (records push sends "
                               "them)")
                    .arg(result.unshared);
    result.message = text;
    return result;
}

} // namespace

// With retryRefused the step calls RetryRefused on the local store first; an empty text lets the
// sending go on, any other stops it.
SyncResult SyncWaiting(const QString &connection, bool retryRefused) {
    try {
        return SendFromLocal(connection, [&](RecordStore &local, SyncResult &) -> QString {
            return retryRefused ? local.RetryRefused().Why() : QString();
        });
    } catch (const std::exception &e) {
        SyncResult result;
        result.message = QStringLiteral("The records could not be sent: %1").arg(e.what());
        return result;
    }
}

// pushed is -1 when the local step fails, so that a 0 isn't mistaken for a failure; the text
// returned with it stops the sending.
SyncResult PushUnshared(const QString &connection) {
    try {
        return SendFromLocal(connection, [&](RecordStore &local, SyncResult &result) -> QString {
            const Result<int> pushed = local.PushUnshared();
            result.pushed = pushed ? *pushed : -1;
            return pushed.Why();
        });
    } catch (const std::exception &e) {
        SyncResult result;
        result.message = QStringLiteral("The records could not be sent: %1").arg(e.what());
        return result;
    }
}

} // namespace tornavex
