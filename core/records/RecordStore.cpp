/*
 * Opens a SQLite or PostgreSQL store, brings its schema up to date and writes records to it.
 * Writes go through InTransaction, where an empty string means success and any other text rolls
 * the work back. In the local store, Keep can put a record and its outbox entry in together;
 * WaitingRows reads the queue and MarkSent empties it once KeepAll on the shared store has
 * succeeded. Inserts skip ids that already exist, so a batch repeated after a break between those
 * two steps does no harm.
 */
#include "RecordStore.h"

#include "RecordsConnection.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace tornavex {

namespace {

// The statements in both run on SQLite and PostgreSQL alike, so they must keep to SQL that the two
// share. Those in localOnly run on SQLite alone, after them.
struct Migration {
    int version;
    QStringList both;
    QStringList localOnly;
};

// Each step is applied once, in order, in the transaction that records its version.
const std::vector<Migration> &Migrations() {
    // A schema change goes in as a new step at the end, with RecordSchemaVersion raised to match.
    // Editing an old step would not reach stores that have already recorded its version.
    static const std::vector<Migration> steps{
        {1,
         {QStringLiteral("CREATE TABLE tornavex_records (id TEXT PRIMARY KEY, station TEXT NOT "
                         "NULL, operator TEXT NOT NULL, serial TEXT NOT NULL, board TEXT NOT "
                         "NULL, device_id BIGINT NOT NULL, started TEXT NOT NULL, ended TEXT NOT "
                         "NULL, verdict TEXT NOT NULL, record TEXT NOT NULL)")},
         {QStringLiteral(
             "CREATE TABLE tornavex_outbox (id TEXT PRIMARY KEY, queued TEXT NOT NULL)")}},
        {2,
         {QStringLiteral(
              "CREATE INDEX tornavex_records_serial ON tornavex_records (serial, started)"),
          // Covers the history's order and its yield, so neither reads the records.
          QStringLiteral("CREATE INDEX tornavex_records_started ON tornavex_records (started, "
                         "id, serial, verdict)")},
         {}},
    };
    return steps;
}

// Serialises migrations between stations opening the shared store at once.
constexpr qint64 MigrationLock = 0x74726e7678;

// The placeholders follow the order of BindRow. A known id is skipped without an error and the
// stored row stays as it is, so writing a record twice is harmless.
const QString InsertRow = QStringLiteral(
    "INSERT INTO tornavex_records (id, station, operator, serial, board, device_id, started, "
    "ended, verdict, record) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING");

// Binds by position, in the column order of InsertRow. Running the query starts the positions
// over, so KeepAll can call this for row after row on one prepared statement.
bool BindRow(QSqlQuery &query, const RecordRow &row) {
    query.addBindValue(row.id);
    query.addBindValue(row.station);
    query.addBindValue(row.operatorName);
    query.addBindValue(row.serial);
    query.addBindValue(row.board);
    query.addBindValue(row.deviceId);
    query.addBindValue(row.started);
    query.addBindValue(row.ended);
    query.addBindValue(row.verdict);
    query.addBindValue(row.json);
    return query.exec();
}

// SQLite says a file is damaged or not a database with these codes.
bool IsDamaged(const QSqlError &error) {
    const QString code = error.nativeErrorCode();
    return code == u"11" || code == u"26" ||
           error.databaseText().contains(QStringLiteral("not a database")) ||
           error.databaseText().contains(QStringLiteral("malformed"));
}

} // namespace

// Prefers the database's own message and falls back to the driver's. Line breaks and runs of
// spaces become single spaces, so the text fits in a one-line message.
QString SqlErrorText(const QSqlError &error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    return text.simplified();
}

// Stores the connection's name without creating the connection; the opening functions add it under
// that name. From then on the destructor removes it, also when opening fails half-way.
RecordStore::RecordStore(StoreKind kind, QString name) : kind_(kind), name_(std::move(name)) {}

