/*
 * Checks a sidecar's JSON and copies it into a RecordingInfo. ReadSidecarFacts first settles that
 * the sidecar has the known format and version and fits the recording's type, then takes the run's
 * facts and the sample count, and last hands the Tests and the live writes to their own readers.
 * The first Problem ends the reading and is returned with the sidecar's path in its text. Defaults
 * such as NAN and -1 stand for missing numbers, so that the range checks reject them where the
 * value is required.
 */
#include "recording/SidecarFacts.h"

#include "recording/RecordingSidecar.h"

#include <QJsonArray>

#include <cmath>

namespace tornavex {

namespace {

// Indices are doubles in JSON; past this they are no longer whole.
constexpr double MaxIndex = 9e15;

// Only a JSON string counts: "10" gives 16, while the number 10 gives nothing, as does text that
// is not hexadecimal or exceeds 32 bits.
std::optional<uint32_t> HexWord(const QJsonValue &v) {
    bool ok = false;
    const uint32_t word = v.toString().toUInt(&ok, 16);
    return v.isString() && ok ? std::optional<uint32_t>(word) : std::nullopt;
}

Outcome ReadTests(const QJsonArray &tests, RecordingInfo &info) {
    for (const QJsonValue &v : tests) {
        const QJsonObject t = v.toObject();
        const double at = t.value(QLatin1String("testSample")).toDouble(NAN);
        // Written as a negated comparison so that the NAN of a missing testSample fails too.
        // Negative positions pass, and the check comes before the cast because converting an
        // out-of-range double to an integer is undefined.
        if (!(std::abs(at) <= MaxIndex))
            return Problem{QStringLiteral("%1: a Test gives no testSample").arg(info.sidecarPath)};
        SidecarTest test;
        test.testSample = int64_t(at);
        const QJsonArray words = t.value(QLatin1String("words")).toArray();
        // An array of another length, or none, leaves test.words unset without an error. Once the
        // length fits, a single unreadable word fails the whole sidecar.
        if (words.size() == RegCount) {
            ParamWords sent{};
            for (int r = 0; r < RegCount; ++r) {
                const auto w = HexWord(words[r]);
                if (!w)
                    return Problem{QStringLiteral("%1: a Test's words are not 56 hexadecimal words")
                                       .arg(info.sidecarPath)};
                sent[size_t(r)] = *w;
            }
            test.words = sent;
        }
        info.tests.push_back(test);
    }
    return Done{};
}

Outcome ReadWrites(const QJsonArray &events, RecordingInfo &info) {
    for (const QJsonValue &v : events) {
        const QJsonObject e = v.toObject();
        const double sample = e.value(QLatin1String("sample")).toDouble(-1);
        // Falls back to sample itself, so an event without sampleLast passes the order check
        // below.
        const double sampleLast = e.value(QLatin1String("sampleLast")).toDouble(sample);
        const int row = e.value(QLatin1String("row")).toInt(-1);
        const auto oldWord = HexWord(e.value(QLatin1String("oldWord")));
        const auto newWord = HexWord(e.value(QLatin1String("newWord")));
        if (!(sample >= 0) || !(sample <= MaxIndex) || row < 0 || row >= RegCount || !oldWord ||
            !newWord)
            return Problem{QStringLiteral("%1: an event is not {sample, row, oldWord, newWord}")
                               .arg(info.sidecarPath)};
        if (!(sampleLast >= sample) || !(sampleLast <= MaxIndex))
            return Problem{QStringLiteral("%1: an event's sampleLast %2 lies before its sample %3")
                               .arg(info.sidecarPath)
                               .arg(sampleLast)
                               .arg(sample)};
        SidecarWrite w;
        w.sample = uint64_t(sample);
        // Without the bracket only the next sample to be read when the write went out is
        // known: the board may have taken it a sample either side.
        const bool bracketed = e.contains(QLatin1String("sampleLast"));
        // Sample 5 with sampleLast 8 gives 5 to 8; without it, 4 to 6. At sample 0 the lower end
        // stays 0, since the unsigned subtraction would wrap.
        w.first = bracketed ? w.sample : (w.sample > 0 ? w.sample - 1 : 0);
        w.last = bracketed ? uint64_t(sampleLast) : w.sample + 1;
        w.row = row;
        w.oldWord = *oldWord;
        w.newWord = *newWord;
        w.text = e.value(QLatin1String("text")).toString();
        info.writes.push_back(w);
    }
    return Done{};
}

} // namespace

// The caller must have set info.type, info.path and info.sidecarPath. Fields are filled as they
// are read and the Tests and writes are appended, so a Problem can leave info partly filled.
Outcome ReadSidecarFacts(const QJsonObject &side, RecordingInfo &info) {
    const QString &at = info.sidecarPath;
    if (side.value(QLatin1String("format")).toString() != QLatin1String(SidecarFormatName) ||
        side.value(QLatin1String("version")).toInt() != SidecarFormatVersion)
        return Problem{QStringLiteral("%1 is not a recording's sidecar").arg(at)};
    const QString type = side.value(QLatin1String("fileType")).toString();
    if (type != RecordFileTypeKey(info.type))
        return Problem{QStringLiteral("%1 says the recording is %2, but %3 is %4")
                           .arg(at, type, info.path, RecordFileTypeKey(info.type))};
    // A recording begun before any Test has no rate.
    const double rate = side.value(QLatin1String("rate")).toDouble(NAN);
    // A missing, zero, negative or infinite rate is no error here: info.rateHz just keeps what it
    // had.
    if (rate > 0 && std::isfinite(rate))
        info.rateHz = rate;
    const QJsonValue format = side.value(QLatin1String("sampleFormat"));
    // Only an absent key is let through, leaving the format and channels as they were; a key whose
    // text is not recognised is a Problem.
    if (!format.isUndefined()) {
        info.format = SampleFormatFromText(format.toString());
        if (!info.format)
            return Problem{QStringLiteral("%1 names no sample format it knows: \"%2\"")
                               .arg(at, format.toString())};
        info.channels = ChannelCount(*info.format);
        info.run.format = *info.format;
    }
    // Copied only after the rate above is settled, so that run and info agree.
    info.run.rateHz = info.rateHz;
    info.run.boardText = side.value(QLatin1String("board")).toString();
    info.run.device = int64_t(side.value(QLatin1String("device")).toDouble(-1));
    info.run.deviceId = HexWord(side.value(QLatin1String("deviceId")));
    info.run.startCommand = HexWord(side.value(QLatin1String("start")));
    const double written = side.value(QLatin1String("samplesWritten")).toDouble(-1);
    // Unlike the rate, the count is required: a missing one reads as -1 and fails here.
    if (!(written >= 0) || !(written <= MaxIndex))
        return Problem{QStringLiteral("%1 gives no count of samples written").arg(at)};
    info.samplesWritten = uint64_t(written);
    if (Outcome tests = ReadTests(side.value(QLatin1String("tests")).toArray(), info); !tests)
        return tests;
    return ReadWrites(side.value(QLatin1String("events")).toArray(), info);
}

} // namespace tornavex
