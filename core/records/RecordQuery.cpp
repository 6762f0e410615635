/*
 * Turns a RecordFilter into parameterised SQL over tornavex_records and gives the results as
 * pages, yield figures or an exported file. The filter becomes a WHERE clause with a parallel list
 * of values, and each query adds its own order and binds those values in the same sequence. Full
 * records travel from FindRecords through ForEachRecord to ExportRecords, which writes them as CSV
 * or JSON lines. Columns are read by position, so RecordColumns and the indexes used on its
 * results have to change together.
 */
#include "RecordQuery.h"

#include "RecordRow.h"
#include "RecordStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSqlError>
#include <QVariant>

#include <QSet>

namespace tornavex {

namespace {

// The WHERE clause and its values; the text never holds any input.
struct Where {
    QString sql;
    QVariantList values;
};

// Each condition adds its term and its value together, so the nth "?" belongs to the nth value.
// Unset fields add nothing, and a filter with none set gives empty sql, which selects the whole
// table.
Where WhereOf(const RecordFilter &filter) {
    QStringList terms;
    Where where;
    if (!filter.serial.isEmpty()) {
        terms << QStringLiteral("serial = ?");
        where.values << filter.serial;
    }
    if (!filter.board.isEmpty()) {
        QString pattern = filter.board.toLower();
        // The backslash is doubled first; done later, it would double the ones added for % and _.
        // A board filter of "A_1" becomes "a_1", then "a\_1", and is bound as "%a\_1%", so the
        // underscore matches itself and not any character.
        pattern.replace(u'\\', QStringLiteral("\\\\"));
        pattern.replace(u'%', QStringLiteral("\\%"));
        pattern.replace(u'_', QStringLiteral("\\_"));
        terms << QStringLiteral("LOWER(board) LIKE ? ESCAPE '\\'");
        where.values << u'%' + pattern + u'%';
    }
    if (!filter.verdict.isEmpty()) {
        terms << QStringLiteral("verdict = ?");
        where.values << filter.verdict.toUpper();
    }
    // Times are compared as text, which works because StoredTime gives one fixed-width UTC form.
    // The start is included and the end is not, so adjoining windows never count a record twice.
    if (filter.since.isValid()) {
        terms << QStringLiteral("started >= ?");
        where.values << StoredTime(filter.since);
    }
    if (filter.until.isValid()) {
        terms << QStringLiteral("started < ?");
        where.values << StoredTime(filter.until);
    }
    if (!terms.isEmpty())
        where.sql = QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return where;
}

// Quotes a CSV cell only when it holds a comma, a quote or a line break, and doubles the quotes
// inside: 5" panel becomes "5"" panel".
QString Cell(QString text) {
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n') ||
        text.contains(u'\r')) {
        text.replace(u'"', QStringLiteral("\"\""));
        return u'"' + text + u'"';
    }
    return text;
}

// Seventeen significant digits are enough to read the same double back, so 0.1 is written as
// 0.10000000000000001. Anything that is not a number gives an empty cell.
QString NumberCell(const QJsonValue &value) {
    return value.isDouble() ? QString::number(value.toDouble(), 'g', 17) : QString();
}

} // namespace

// The order is a contract with code that reads by index: id is 0, started is 6, verdict is 8, and
// the optional record comes last as 9.
QString RecordColumns(bool withRecord) {
    QString columns =
        QStringLiteral("id, station, operator, serial, board, device_id, started, ended, verdict");
    if (withRecord)
        columns += QStringLiteral(", record");
    return columns;
}

// Continues after the last row of the previous page instead of using an offset, so records that
// arrive meanwhile do not shift the pages. An empty after.id asks for the first page.
QSqlQuery FindPage(RecordStore &store, const RecordFilter &filter, const PageEnd &after,
                   int limit) {
    Where where = WhereOf(filter);
    // The condition mirrors the order, started then id, both descending. Among records with the
    // same start, those with a smaller id come next; without the id part, a page ending inside
    // such a group would lose the rest of it.
    if (!after.id.isEmpty()) {
        where.sql += where.sql.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
        where.sql += QStringLiteral("(started < ? OR (started = ? AND id < ?))");
        where.values << after.started << after.started << after.id;
    }
    QSqlQuery query(store.Database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + RecordColumns(false) +
                  QStringLiteral(" FROM tornavex_records") + where.sql +
                  QStringLiteral(" ORDER BY started DESC, id DESC LIMIT ?"));
    for (const QVariant &value : where.values)
        query.addBindValue(value);
    // The limit is the last "?" in the statement, so it is bound after the filter's and the page's
    // values.
    query.addBindValue(limit);
    query.exec();
    return query;
}

// Returns the query already run, newest record first. A failure shows as an inactive query, so
// callers test isActive() before reading rows.
QSqlQuery FindRecords(RecordStore &store, const RecordFilter &filter, bool withRecord) {
    const Where where = WhereOf(filter);
    QSqlQuery query(store.Database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + RecordColumns(withRecord) +
                  QStringLiteral(" FROM tornavex_records") + where.sql +
                  QStringLiteral(" ORDER BY started DESC, id DESC"));
    for (const QVariant &value : where.values)
        query.addBindValue(value);
    query.exec();
    return query;
}

