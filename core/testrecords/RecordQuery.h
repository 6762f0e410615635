// Searching kept records: the history's filters, as bound SQL, and what is made of the
// records found: lists, the yield line, JSON Lines and CSV.
#pragma once

#include "base/Result.h"
#include <QDateTime>
#include <QJsonObject>
#include <QSqlQuery>
#include <QString>
#include <QStringList>

#include <functional>

namespace tornavex {

class RecordStore;
enum class StoreKind;

struct RecordFilter {
    QString serial{};  // exact
    QString board{};   // contained in the board's text, any case
    QString verdict{}; // PASS, MARGINAL, FAIL or ERROR; empty for any
    QDateTime since{}; // started at or after; invalid for no bound
    QDateTime until{}; // started before; invalid for no bound
};

// The index columns, in this order, then the whole record: id, station, operator, serial,
// board, device_id, started, ended, verdict[, record]. Times are text in both stores.
QString RecordColumns(StoreKind kind, bool withRecord);

// A query for the filtered records, newest first; executed, or with lastError() set.
QSqlQuery FindRecords(RecordStore &store, const RecordFilter &filter, bool withRecord);

// Where a page of the list ends: the last row's started and id.
struct PageEnd {
    QString started;
    QString id;
};
// The next limit filtered records, newest first, after `after` (from the newest when
// empty): each page is its own short query, so no driver reads the whole list at once.
QSqlQuery FindPage(RecordStore &store, const RecordFilter &filter, const PageEnd &after, int limit);

struct YieldFigures {
    int tested = 0;
    int passed = 0;
    int serials = 0;          // serials tested
    int firstPassSerials = 0; // serials whose first record passed
};
// The figures, or why the records could not be read.
Result<YieldFigures> YieldOf(RecordStore &store, const RecordFilter &filter);
// "Yield 45 / 50 passed (90.0 %), first-pass 40 / 44 serials (90.9 %)".
QString YieldText(const YieldFigures &figures);

// Calls each with every filtered record (parsed), newest first; stops at the first false.
Outcome ForEachRecord(RecordStore &store, const RecordFilter &filter,
                      const std::function<bool(const QJsonObject &)> &each);

// Writes the filtered records to path: JSON Lines for .jsonl, CSV for .csv. The count
// written, or why not (nothing is left half-written: a temporary file is renamed into
// place at the end).
Result<qint64> ExportRecords(RecordStore &store, const RecordFilter &filter, const QString &path);

// The CSV header and a record's row (a cell holding a comma, quote or line end is quoted;
// one starting with =, +, -, @, a tab or a carriage return gets an apostrophe first, so a
// spreadsheet shows it as text rather than running it as a formula).
QString CsvHeader();
QString CsvRow(const QJsonObject &record);

// A number as the shortest text that reads back as the same double.
QString ShortestNumber(double value);
// text on one line of one field: a backslash, tab, line end, other control character,
// bidirectional control or half surrogate pair written as \\, \t, \n, \r, \xHH or \uHHHH.
QString EscapedText(const QString &text);

} // namespace tornavex
