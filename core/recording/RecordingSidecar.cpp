/*
 * Turns the summary of a recording into indented JSON and puts it on disk beside the recording.
 * SidecarJson builds the whole object afresh from the summary, with helpers for one Test and one
 * live write, so a later write replaces the earlier state instead of adding to it. WriteSidecar
 * first tries an atomic replacement; when that fails for a write without reserve, it falls back to
 * overwriting the room an earlier reserving write left.
 */
#include "recording/RecordingSidecar.h"

#include "params/NumberRules.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

#include <unistd.h>

namespace tornavex {

namespace {

QString Utc(const QDateTime &time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// An absent word becomes JSON null, which keeps it apart from a real zero, written as eight hex
// digits.
QJsonValue Hex(const std::optional<uint32_t> &word) {
    return word ? QJsonValue(HexText(*word, 8)) : QJsonValue();
}

// Words stay null when the run has none, so a reader can tell that from a list of zeros. Sample
// indexes go through double because JSON numbers are doubles in Qt; they stay exact up to 2^53.
QJsonObject TestJson(const RecordedTest &test) {
    QJsonValue words;
    if (test.run.words) {
        QJsonArray list;
        for (uint32_t word : *test.run.words)
            list.append(HexText(word, 8));
        words = list;
    }
    return QJsonObject{
        {QStringLiteral("firstSample"), static_cast<double>(test.firstSample)},
        {QStringLiteral("testSample"), static_cast<double>(test.testSample)},
        {QStringLiteral("seen"), test.seenUtc ? QJsonValue(Utc(*test.seenUtc)) : QJsonValue()},
        {QStringLiteral("rate"), test.run.rateHz ? QJsonValue(*test.run.rateHz) : QJsonValue()},
        {QStringLiteral("start"), Hex(test.run.startCommand)},
        {QStringLiteral("words"), words},
    };
}

// The bracket never ends before it starts: an event at sample 5120 whose sampleLast was left at 0
// is written with sampleLast 5120.
QJsonObject EventJson(const StreamEvent &e) {
    return QJsonObject{
        {QStringLiteral("sample"), static_cast<double>(e.sample)},
        {QStringLiteral("sampleLast"), static_cast<double>(std::max(e.sample, e.sampleLast))},
        {QStringLiteral("row"), e.row},
        {QStringLiteral("name"), e.name},
        {QStringLiteral("oldWord"), HexText(e.oldWord, 8)},
        {QStringLiteral("newWord"), HexText(e.newWord, 8)},
        {QStringLiteral("text"), e.text},
    };
}

} // namespace

QString SidecarPathFor(const QString &recordingPath) {
    return recordingPath + QStringLiteral(".json");
}

QJsonObject SidecarJson(const RecordingSummary &summary) {
    // Board, device and format hold for the whole recording; rate and start are those of
    // the last Test seen, which for a recording started before any Test is the first.
    const RunInfo run = summary.tests.empty() ? RunInfo{} : summary.tests.back().run;
    QJsonArray tests;
    for (const RecordedTest &test : summary.tests)
        tests.append(TestJson(test));
    QJsonArray events;
    for (const StreamEvent &e : summary.events)
        events.append(EventJson(e));
    // A recording with no elapsed time gets 0 here, as a division by zero gives no number JSON can
    // hold. Otherwise 96000 samples in 2 seconds give 48000.
    const double perSecond = summary.elapsedSeconds > 0
                                 ? static_cast<double>(summary.samplesRead) / summary.elapsedSeconds
                                 : 0.0;
    return QJsonObject{
        {QStringLiteral("format"), QLatin1String(SidecarFormatName)},
        {QStringLiteral("version"), SidecarFormatVersion},
        {QStringLiteral("file"), QFileInfo(summary.path).fileName()},
        {QStringLiteral("fileType"), RecordFileTypeKey(summary.type)},
        {QStringLiteral("board"), run.boardText},
        {QStringLiteral("device"), static_cast<double>(run.device)},
        {QStringLiteral("deviceId"), Hex(run.deviceId)},
        {QStringLiteral("rate"), run.rateHz ? QJsonValue(*run.rateHz) : QJsonValue()},
        {QStringLiteral("start"), Hex(run.startCommand)},
        {QStringLiteral("sampleFormat"), SampleFormatKey(run.format)},
        {QStringLiteral("sampleFormatName"), SampleFormatName(run.format)},
        {QStringLiteral("started"), Utc(summary.startedUtc)},
        {QStringLiteral("stopped"),
         summary.stoppedUtc ? QJsonValue(Utc(*summary.stoppedUtc)) : QJsonValue()},
        {QStringLiteral("elapsedSeconds"), summary.elapsedSeconds},
        {QStringLiteral("samplesWritten"), static_cast<double>(summary.samplesWritten)},
        {QStringLiteral("samplesRead"), static_cast<double>(summary.samplesRead)},
        {QStringLiteral("samplesReadPerSecond"), perSecond},
        {QStringLiteral("bytes"), static_cast<double>(summary.bytes)},
        {QStringLiteral("endReason"), summary.endReason},
        {QStringLiteral("tests"), tests},
        {QStringLiteral("events"), events},
        {QStringLiteral("parameters"), ParamSetJson(summary.parameters, summary.startedUtc)},
    };
}

namespace {

// Over the reserved bytes of an earlier sidecar, without asking the disk for more: the
// file keeps its length, the rest stays blank.
bool WriteInPlace(const QString &path, QByteArray bytes) {
    QFile file(path);
    // The existence check comes first because opening for ReadWrite would create a missing file. A
    // file shorter than the new text is refused, as growing it would need the space the disk has
    // just denied.
    if (!file.exists() || file.size() < bytes.size() || !file.open(QIODevice::ReadWrite))
        return false;
    // The blanks cover the tail of the old text, which would otherwise follow the new JSON and
    // make it unreadable: 700 new bytes in a file of 1000 get 300 blanks.
    bytes.append(QByteArray(file.size() - bytes.size(), ' '));
    // flush() only hands the bytes to the system; fsync() waits for the disk, so a late write
    // error still counts as a failure.
    return file.write(bytes) == bytes.size() && file.flush() && ::fsync(file.handle()) == 0;
}

} // namespace

Outcome WriteSidecar(const RecordingSummary &summary, bool reserve) {
    const QString path = SidecarPathFor(summary.path);
    QByteArray bytes = QJsonDocument(SidecarJson(summary)).toJson(QJsonDocument::Indented);
    // Doubles the length: 3000 bytes of JSON make a file of 6000.
    if (reserve)
        bytes.append(QByteArray(bytes.size(), ' '));
    QSaveFile file(path);
    // Unbuffered: Qt 6.4's commit() reports success when the flush of a buffered file
    // fails for a full disk, and leaves an empty file in place of the old one.
    QString reason;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        reason = file.errorString();
    } else if (file.write(bytes) != bytes.size()) {
        // The reason is read before cancelWriting(), which discards the new file and leaves the
        // earlier sidecar as it was.
        reason = file.errorString();
        file.cancelWriting();
    } else if (!file.commit()) {
        reason = file.errorString();
    }
    // A reserving write never goes in place, since its purpose is to claim new room. If the
    // fallback fails too, the caller gets the reason of the first attempt.
    if (reason.isEmpty() || (!reserve && WriteInPlace(path, bytes)))
        return Done{};
    return Problem{reason};
}

} // namespace tornavex
