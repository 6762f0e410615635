// The local store's outbox: records waiting for the shared store, those it refused, and
// those kept while no shared store was set.
#include "testrecords/RecordStore.h"

#include <QDateTime>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace tornavex {

namespace {

// A refused record no longer waits: it would hold up every record after it.
QString Waits(int schema) {
    // Below schema 3 no refused column is named, so each outbox row counts as waiting. The
    // fragment needs the outbox aliased as o, and goes after the joins and before ORDER BY.
    return schema >= 3 ? QStringLiteral(" WHERE o.refused IS NULL") : QString();
}

// ReadRow takes these by position, 0 to 9, so a change in order must be made in both. RefusedRows
// appends o.refused, which therefore sits at 10.
const QString RowColumns =
    QStringLiteral("r.id, r.station, r.operator, r.serial, r.board, r.device_id, r.started, "
                   "r.ended, r.verdict, r.record");

RecordRow ReadRow(const QSqlQuery &query) {
    RecordRow row;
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
    return row;
}

// A query that fails also gives 0, so a count of 0 does not prove the table empty; the methods
// returning rows report the failure instead.
int Count(const QSqlDatabase &db, const QString &sql) {
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        return 0;
    return query.value(0).toInt();
}

} // namespace

int RecordStore::Waiting() {
    return Count(Database(),
                 QStringLiteral("SELECT COUNT(*) FROM tornavex_outbox o") + Waits(schema_));
}

int RecordStore::Refused() {
    // A store opened read-only is not migrated, so an older schema can reach this point.
    if (schema_ < 3)
        return 0;
    return Count(Database(),
                 QStringLiteral("SELECT COUNT(*) FROM tornavex_outbox WHERE refused IS NOT NULL"));
}

int RecordStore::Unshared() {
    if (schema_ < 3)
        return 0;
    return Count(Database(), QStringLiteral("SELECT COUNT(*) FROM tornavex_unshared"));
}

// Longest queued first, with the id settling ties, so repeated calls keep one order and a limit
// takes the head of the queue.
Result<std::vector<RecordRow>> RecordStore::WaitingRows(int limit) {
    std::vector<RecordRow> rows;
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + RowColumns +
                  QStringLiteral(" FROM tornavex_outbox o JOIN tornavex_records r ON r.id = o.id") +
                  Waits(schema_) + QStringLiteral(" ORDER BY o.queued, o.id LIMIT ?"));
    query.addBindValue(limit);
    if (!query.exec())
        return Problem{ReadError(query)};
    while (query.next())
        rows.push_back(ReadRow(query));
    // next() returns false at the end and on a failed read alike. Without this check a list cut
    // short would pass for a whole one.
    if (query.lastError().isValid())
        return Problem{ReadError(query)};
    return rows;
}

Result<std::vector<RefusedRecord>> RecordStore::RefusedRows() {
    std::vector<RefusedRecord> rows;
    if (schema_ < 3)
        return rows;
    QSqlQuery query(Database());
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("SELECT ") + RowColumns +
                    QStringLiteral(", o.refused FROM tornavex_outbox o JOIN tornavex_records r ON "
                                   "r.id = o.id WHERE o.refused IS NOT NULL ORDER BY o.queued, "
                                   "o.id")))
        return Problem{ReadError(query)};
    while (query.next())
        rows.push_back({ReadRow(query), query.value(10).toString()});
    if (query.lastError().isValid())
        return Problem{ReadError(query)};
    return rows;
}

// Only the outbox row goes; the record itself stays in tornavex_records. An id no longer queued
// deletes nothing and is no error, so marking twice does no harm.
Outcome RecordStore::MarkSent(const QStringList &ids) {
    QSqlQuery remove(Database());
    return InTransaction([&]() -> Outcome {
        remove.prepare(QStringLiteral("DELETE FROM tornavex_outbox WHERE id = ?"));
        for (const QString &id : ids) {
            remove.addBindValue(id);
            if (!remove.exec())
                return Problem{SqlErrorText(remove.lastError())};
        }
        return Done{};
    });
}

// The row stays in the outbox with its queued time, which lets RetryRefused restore it to its old
// place. Needs schema 3, and an unknown id changes nothing yet still gives Done.
Outcome RecordStore::MarkRefused(const QString &id, const QString &reason) {
    QSqlQuery mark(Database());
    return InTransaction([&]() -> Outcome {
        mark.prepare(QStringLiteral("UPDATE tornavex_outbox SET refused = ? WHERE id = ?"));
        // Never empty: NULL is what waiting means.
        mark.addBindValue(reason.isEmpty() ? QStringLiteral("refused") : reason);
        mark.addBindValue(id);
        if (!mark.exec())
            return Problem{SqlErrorText(mark.lastError())};
        return Done{};
    });
}

// Clearing the reason is enough to make a record wait again. Its queued time is untouched: one
// queued at 10:00 and refused comes back ahead of one queued at 10:05.
Result<int> RecordStore::RetryRefused() {
    if (schema_ < 3)
        return 0;
    QSqlQuery retry(Database());
    int count = 0;
    const Outcome done = InTransaction([&]() -> Outcome {
        if (!retry.exec(QStringLiteral(
                "UPDATE tornavex_outbox SET refused = NULL WHERE refused IS NOT NULL")))
            return Problem{SqlErrorText(retry.lastError())};
        count = retry.numRowsAffected();
        return Done{};
    });
    if (!done)
        return Problem{done.Why()};
    return count;
}

Result<int> RecordStore::PushUnshared() {
    // Checked before the schema, so a read-only store answers with its reason rather than with a
    // count of 0.
    if (!readOnly_.isEmpty())
        return Problem{readOnly_};
    if (schema_ < 3)
        return 0;
    QSqlQuery queue(Database());
    QSqlQuery forget(Database());
    int count = 0;
    // WHERE true is needed by SQLite's parser: after a bare SELECT it would take ON CONFLICT for
    // the ON of a join.
    const Outcome done = InTransaction([&]() -> Outcome {
        // One transaction: a record leaves the list exactly when it enters the outbox.
        queue.prepare(QStringLiteral("INSERT INTO tornavex_outbox (id, queued) SELECT id, ? FROM "
                                     "tornavex_unshared WHERE true ON CONFLICT (id) DO NOTHING"));
        // One time for the whole batch, so WaitingRows orders these records among themselves by
        // id.
        queue.addBindValue(StoredTime(QDateTime::currentDateTimeUtc()));
        if (!queue.exec())
            return Problem{SqlErrorText(queue.lastError())};
        // Read before the delete, because SQLite keeps the number of changed rows per connection.
        // Ids already in the outbox are not counted: with three unshared and one of them queued,
        // this is 2, though all three leave the list.
        count = queue.numRowsAffected();
        if (!forget.exec(QStringLiteral("DELETE FROM tornavex_unshared")))
            return Problem{SqlErrorText(forget.lastError())};
        return Done{};
    });
    // The count may already be set when the delete fails, so it is returned only once the
    // transaction has succeeded.
    if (!done)
        return Problem{done.Why()};
    return count;
}

} // namespace tornavex
