/*
 * Turns a record filter into parameterised SELECTs on tornavex_records and shapes the rows into
 * pages, yield figures, JSON Lines or CSV. WhereOf builds the condition shared by every query
 * here, and values are bound by position, in the order of their placeholders. ForEachRecord parses
 * the stored JSON of the rows FindRecords selects, and ExportRecords writes each parsed record
 * through a save file. FindPage and FindRecords hand back their query without checking it, so the
 * caller must look at its error state.
 */
#include "testrecords/RecordQuery.h"

#include "testrecords/RecordRow.h"
#include "testrecords/RecordStore.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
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

// Each term adds its one placeholder and its one value together, so the two lists stay in step;
// callers append further values only after these. Serial "A1" with verdict "pass" gives " WHERE
// serial = ? AND verdict = ?" and the values A1, PASS. A filter with nothing set gives empty text,
// which selects every record.
Where WhereOf(const RecordFilter &filter) {
    QStringList terms;
    Where where;
    if (!filter.serial.isEmpty()) {
        terms << QStringLiteral("serial = ?");
        where.values << filter.serial;
    }
    if (!filter.board.isEmpty()) {
        QString pattern = filter.board.toLower();
        // The backslash goes first: done later, it would double the backslashes just put before %
        // and _. A board text of 5%_a becomes 5\%\_a and matches only those characters.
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
    if (filter.since.isValid()) {
        terms << QStringLiteral("started >= ?");
        where.values << StoredTime(filter.since);
    }
    // The lower bound is inclusive and this one exclusive, so two windows that meet at one instant
    // share no record.
    if (filter.until.isValid()) {
        terms << QStringLiteral("started < ?");
        where.values << StoredTime(filter.until);
    }
    if (!terms.isEmpty())
        where.sql = QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND "));
    return where;
}

QString Cell(QString text) {
    // A spreadsheet would run a cell starting so as a formula: the apostrophe makes it text.
    if (!text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front()))
        text.prepend(u'\'');
    // Quoting comes after the apostrophe, which therefore lands inside the quotes: =1,2 becomes
    // "'=1,2". Inner quotes are doubled before the outer pair is added, or the outer pair would be
    // doubled too.
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n') ||
        text.contains(u'\r')) {
        text.replace(u'"', QStringLiteral("\"\""));
        return u'"' + text + u'"';
    }
    return text;
}

// A missing or non-numeric value leaves the cell empty rather than 0. CsvRow's number columns skip
// Cell, so -5 stays a number there, without an apostrophe.
QString NumberCell(const QJsonValue &value) {
    return value.isDouble() ? ShortestNumber(value.toDouble()) : QString();
}

} // namespace

