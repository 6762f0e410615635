/*
 * Checks a JSON record and flattens it into the row that the store writes, and converts times to
 * and from the stored text. StoredTime defines the one form of time used in the table, and the
 * queries rely on it sorting as text.
 */
#include "RecordRow.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <QUuid>

namespace tornavex {

// Converts to UTC and always writes milliseconds, so text order is time order: 10:00 at +02:00 is
// stored as 08:00:00.000Z. An invalid time gives an empty string.
QString StoredTime(const QDateTime &time) {
    if (!time.isValid())
        return {};
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + u'Z';
}

QDateTime ParseRecordTime(const QString &text) {
    const QString trimmed = text.trimmed();
    const QDate date = QDate::fromString(trimmed, Qt::ISODate);
    // The length check sends text with a time after the date on to the full parser. A bare date
    // means midnight UTC.
    if (date.isValid() && trimmed.size() == 10)
        return QDateTime(date, QTime(0, 0), QTimeZone::utc());
    // Replacing the zone keeps the clock reading, so 10:00 without a zone becomes 10:00 UTC
    // whatever the machine's own zone. A time with an offset keeps it, and text that can't be
    // parsed comes back as an invalid time.
    QDateTime time = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (time.isValid() && time.timeSpec() == Qt::LocalTime && !trimmed.endsWith(u'Z'))
        time.setTimeZone(QTimeZone::utc()); // a time without a zone is read as UTC
    return time;
}

// Returns the first problem found, or an empty string. The row is filled after the last check, so
// a refused record leaves it untouched.
QString RowFromRecord(const QJsonObject &record, RecordRow &row) {
    if (record.value(u"format").toString() != u"tornavex-record")
        return QStringLiteral("the record's \"format\" is not \"tornavex-record\"");
    if (record.value(u"version").toInt(-1) != 1)
        return QStringLiteral("the record's \"version\" is not 1");
    const QString id = record.value(u"id").toString();
    // QUuid also accepts the braced form, which is refused here so that one id has one spelling.
    // The all-zero UUID counts as null and is refused too.
    if (QUuid::fromString(id).isNull() || id.startsWith(u'{'))
        return QStringLiteral("the record's \"id\" is not a UUID: '%1'").arg(id);
    const char *const texts[] = {"station", "operator", "serial", "board"};
    for (const char *key : texts) {
        // Empty text passes; a missing key, a null or a number does not.
        if (!record.value(QLatin1String(key)).isString())
            return QStringLiteral("the record's \"%1\" is missing or not text")
                .arg(QLatin1String(key));
        // PostgreSQL's text can't hold it: such a record would wait for ever.
        if (record.value(QLatin1String(key)).toString().contains(QChar(0)))
            return QStringLiteral("the record's \"%1\" holds a NUL character")
                .arg(QLatin1String(key));
    }
    if (!record.value(u"deviceId").isDouble())
        return QStringLiteral("the record's \"deviceId\" is missing or not a number");
    const QDateTime started =
        QDateTime::fromString(record.value(u"started").toString(), Qt::ISODateWithMs);
    if (!started.isValid())
        return QStringLiteral("the record's \"started\" is not an ISO 8601 time");
    const QDateTime ended =
        QDateTime::fromString(record.value(u"ended").toString(), Qt::ISODateWithMs);
    if (!ended.isValid())
        return QStringLiteral("the record's \"ended\" is not an ISO 8601 time");
    const QString verdict = record.value(u"verdict").toString();
    if (verdict != u"PASS" && verdict != u"MARGINAL" && verdict != u"FAIL" && verdict != u"ERROR")
        return QStringLiteral("the record's \"verdict\" is not PASS, MARGINAL, FAIL or ERROR");
    // Lower case makes the same UUID in capitals meet the same primary key. The JSON below keeps
    // the id as it was written.
    row.id = id.toLower();
    row.station = record.value(u"station").toString();
    row.operatorName = record.value(u"operator").toString();
    row.serial = record.value(u"serial").toString();
    row.board = record.value(u"board").toString();
    row.deviceId = static_cast<qint64>(record.value(u"deviceId").toDouble());
    row.started = StoredTime(started);
    row.ended = StoredTime(ended);
    row.verdict = verdict;
    row.json = QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact));
    return {};
}

} // namespace tornavex