RecordStore::~RecordStore() {
    {
        // The handle lives in its own block because Qt wants no copy of a connection left when it
        // is removed. Queries made from this store must be gone by then too. The false keeps the
        // lookup from opening a closed connection.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

// Looks the connection up by name instead of keeping a handle as a member, which would still exist
// when the destructor removes the connection. Qt ties a connection to the thread that made it, so
// the store is used from that thread.
QSqlDatabase RecordStore::Database() const {
    return QSqlDatabase::database(name_, false);
}

QString RecordStore::Exec(const QString &sql) {
    QSqlQuery query(Database());
    if (!query.exec(sql))
        return SqlErrorText(query.lastError());
    return {};
}

QString RecordStore::Begin() {
    // IMMEDIATE takes the write lock at once, so two writers wait for each other instead
    // of failing half-way.
    if (kind_ == StoreKind::Local)
        return Exec(QStringLiteral("BEGIN IMMEDIATE"));
    // PostgreSQL has no IMMEDIATE form; there, Migrate takes an advisory lock for the one job that
    // must not overlap.
    return Exec(QStringLiteral("BEGIN"));
}

QString RecordStore::Commit() {
    return Exec(QStringLiteral("COMMIT"));
}

void RecordStore::Rollback() {
    Exec(QStringLiteral("ROLLBACK"));
}

// If Begin fails, work is not run. A failed commit is rolled back as well, so the connection is
// not left inside a transaction. Rollback drops its own error, so the caller sees the first one.
// Calls must not be nested, since SQLite refuses a BEGIN inside a transaction.
QString RecordStore::InTransaction(const std::function<QString()> &work) {
    QString error = Begin();
    if (!error.isEmpty())
        return error;
    error = work();
    if (error.isEmpty())
        error = Commit();
    if (!error.isEmpty())
        Rollback();
    return error;
}

// Each applied step has its own row, so the highest one is the current version. An empty table
// gives NULL, which reads as 0, the same as a store with no schema.
int RecordStore::SchemaVersion() {
    QSqlQuery query(Database());
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM tornavex_schema")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

// Applies the missing steps up to upTo in one transaction, so a failure in a later step also
// undoes the earlier ones of that call. At version 1 with upTo 2, step 1 is skipped, step 2 runs
// and a row with 2 is added.
QString RecordStore::Migrate(int upTo) {
    return InTransaction([&]() -> QString {
        QString error;
        // The lock comes before the version is read. A second station waits here until the first
        // has committed, then sees the new version and skips the steps. PostgreSQL releases the
        // lock when the transaction ends.
        if (kind_ == StoreKind::Shared)
            error = Exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(MigrationLock));
        if (error.isEmpty())
            error = Exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS tornavex_schema (version INTEGER NOT NULL)"));
        if (!error.isEmpty())
            return error;
        const int current = SchemaVersion();
        // Compared with what the program knows, not with upTo. A store from a newer program is
        // refused before anything in it changes.
        if (current > RecordSchemaVersion)
            return QStringLiteral("its schema is version %1, newer than this Tornavex knows (%2)")
                .arg(current)
                .arg(RecordSchemaVersion);
        for (const Migration &step : Migrations()) {
            if (step.version <= current || step.version > upTo)
                continue;
            QStringList statements = step.both;
            if (kind_ == StoreKind::Local)
                statements += step.localOnly;
            for (const QString &sql : statements)
                if (error = Exec(sql); !error.isEmpty())
                    return QStringLiteral("migration to schema %1 failed: %2")
                        .arg(step.version)
                        .arg(error);
            QSqlQuery mark(Database());
            mark.prepare(QStringLiteral("INSERT INTO tornavex_schema (version) VALUES (?)"));
            mark.addBindValue(step.version);
            if (!mark.exec())
                return SqlErrorText(mark.lastError());
        }
        return {};
    });
}

// Makes at most two attempts: the second follows when the first found a damaged file and moved it
// aside. The notice is built between them and handed to the store that finally opens.
std::unique_ptr<RecordStore> RecordStore::OpenLocal(const QString &path, QString &error,
                                                    int schemaVersion) {
    QString notice;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QString folder = QFileInfo(path).absolutePath();
        if (!QDir().mkpath(folder)) {
            error = QStringLiteral("The records folder %1 could not be created.").arg(folder);
            return nullptr;
        }
        // The random part gives each store its own connection, so the same file can be open more
        // than once. Adding a name twice would replace the first connection.
        const QString name = QStringLiteral("tornavex-local-") + QUuid::createUuid().toString();
        std::unique_ptr<RecordStore> store(new RecordStore(StoreKind::Local, name));
        store->shown_ = path;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            if (!db.isValid()) {
                error = QStringLiteral("Qt's SQLite driver is not installed (libqt6sql6-sqlite).");
                return nullptr;
            }
            db.setDatabaseName(path);
            // A writer that finds the file locked waits up to 30000 ms before it fails. The option
            // takes effect on opening, so it is set before open().
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
            if (!db.open()) {
                error = QStringLiteral("The records store %1 could not be opened: %2")
                            .arg(path, SqlErrorText(db.lastError()));
                return nullptr;
            }
        }
        // WAL lets the history read while a run writes; FULL makes each commit survive
        // a power cut, not only a killed process.
        QSqlQuery probe(store->Database());
        QString failure;
        bool damaged = false;
        // SQLite does not read the file when it is opened, so damage shows up at the first
        // statements. Counting sqlite_master makes it read the schema before anything is written
        // to it.
        for (const QString &sql :
             {QStringLiteral("PRAGMA journal_mode=WAL"), QStringLiteral("PRAGMA synchronous=FULL"),
              QStringLiteral("SELECT COUNT(*) FROM sqlite_master")}) {
            if (!probe.exec(sql)) {
                failure = SqlErrorText(probe.lastError());
                damaged = IsDamaged(probe.lastError());
                break;
            }
        }
        // Ends the last SELECT, so it holds no read on the file while the migration runs.
        probe.finish();
        if (failure.isEmpty()) {
            failure = store->Migrate(schemaVersion);
            // Migrate returns text and not a QSqlError, so here damage is recognised by SQLite's
            // wording and not by its code.
            damaged = !failure.isEmpty() && (failure.contains(QStringLiteral("malformed")) ||
                                             failure.contains(QStringLiteral("not a database")));
        }
        if (failure.isEmpty()) {
            store->notice_ = notice;
            return store;
        }
        // The query lets go of the connection first, then the store closes and removes it. Both
        // come before the rename, so the file is not moved while this connection has it open.
        probe = QSqlQuery();
        store.reset();
        // Other failures, such as a locked file or a newer schema, leave the file in place. A
        // second failure also ends here, so the file is moved aside once per call at most.
        if (!damaged || attempt > 0) {
            error =
                QStringLiteral("The records store %1 could not be opened: %2").arg(path, failure);
            return nullptr;
        }
        const QString aside =
            path + QStringLiteral(".corrupt-") +
            QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
        if (!QFile::rename(path, aside)) {
            error =
                QStringLiteral("The records store %1 is damaged (%2) and could not be moved aside.")
                    .arg(path, failure);
            return nullptr;
        }
        // The journal belongs to the damaged file; it goes with it.
        for (const char *suffix : {"-wal", "-shm"})
            if (QFile::exists(path + QLatin1String(suffix)))
                QFile::rename(path + QLatin1String(suffix), aside + QLatin1String(suffix));
        notice = QStringLiteral("The records store %1 was damaged (%2); it was moved to %3 and a "
                                "fresh store started.")
                     .arg(path, failure, aside);
    }
    // Not reached in practice: the second attempt returns on each of its paths.
    return nullptr;
}