QString ShortestNumber(double value) {
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

QString EscapedText(const QString &text) {
    QString escaped;
    escaped.reserve(text.size());
    const auto hex = [](uint c, int digits) {
        return QString::number(c, 16).toUpper().rightJustified(digits, u'0');
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            escaped += c;
            escaped += text[++i];
        } else if (u == u'\\') {
            escaped += QStringLiteral("\\\\");
        } else if (u == u'\t') {
            escaped += QStringLiteral("\\t");
        } else if (u == u'\n') {
            escaped += QStringLiteral("\\n");
        } else if (u == u'\r') {
            escaped += QStringLiteral("\\r");
        } else if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            escaped += QStringLiteral("\\x") + hex(u, 2);
        } else if (c.isSurrogate() || u == 0x061C || u == 0x200E || u == 0x200F ||
                   (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) {
            // Bidirectional controls would reorder the rest of the line on a terminal.
            escaped += QStringLiteral("\\u") + hex(u, 4);
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The order is a contract with readers by position: ForEachRecord takes id from index 0 and record
// from index 9. A new column before record would move it.
QString RecordColumns(StoreKind kind, bool withRecord) {
    QString columns = QStringLiteral("id, station, operator, serial, board, device_id, ") +
                      TimeColumn(kind, QStringLiteral("started")) + QStringLiteral(", ") +
                      TimeColumn(kind, QStringLiteral("ended")) + QStringLiteral(", verdict");
    if (withRecord)
        columns += QStringLiteral(", record");
    return columns;
}

// Pages continue from a row's key instead of an offset, so newer records added meanwhile don't
// shift the rows still to come. Started alone need not be unique, so id breaks ties: after a row
// with started T and id b, the next page takes T with id a, then anything older than T.
QSqlQuery FindPage(RecordStore &store, const RecordFilter &filter, const PageEnd &after,
                   int limit) {
    Where where = WhereOf(filter);
    // An empty id asks for the first page. Otherwise after.started is bound twice, once for each
    // place the condition names it.
    if (!after.id.isEmpty()) {
        where.sql += where.sql.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
        where.sql += QStringLiteral("(started < ? OR (started = ? AND id < ?))");
        where.values << after.started << after.started << after.id;
    }
    QSqlQuery query(store.Database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + RecordColumns(store.Kind(), false) +
                  QStringLiteral(" FROM tornavex_records") + where.sql +
                  QStringLiteral(" ORDER BY started DESC, id DESC LIMIT ?"));
    for (const QVariant &value : where.values)
        query.addBindValue(value);
    query.addBindValue(limit);
    query.exec();
    return query;
}

QSqlQuery FindRecords(RecordStore &store, const RecordFilter &filter, bool withRecord) {
    const Where where = WhereOf(filter);
    QSqlQuery query(store.Database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT ") + RecordColumns(store.Kind(), withRecord) +
                  QStringLiteral(" FROM tornavex_records") + where.sql +
                  QStringLiteral(" ORDER BY started DESC, id DESC"));
    for (const QVariant &value : where.values)
        query.addBindValue(value);
    query.exec();
    return query;
}

// Reads oldest first, so the first row met for a serial is its earliest in the filtered set. Rows
// S1 FAIL, S1 PASS, S2 PASS give tested 3, passed 2, serials 2 and firstPassSerials 1. MARGINAL
// counts as tested but not passed. A verdict filter works before the count, so it also changes
// which record is a serial's first.
Result<YieldFigures> YieldOf(RecordStore &store, const RecordFilter &filter) {
    YieldFigures figures;
    const Where where = WhereOf(filter);
    QSqlQuery query(store.Database());
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT serial, verdict FROM tornavex_records") + where.sql +
                  QStringLiteral(" ORDER BY started, id"));
    for (const QVariant &value : where.values)
        query.addBindValue(value);
    if (!query.exec())
        return Problem{store.ReadError(query)};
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
    // A read that ends early is a failure, not a shorter list.
    if (query.lastError().isValid())
        return Problem{store.ReadError(query)};
    return figures;
}

// The early return keeps percent from dividing by zero; once a record was tested, YieldOf has
// counted at least one serial too.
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

// Records are handed over while the query is still being read, so those before a failure have
// already reached each. A stop asked for by each returns Done, as a full read does; a caller that
// must tell them apart keeps its own note.
Outcome ForEachRecord(RecordStore &store, const RecordFilter &filter,
                      const std::function<bool(const QJsonObject &)> &each) {
    QSqlQuery query = FindRecords(store, filter, true);
    if (!query.isActive())
        return Problem{store.ReadError(query)};
    while (query.next()) {
        QJsonParseError parsed{};
        const QJsonDocument document =
            QJsonDocument::fromJson(query.value(9).toString().toUtf8(), &parsed);
        if (parsed.error != QJsonParseError::NoError || !document.isObject())
            return Problem{QStringLiteral("record %1 is not a JSON object (%2)")
                               .arg(query.value(0).toString(), parsed.errorString())};
        if (!each(document.object()))
            return Done{};
    }
    // A read that ends early is a failure, not a shorter list.
    if (query.lastError().isValid())
        return Problem{store.ReadError(query)};
    return Done{};
}

QString CsvHeader() {
    return QStringLiteral("id,station,operator,serial,board,deviceId,library,software,started,"
                          "ended,rateHz,verdict,measures,recording\r\n");
}

// The cells stand in CsvHeader's order, and the two must change together. Measures share one cell,
// as in "vout=3.3 PASS; iq=0.2 FAIL". A field the record lacks becomes an empty cell, so later
// columns stay in place.
QString CsvRow(const QJsonObject &record) {
    QStringList measures;
    for (const QJsonValue &value : record.value(u"measures").toArray()) {
        const QJsonObject measure = value.toObject();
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

Result<qint64> ExportRecords(RecordStore &store, const RecordFilter &filter, const QString &path) {
    // The ending is settled before the file is opened, so a wrong name creates nothing.
    const bool csv = path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive);
    if (!csv && !path.endsWith(QStringLiteral(".jsonl"), Qt::CaseInsensitive))
        return Problem{
            QStringLiteral("%1: the export file's name must end in .jsonl or .csv").arg(path)};
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return Problem{QStringLiteral("%1 could not be written: %2").arg(path, file.errorString())};
    if (csv)
        file.write(CsvHeader().toUtf8());
    qint64 count = 0;
    const Outcome read = ForEachRecord(store, filter, [&](const QJsonObject &record) {
        const QByteArray line = csv ? CsvRow(record).toUtf8()
                                    : QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
        // A failed write stops the loop with false, which ForEachRecord reports as Done; QSaveFile
        // remembers the error, so the commit below fails and gives it as the reason.
        if (file.write(line) != line.size())
            return false;
        ++count;
        return true;
    });
    // After a read failure the temporary file is dropped, so a file already at path keeps its old
    // content.
    if (!read) {
        file.cancelWriting();
        return Problem{QStringLiteral("The records could not be read from %1: %2")
                           .arg(store.Shown(), read.Why())};
    }
    if (!file.commit())
        return Problem{QStringLiteral("%1 could not be written: %2").arg(path, file.errorString())};
    return count;
}

} // namespace tornavex
