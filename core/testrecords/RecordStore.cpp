#include "testrecords/RecordStore.h"

#include "testrecords/RecordsConnection.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QVariant>

namespace tornavex {

namespace {

const QString InsertRow = QStringLiteral(
    "INSERT INTO tornavex_records (id, station, operator, serial, board, device_id, started, "
    "ended, verdict, record) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO NOTHING");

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

// Whether the server refused what the rows hold, by the SQLSTATE's class. A server that went
// away gives none; the other classes here are the store's state, not the record's: the
// connection (08), the login (28), room (53), shutdown (57), a retry (40), a transaction's
// state (25), the tables' layout or rights (42), locks (55), the system (58, XX).
bool RefusedByServer(const QSqlError &error) {
    const QString state = error.nativeErrorCode();
    if (state.size() != 5)
        return false;
    static const QStringList storeClasses{
        QStringLiteral("08"), QStringLiteral("28"), QStringLiteral("53"), QStringLiteral("57"),
        QStringLiteral("40"), QStringLiteral("25"), QStringLiteral("42"), QStringLiteral("55"),
        QStringLiteral("58"), QStringLiteral("XX"), QStringLiteral("3D"), QStringLiteral("3F")};
    return !storeClasses.contains(state.left(2));
}

} // namespace

QString SqlErrorText(const QSqlError &error) {
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    // libpq's "ERROR:  reason\nDETAIL:  Failing row contains (...)": the first line is the
    // reason; the detail would repeat the whole record.
    text = text.section(u'\n', 0, 0).trimmed();
    if (text.startsWith(QStringLiteral("ERROR:")))
        text = text.mid(6).trimmed();
    const QString state = error.nativeErrorCode();
    if (!state.isEmpty() && text.endsWith(u'(' + state + u')'))
        text.chop(state.size() + 2);
    return text.simplified();
}

RecordStore::RecordStore(StoreKind kind, QString name) : kind_(kind), name_(std::move(name)) {}

RecordStore::~RecordStore() {
    {
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase RecordStore::Database() const {
    return QSqlDatabase::database(name_, false);
}

Outcome RecordStore::Exec(const QString &sql) {
    QSqlQuery query(Database());
    if (!query.exec(sql))
        return Problem{SqlErrorText(query.lastError())};
    return Done{};
}

Outcome RecordStore::Begin() {
    // IMMEDIATE takes the write lock at once, so two writers wait for each other instead
    // of failing half-way.
    if (kind_ == StoreKind::Local)
        return Exec(QStringLiteral("BEGIN IMMEDIATE"));
    return Exec(QStringLiteral("BEGIN"));
}

Outcome RecordStore::Commit() {
    return Exec(QStringLiteral("COMMIT"));
}

void RecordStore::Rollback() {
    // The work's own failure is the one worth telling.
    static_cast<void>(Exec(QStringLiteral("ROLLBACK")));
}

Outcome RecordStore::InTransaction(const std::function<Outcome()> &work) {
    if (Outcome begun = Begin(); !begun)
        return begun;
    Outcome done = work();
    if (done)
        done = Commit();
    if (!done)
        Rollback();
    return done;
}

Result<std::unique_ptr<RecordStore>> RecordStore::OpenShared(const QString &connection,
                                                             int schemaVersion) {
    const Result<SharedTarget> parsed = ParseSharedConnection(connection);
    if (!parsed)
        return Problem{parsed.Why()};
    const SharedTarget &target = *parsed;
    const QString name = QStringLiteral("tornavex-shared-") + QUuid::createUuid().toString();
    std::unique_ptr<RecordStore> store(new RecordStore(StoreKind::Shared, name));
    store->shown_ = target.shown;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        if (!db.isValid())
            return Problem{
                QStringLiteral("Qt's PostgreSQL driver is not installed (libqt6sql6-psql).")};
        QString options = target.options;
        // An unreachable host must not hold a run's end for minutes.
        if (!options.contains(QStringLiteral("connect_timeout=")))
            options += QStringLiteral(" connect_timeout='10'");
        db.setConnectOptions(options);
        if (!db.open())
            return Problem{QStringLiteral("%1 could not be reached: %2")
                               .arg(target.shown, SqlErrorText(db.lastError()))};
    }
    // The server's notices ("already exists, skipping") would land on the tool's stderr.
    Outcome ready = store->Exec(QStringLiteral("SET client_min_messages TO warning"));
    if (ready)
        ready = store->Migrate(schemaVersion);
    if (!ready)
        return Problem{QStringLiteral("%1: %2").arg(target.shown, ready.Why())};
    return store;
}

QString RecordStore::ReadError(const QSqlQuery &query) {
    const QSqlError error = query.lastError();
    QString text = SqlErrorText(error);
    if (text.isEmpty())
        text = QStringLiteral("the query failed without a reason");
    if (kind_ != StoreKind::Local)
        return text;
    // A read that fails part-way through a list is the first sign of a damaged file.
    if (QuickCheck() && IsDamagedStoreError(error))
        damaged_ = text;
    return damaged_.isEmpty() ? text
                              : QStringLiteral("%1; the store is damaged (%2)").arg(text, damaged_);
}

Outcome RecordStore::Keep(const RecordRow &row, bool queue) {
    if (!readOnly_.isEmpty())
        return Problem{readOnly_};
    QSqlQuery insert(Database());
    QSqlQuery note(Database());
    return InTransaction([&]() -> Outcome {
        if (!insert.prepare(InsertRow) || !BindRow(insert, row))
            return Problem{SqlErrorText(insert.lastError())};
        if (kind_ != StoreKind::Local)
            return Done{};
        if (queue) {
            note.prepare(QStringLiteral("INSERT INTO tornavex_outbox (id, queued) VALUES (?, ?) "
                                        "ON CONFLICT (id) DO NOTHING"));
            note.addBindValue(row.id);
            note.addBindValue(StoredTime(QDateTime::currentDateTimeUtc()));
        } else if (schema_ >= 3) {
            note.prepare(QStringLiteral(
                "INSERT INTO tornavex_unshared (id) VALUES (?) ON CONFLICT (id) DO NOTHING"));
            note.addBindValue(row.id);
        } else {
            return Done{};
        }
        if (!note.exec())
            return Problem{SqlErrorText(note.lastError())};
        return Done{};
    });
}

Outcome RecordStore::KeepAll(const std::vector<RecordRow> &rows, bool *refused) {
    if (refused)
        *refused = false;
    if (!readOnly_.isEmpty())
        return Problem{readOnly_};
    QSqlQuery insert(Database());
    return InTransaction([&]() -> Outcome {
        // A layout that does not match shows here, before any record is sent.
        if (!insert.prepare(InsertRow))
            return Problem{QStringLiteral("its table can't take records: ") +
                           SqlErrorText(insert.lastError())};
        for (const RecordRow &row : rows) {
            if (!BindRow(insert, row)) {
                if (refused)
                    *refused = RefusedByServer(insert.lastError());
                return Problem{SqlErrorText(insert.lastError())};
            }
        }
        return Done{};
    });
}

} // namespace tornavex