// Counts records and distinct serials in one pass. For A FAIL, A PASS, B PASS it gives tested 3,
// passed 2, serials 2 and firstPassSerials 1. MARGINAL counts as not passed.
YieldFigures YieldOf(RecordStore &store, const RecordFilter &filter, QString &error) {
    YieldFigures figures;
    const Where where = WhereOf(filter);
    QSqlQuery query(store.Database());
    query.setForwardOnly(true);
    // Ascending order is what makes the first row met for a serial its oldest; id settles equal
    // start times.
    query.prepare(QStringLiteral("SELECT serial, verdict FROM tornavex_records") + where.sql +
                  QStringLiteral(" ORDER BY started, id"));
    for (const QVariant &value : where.values)
        query.addBindValue(value);
    if (!query.exec()) {
        error = SqlErrorText(query.lastError());
        return figures;
    }
    QSet<QString> seen;
    while (query.next()) {
        const QString serial = query.value(0).toString();
        const bool passed = query.value(1).toString() == u"PASS";
        ++figures.tested;
        figures.passed += passed ? 1 : 0;
        // The oldest record of a serial in the window is its first pass.
        if (!seen.contains(serial)) {
            seen.insert(serial);
            ++figures.serials;
            figures.firstPassSerials += passed ? 1 : 0;
        }
    }
    return figures;
}

// With no records there is nothing to divide by. Once tested is above zero, serials is too,
// because the first record always adds a serial. Two of three is shown as 66.7.
QString YieldText(const YieldFigures &figures) {
    if (figures.tested == 0)
        return QStringLiteral("No records");
    const auto percent = [](int part, int whole) {
        return QString::number(100.0 * part / whole, 'f', 1);
    };
    return QStringLiteral("Yield %1 / %2 passed (%3 %), first-pass %4 / %5 serials (%6 %)")
        .arg(figures.passed)
        .arg(figures.tested)
        .arg(percent(figures.passed, figures.tested))
        .arg(figures.firstPassSerials)
        .arg(figures.serials)
        .arg(percent(figures.firstPassSerials, figures.serials));
}

// Hands over one parsed record at a time, so a large store is never held in memory whole. When
// each returns false the loop ends and the result is still empty; the callback has to remember why
// it stopped.
QString ForEachRecord(RecordStore &store, const RecordFilter &filter,
                      const std::function<bool(const QJsonObject &)> &each) {
    QSqlQuery query = FindRecords(store, filter, true);
    if (!query.isActive())
        return SqlErrorText(query.lastError());
    while (query.next()) {
        const QJsonObject record =
            QJsonDocument::fromJson(query.value(9).toString().toUtf8()).object();
        if (!each(record))
            break;
    }
    return {};
}

// The names line up one for one with the cells in CsvRow, so a column is added in both at the same
// place.
QString CsvHeader() {
    return QStringLiteral("id,station,operator,serial,board,deviceId,library,software,started,"
                          "ended,rateHz,verdict,measures,recording\r\n");
}

QString CsvRow(const QJsonObject &record) {
    QStringList measures;
    for (const QJsonValue &value : record.value(u"measures").toArray()) {
        const QJsonObject measure = value.toObject();
        // Measures share one cell, for example "gain=1.5 PASS; offset=0.25 FAIL". They are joined
        // before Cell sees them, so a comma in a name quotes the whole list.
        measures << measure.value(u"measure").toString() + u'=' +
                        NumberCell(measure.value(u"value")) + u' ' +
                        measure.value(u"verdict").toString();
    }
    const QStringList cells{
        Cell(record.value(u"id").toString()),
        Cell(record.value(u"station").toString()),
        Cell(record.value(u"operator").toString()),
        Cell(record.value(u"serial").toString()),
        Cell(record.value(u"board").toString()),
        NumberCell(record.value(u"deviceId")),
        Cell(record.value(u"library").toString()),
        Cell(record.value(u"software").toString()),
        Cell(record.value(u"started").toString()),
        Cell(record.value(u"ended").toString()),
        NumberCell(record.value(u"rateHz")),
        Cell(record.value(u"verdict").toString()),
        Cell(measures.join(QStringLiteral("; "))),
        Cell(record.value(u"recording").toObject().value(u"path").toString()),
    };
    return cells.join(u',') + QStringLiteral("\r\n");
}

// Returns the number of records written, or -1 with error set. QSaveFile writes to a temporary
// file and replaces path on commit, so a failed export leaves an earlier file there as it was.
qint64 ExportRecords(RecordStore &store, const RecordFilter &filter, const QString &path,
                     QString &error) {
    const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    if (!csv && !path.endsWith(QStringLiteral(".jsonl"), Qt::CaseInsensitive)) {
        error = QStringLiteral("%1: the export file's name must end in .jsonl or .csv").arg(path);
        return -1;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("%1 could not be written: %2").arg(path, file.errorString());
        return -1;
    }
    if (csv)
        file.write(CsvHeader().toUtf8());
    qint64 count = 0;
    const QString failure = ForEachRecord(store, filter, [&](const QJsonObject &record) {
        const QByteArray line = csv ? CsvRow(record).toUtf8()
                                    : QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
        // A short write ends the loop without an error from ForEachRecord. QSaveFile remembers the
        // failed write, so commit() below refuses and reports it.
        if (file.write(line) != line.size())
            return false;
        ++count;
        return true;
    });
    if (!failure.isEmpty()) {
        error =
            QStringLiteral("The records could not be read from %1: %2").arg(store.Shown(), failure);
        file.cancelWriting();
        return -1;
    }
    if (!file.commit()) {
        error = QStringLiteral("%1 could not be written: %2").arg(path, file.errorString());
        return -1;
    }
    return count;
}

} // namespace tornavex
