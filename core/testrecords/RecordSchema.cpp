// The stores' schema and its migrations, each applied once, in order, in the transaction
// that records its version.
#include "testrecords/RecordStore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace tornavex {

namespace {

// Statements in both run first, then the list for the store's kind, each through its own Exec. A
// store that has recorded a version skips its step from then on, so a change to the tables belongs
// in a new step.
struct Migration {
    int version;
    QStringList both;
    QStringList localOnly;
    QStringList sharedOnly;
};

// One row per measure of every record, so a dashboard or a yield query is one SELECT.
const QString SharedMeasures = QStringLiteral(
    "CREATE VIEW tornavex_measures AS SELECT r.id AS record_id, r.serial, r.board, r.started, "
    "m ->> 'measure' AS measure, (m ->> 'value')::double precision AS value, "
    "(m ->> 'low')::double precision AS low, (m ->> 'high')::double precision AS high, "
    "m ->> 'verdict' AS verdict FROM tornavex_records r CROSS JOIN LATERAL "
    "jsonb_array_elements(CASE jsonb_typeof(r.record -> 'measures') WHEN 'array' THEN "
    "r.record -> 'measures' ELSE '[]'::jsonb END) AS m WHERE jsonb_typeof(m) = 'object'");
// Gives the same columns in the same order as the shared view, so one SELECT can suit both stores.
// json_each yields a row per array element; a record without measures yields none, elements that
// are not objects are left out, and a missing low or high becomes NULL.
const QString LocalMeasures = QStringLiteral(
    "CREATE VIEW tornavex_measures AS SELECT r.id AS record_id, r.serial, r.board, r.started, "
    "json_extract(m.value, '$.measure') AS measure, json_extract(m.value, '$.value') AS value, "
    "json_extract(m.value, '$.low') AS low, json_extract(m.value, '$.high') AS high, "
    "json_extract(m.value, '$.verdict') AS verdict FROM tornavex_records r, "
    "json_each(r.record, '$.measures') AS m WHERE m.type = 'object'");

// The list must stay in ascending version order, as Migrate walks it once from the front. Later
// steps build on earlier ones: step 3 alters the outbox that step 1 creates, and in the shared
// store turns step 1's text times into timestamptz, which TimeColumn relies on.
const std::vector<Migration> &Migrations() {
    static const std::vector<Migration> steps{
        {1,
         {QStringLiteral("CREATE TABLE tornavex_records (id TEXT PRIMARY KEY, station TEXT NOT "
                         "NULL, operator TEXT NOT NULL, serial TEXT NOT NULL, board TEXT NOT "
                         "NULL, device_id BIGINT NOT NULL, started TEXT NOT NULL, ended TEXT NOT "
                         "NULL, verdict TEXT NOT NULL, record TEXT NOT NULL)")},
         {QStringLiteral(
             "CREATE TABLE tornavex_outbox (id TEXT PRIMARY KEY, queued TEXT NOT NULL)")},
         {}},
        {2,
         {QStringLiteral(
              "CREATE INDEX tornavex_records_serial ON tornavex_records (serial, started)"),
          // Covers the history's order and its yield, so neither reads the records.
          QStringLiteral("CREATE INDEX tornavex_records_started ON tornavex_records (started, "
                         "id, serial, verdict)")},
         {},
         {}},
        {3,
         {},
         {QStringLiteral("ALTER TABLE tornavex_outbox ADD COLUMN refused TEXT"),
          QStringLiteral("CREATE TABLE tornavex_unshared (id TEXT PRIMARY KEY)"),
          // Which of the older records went to a shared store is not known: all are
          // offered to `records push`, and the server keeps each id once.
          QStringLiteral("INSERT INTO tornavex_unshared SELECT id FROM tornavex_records WHERE id "
                         "NOT IN (SELECT id FROM tornavex_outbox)"),
          LocalMeasures},
         // The rows are converted in place; the indexes are rebuilt with them.
         {QStringLiteral("ALTER TABLE tornavex_records ALTER COLUMN record TYPE jsonb USING "
                         "record::jsonb, ALTER COLUMN started TYPE timestamptz USING "
                         "started::timestamptz, ALTER COLUMN ended TYPE timestamptz USING "
                         "ended::timestamptz"),
          SharedMeasures}},
    };
    return steps;
}

// Serialises migrations between stations opening the shared store at once.
constexpr qint64 MigrationLock = 0x74726e7678;

} // namespace

// Both kinds yield the same text form, so readers needn't know the store. AT TIME ZONE fixes UTC
// whatever the session's zone, and the quoted T and Z are copied as they are instead of being read
// as patterns. The column goes straight into the SQL, so it must be a name from the code, not
// input.
QString TimeColumn(StoreKind kind, const QString &column) {
    if (kind == StoreKind::Local)
        return column;
    return QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')")
        .arg(column);
}

// A failed read and an empty table, whose MAX is NULL, both give 0, the version before the first
// step.
int RecordStore::SchemaVersion() {
    QSqlQuery query(Database());
    if (!query.exec(QStringLiteral("SELECT MAX(version) FROM tornavex_schema")) || !query.next())
        return 0;
    return query.value(0).toInt();
}

// Runs the steps above the stored version up to upTo in one transaction, so a failure undoes every
// step of this call. A store at 1 with upTo 3 runs 2 and 3 and adds a row for each; MAX then reads
// 3.
Outcome RecordStore::Migrate(int upTo) {
    QSqlQuery mark(Database());
    const Outcome migrated = InTransaction([&]() -> Outcome {
        Outcome ready = Done{};
        // The lock must come before the version is read: a station that waited here then sees the
        // steps another committed and skips them. It ends with the transaction.
        if (kind_ == StoreKind::Shared)
            ready = Exec(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(MigrationLock));
        // The table is made before SchemaVersion asks for it, since in PostgreSQL a failed SELECT
        // would abort the whole transaction.
        if (ready)
            ready = Exec(QStringLiteral(
                "CREATE TABLE IF NOT EXISTS tornavex_schema (version INTEGER NOT NULL)"));
        if (!ready)
            return ready;
        const int current = SchemaVersion();
        if (current > RecordSchemaVersion)
            return Problem{
                QStringLiteral("its schema is version %1, newer than this Tornavex knows (%2)")
                    .arg(current)
                    .arg(RecordSchemaVersion)};
        schema_ = current;
        for (const Migration &step : Migrations()) {
            if (step.version <= current || step.version > upTo)
                continue;
            QStringList statements = step.both;
            statements += kind_ == StoreKind::Local ? step.localOnly : step.sharedOnly;
            for (const QString &sql : statements)
                if (const Outcome done = Exec(sql); !done)
                    return Problem{QStringLiteral("migration to schema %1 failed: %2")
                                       .arg(step.version)
                                       .arg(done.Why())};
            mark.prepare(QStringLiteral("INSERT INTO tornavex_schema (version) VALUES (?)"));
            mark.addBindValue(step.version);
            if (!mark.exec())
                return Problem{SqlErrorText(mark.lastError())};
            schema_ = step.version;
        }
        return Done{};
    });
    // The rollback may have undone steps that schema_ already counted, so it is read again; Keep
    // chooses what to note by it.
    if (!migrated)
        schema_ = SchemaVersion();
    return migrated;
}

} // namespace tornavex
