/*
 * Checks a JSON test record, turns it into the row the stores keep, and converts times to and from
 * text. RowFromRecord refuses at the first rule broken and fills a row only once every check has
 * passed. It walks the whole record for text a store can't hold, then puts serial and operator
 * through the stricter CheckRecordLabel. StoredTime writes both the row's times and the bounds
 * RecordQuery.cpp compares them with, so the two must keep one format.
 */
#include "testrecords/RecordRow.h"

#include "params/JsonStrict.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUuid>

namespace tornavex {

namespace {

// The same set that EscapedText in RecordQuery.cpp writes as escapes; change both together.
bool BidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

QString CodePoint(char32_t c) {
    return QStringLiteral("U+%1").arg(
        QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
}

// The first text in value (keys too) that no store can hold, with where it lies: path is
// "serial", "limits"."name" or "measures"[2]."reason".
QString UnholdableIn(const QJsonValue &value, const QString &path) {
    // The walk goes depth first and returns at the first find; empty text means none. Numbers,
    // booleans and null hold no text and fall through.
    if (value.isString()) {
        if (const Outcome holdable = CheckHoldableText(value.toString()); !holdable)
            return QStringLiteral("the record's %1 holds %2").arg(path, holdable.Why());
    } else if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i)
            if (QString why = UnholdableIn(array[i], QStringLiteral("%1[%2]").arg(path).arg(i));
                !why.isEmpty())
                return why;
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString inner =
                (path.isEmpty() ? QString() : path + u'.') + u'"' + it.key() + u'"';
            // The bad text is in the key itself, so the message names the enclosing object's path
            // and not inner, which would repeat it.
            if (const Outcome holdable = CheckHoldableText(it.key()); !holdable)
                return QStringLiteral("a key of the record's %1 holds %2")
                    .arg(path.isEmpty() ? QStringLiteral("object") : path, holdable.Why());
            if (QString why = UnholdableIn(it.value(), inner); !why.isEmpty())
                return why;
        }
    }
    return {};
}

} // namespace

Outcome CheckRecordLabel(const QString &text) {
    if (const Outcome holdable = CheckHoldableText(text); !holdable)
        return Problem{QStringLiteral("it holds ") + holdable.Why()};
    // Counted in code points, not QChars: a character outside the basic plane takes two QChars but
    // counts once. A label of 128 characters passes and one of 129 is refused.
    qsizetype count = 0;
    for (const char32_t c : text.toUcs4()) {
        ++count;
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return Problem{QStringLiteral("it holds the control character ") + CodePoint(c)};
        if (BidiControl(c))
            return Problem{QStringLiteral("it holds the bidirectional control ") + CodePoint(c)};
    }
    if (count > MaxRecordLabelChars)
        return Problem{QStringLiteral("it is %1 characters long, more than %2")
                           .arg(count)
                           .arg(MaxRecordLabelChars)};
    return Done{};
}

QString StoredTime(const QDateTime &time) {
    if (!time.isValid())
        return {};
    // The Z is added by hand, so the time must be in UTC first: 19:30 at +02:00 is written as
    // T17:30:00.000Z after the day.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

QDateTime ParseRecordTime(const QString &text) {
    const QString trimmed = text.trimmed();
    const QDate date = QDate::fromString(trimmed, Qt::ISODate);
    // The length test is needed because a date can be read from the front of a longer text;
    // without it a full time would be cut to its midnight.
    if (date.isValid() && trimmed.size() == 10)
        return QDateTime(date, QTime(0, 0), QTimeZone::utc());
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    // Setting the zone does not move the clock: 19:30 stays 19:30, now in UTC. A time with an
    // offset keeps it.
    if (time.isValid() && time.timeSpec() == Qt::LocalTime && !trimmed.endsWith(u'Z'))
        time.setTimeZone(QTimeZone::utc()); // a time without a zone is read as UTC
    return time;
}

Result<RecordRow> RowFromRecord(const QJsonObject &record) {
    if (record.value(u"format").toString() != u"tornavex-record")
        return Problem{QStringLiteral("the record's \"format\" is not \"tornavex-record\"")};
    if (record.value(u"version").toInt(-1) != 1)
        return Problem{QStringLiteral("the record's \"version\" is not 1")};
    const QString id = record.value(u"id").toString();
    // QUuid also reads the braced form, so that is refused separately; otherwise one UUID could be
    // kept under two ids.
    if (QUuid::fromString(id).isNull() || id.startsWith(u'{'))
        return Problem{QStringLiteral("the record's \"id\" is not a UUID: '%1'").arg(id)};
    const char *const texts[] = {"station", "operator", "serial", "board"};
    for (const char *key : texts)
        if (!record.value(QLatin1String(key)).isString())
            return Problem{QStringLiteral("the record's \"%1\" is missing or not text")
                               .arg(QLatin1String(key))};
    // PostgreSQL can't hold these: such a record would wait for ever.
    if (QString why = UnholdableIn(record, QString()); !why.isEmpty())
        return Problem{std::move(why)};
    for (const char *key : {"serial", "operator"})
        if (const Outcome label = CheckRecordLabel(record.value(QLatin1String(key)).toString());
            !label)
            return Problem{QStringLiteral("the record's \"%1\" can't be kept: %2")
                               .arg(QLatin1String(key), label.Why())};
    if (!record.value(u"deviceId").isDouble())
        return Problem{QStringLiteral("the record's \"deviceId\" is missing or not a number")};
    const QDateTime started =
        QDateTime::fromString(record.value(u"started").toString(), Qt::ISODateWithMs);
    if (!started.isValid())
        return Problem{QStringLiteral("the record's \"started\" is not an ISO 8601 time")};
    const QDateTime ended =
        QDateTime::fromString(record.value(u"ended").toString(), Qt::ISODateWithMs);
    if (!ended.isValid())
        return Problem{QStringLiteral("the record's \"ended\" is not an ISO 8601 time")};
    // The match is case-sensitive, since queries compare the column exactly: WhereOf raises its
    // verdict to upper case and YieldOf looks for PASS.
    const QString verdict = record.value(u"verdict").toString();
    if (verdict != u"PASS" && verdict != u"MARGINAL" && verdict != u"FAIL" && verdict != u"ERROR")
        return Problem{
            QStringLiteral("the record's \"verdict\" is not PASS, MARGINAL, FAIL or ERROR")};
    RecordRow row;
    // Lower case makes one UUID one key, so the insert's ON CONFLICT (id) recognises a record kept
    // again with its id in other case. The JSON text keeps the id as given.
    row.id = id.toLower();
    row.station = record.value(u"station").toString();
    row.operatorName = record.value(u"operator").toString();
    row.serial = record.value(u"serial").toString();
    row.board = record.value(u"board").toString();
    row.deviceId = static_cast<qint64>(record.value(u"deviceId").toDouble());
    row.started = StoredTime(started);
    row.ended = StoredTime(ended);
    row.verdict = verdict;
    // The whole record is kept, so fields without a column, such as measures, are there for
    // ForEachRecord to read back.
    row.json = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    return row;
}

} // namespace tornavex
