/*
 * Builds the JSON of one judged run. MakeTestRecord copies the caller's inputs, lists each measure
 * through MeasureJson, hashes the recording through FileSha256 and derives the overall verdict
 * from the same measures it lists, so the two agree. Host name, library path and software version
 * are read when the record is made, not when the run started. LoginName stands apart: the record
 * takes operatorName as given.
 */
#include "verdict/TestRecord.h"

#include "access/About.h"
#include "access/BoardLibrary.h"
#include "params/NumberRules.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSysInfo>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace tornavex {

namespace {

// Converted to UTC first, so that times from stations in different zones compare directly:
// 14:30:00.250 at UTC+2 is written as 12:30:00.250Z.
QString Utc(const QDateTime &t) {
    return t.toUTC().toString(Qt::ISODateWithMs);
}

// An absent number becomes null instead of 0, which could be a real value or bound.
QJsonValue Optional(const std::optional<double> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

} // namespace

QString LoginName() {
    // LOGNAME goes before USER, and an empty variable counts as unset; the user database is asked
    // only when neither gives a name.
    for (const char *name : {"LOGNAME", "USER"})
        if (const QString login = qEnvironmentVariable(name); !login.isEmpty())
            return login;
    // The entry may lie in static storage that a later lookup overwrites, so the name is copied
    // out at once. A user id without an entry gives null.
    if (const passwd *entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_name)
        return QString::fromLocal8Bit(entry->pw_name);
    return {};
}

Result<QString> FileSha256(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Problem{file.errorString()};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Reads the device to its end in pieces, so a long recording needn't fit in memory; false
    // means that reading failed.
    if (!hash.addData(&file))
        return Problem{file.errorString()};
    return QString::fromLatin1(hash.result().toHex());
}

QJsonObject MeasureJson(const MeasureResult &m) {
    QJsonObject json{{QStringLiteral("measure"), m.limit.measure},
                     {QStringLiteral("value"), Optional(m.value)},
                     {QStringLiteral("low"), Optional(m.limit.low)},
                     {QStringLiteral("high"), Optional(m.limit.high)},
                     {QStringLiteral("marginal"), m.limit.marginal},
                     {QStringLiteral("verdict"), VerdictText(m.verdict)},
                     {QStringLiteral("reason"),
                      m.reason.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(m.reason)}};
    // Unlike the bounds, which appear as null when absent, this key is left out for a limit
    // without a band.
    if (m.limit.band)
        json.insert(QStringLiteral("band"), QJsonArray{m.limit.band->fromHz, m.limit.band->toHz});
    return json;
}

// Each call draws a new id, so calling twice for one run gives two distinct records.
QJsonObject MakeTestRecord(const RecordInputs &in) {
    QJsonArray measures;
    for (const MeasureResult &m : in.measures)
        measures.append(MeasureJson(m));
    QJsonValue recording(QJsonValue::Null);
    if (!in.recordingPath.isEmpty()) {
        // The hash covers the file as it is now, so the recording must be completely written
        // before the record is made.
        const Result<QString> sha = FileSha256(in.recordingPath);
        recording = QJsonObject{{QStringLiteral("path"), in.recordingPath},
                                {QStringLiteral("sha256"),
                                 sha ? QJsonValue(*sha) : QJsonValue(QJsonValue::Null)}};
    }
    // The device id goes in as a double because QJsonValue has no unsigned constructor; a double
    // holds each 32-bit value exactly.
    return QJsonObject{{QStringLiteral("format"), QLatin1String(RecordFormatName)},
                       {QStringLiteral("version"), RecordFormatVersion},
                       {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {QStringLiteral("station"), QSysInfo::machineHostName()},
                       {QStringLiteral("operator"), in.operatorName},
                       {QStringLiteral("serial"), in.serial},
                       {QStringLiteral("board"), in.board},
                       {QStringLiteral("deviceId"), double(in.deviceId)},
                       {QStringLiteral("library"), BoardLibraryPath()},
                       {QStringLiteral("software"), AppVersion()},
                       {QStringLiteral("started"), Utc(in.started)},
                       {QStringLiteral("ended"), Utc(in.ended)},
                       {QStringLiteral("rateHz"), in.rateHz},
                       {QStringLiteral("startCommand"), HexText(in.startCommand)},
                       {QStringLiteral("params"), ParamSetJson(in.params, in.started)},
                       {QStringLiteral("limits"), in.limits},
                       {QStringLiteral("measures"), measures},
                       {QStringLiteral("verdict"), VerdictText(RunVerdict(in.measures))},
                       {QStringLiteral("recording"), recording}};
}

} // namespace tornavex