// Any failure returns null with error set. Messages name target.shown, the short form of the
// target, and not the connection string that was passed in.
std::unique_ptr<RecordStore> RecordStore::OpenShared(const QString &connection, QString &error) {
    const SharedTarget target = ParseSharedConnection(connection);
    if (!target.error.isEmpty()) {
        error = target.error;
        return nullptr;
    }
    const QString name = QStringLiteral("tornavex-shared-") + QUuid::createUuid().toString();
    std::unique_ptr<RecordStore> store(new RecordStore(StoreKind::Shared, name));
    store->shown_ = target.shown;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        if (!db.isValid()) {
            error = QStringLiteral("Qt's PostgreSQL driver is not installed (libqt6sql6-psql).");
            return nullptr;
        }
        // A timeout given in the connection string wins; the 10 seconds are added when there is
        // none.
        QString options = target.options;
        // An unreachable host must not hold a run's end for minutes.
        if (!options.contains(QStringLiteral("connect_timeout=")))
            options += QStringLiteral(" connect_timeout='10'");
        db.setConnectOptions(options);
        if (!db.open()) {
            error = QStringLiteral("%1 could not be reached: %2")
                        .arg(target.shown, SqlErrorText(db.lastError()));
            return nullptr;
        }
    }
    // The server's notices ("already exists, skipping") would land on the tool's stderr.
    QString failure = store->Exec(QStringLiteral("SET client_min_messages TO warning"));
    if (failure.isEmpty())
        failure = store->Migrate(RecordSchemaVersion);
    if (!failure.isEmpty()) {
        error = QStringLiteral("%1: %2").arg(target.shown, failure);
        return nullptr;
    }
    return store;
}

// The record and its outbox entry are committed together, so a record can't be queued without
// being stored, or stored and then forgotten by the queue. Keeping a known id leaves its row alone
// but can queue it again.
QString RecordStore::Keep(const RecordRow &row, bool queue) {
    return InTransaction([&]() -> QString {
        QSqlQuery insert(Database());
        insert.prepare(InsertRow);
        if (!BindRow(insert, row))
            return SqlErrorText(insert.lastError());
        // The outbox table exists in the local store alone, so queue has no effect on a shared
        // one.
        if (queue && kind_ == StoreKind::Local) {
            QSqlQuery outbox(Database());
            outbox.prepare(QStringLiteral("INSERT INTO tornavex_outbox (id, queued) VALUES (?, ?) "
                                          "ON CONFLICT (id) DO NOTHING"));
            outbox.addBindValue(row.id);
            outbox.addBindValue(StoredTime(QDateTime::currentDateTimeUtc()));
            if (!outbox.exec())
                return SqlErrorText(outbox.lastError());
        }
        return {};
    });
}

// One prepared statement serves the whole list. The first row that fails rolls back the rows
// before it, so the caller may treat the batch as either fully written or not written.
QString RecordStore::KeepAll(const std::vector<RecordRow> &rows) {
    return InTransaction([&]() -> QString {
        QSqlQuery insert(Database());
        insert.prepare(InsertRow);
        for (const RecordRow &row : rows)
            if (!BindRow(insert, row))
                return SqlErrorText(insert.lastError());
        return {};
    });
}

// A failed query also gives 0, as in a shared store, which has no outbox.
int RecordStore::Waiting() {
    QSqlQuery query(Database());
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM tornavex_outbox")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

// Returns up to limit rows, the longest queued first, with id settling ties. Reading does not take
// them out of the outbox; until MarkSent runs, the next call returns them again.
std::vector<RecordRow> RecordStore::WaitingRows(int limit, QString &error) {
    std::vector<RecordRow> rows;
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral(
        "SELECT r.id, r.station, r.operator, r.serial, r.board, r.device_id, r.started, r.ended, "
        "r.verdict, r.record FROM tornavex_outbox o JOIN tornavex_records r ON r.id = o.id "
        "ORDER BY o.queued, o.id LIMIT ?"));
    query.addBindValue(limit);
    if (!query.exec()) {
        error = SqlErrorText(query.lastError());
        return rows;
    }
    while (query.next()) {
        RecordRow row;
        // The indexes follow the SELECT above, which lists the columns in the same order as
        // InsertRow.
        row.id = query.value(0).toString();
        row.station = query.value(1).toString();
        row.operatorName = query.value(2).toString();
        row.serial = query.value(3).toString();
        row.board = query.value(4).toString();
        row.deviceId = query.value(5).toLongLong();
        row.started = query.value(6).toString();
        row.ended = query.value(7).toString();
        row.verdict = query.value(8).toString();
        row.json = query.value(9).toString();
        rows.push_back(std::move(row));
    }
    return rows;
}

// Removes queue entries and leaves the records themselves in the store. An id that is not in the
// outbox deletes nothing and is not an error.
QString RecordStore::MarkSent(const QStringList &ids) {
    return InTransaction([&]() -> QString {
        QSqlQuery remove(Database());
        remove.prepare(QStringLiteral("DELETE FROM tornavex_outbox WHERE id = ?"));
        for (const QString &id : ids) {
            remove.addBindValue(id);
            if (!remove.exec())
                return SqlErrorText(remove.lastError());
        }
        return {};
    });
}

} // namespace tornavex
