/*
 * Reads a recording in two stages: the header from its JSON sidecar, then the samples from the CSV
 * or sound file the header names. The header stage also replays register changes to find the final
 * register words and the sample by which they were in place. The sample stage checks the data
 * against the header and passes 32-bit words to a callback in blocks. Problems come back as text,
 * with an empty string meaning success.
 */
#include "RecordingSamples.h"

#include "JsonFile.h"
#include "RecordingSidecar.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tornavex {

namespace {

// A sidecar of ten thousand events is about 2 MiB.
constexpr qint64 MaxSidecarBytes = qint64(64) << 20;
// The most samples handed over in one call, which keeps memory use independent of the recording's
// length.
constexpr size_t Block = 65536;

// A JSON number is refused even if its digits would read as hexadecimal, since toString gives an
// empty text for it. A value beyond 32 bits fails through ok.
std::optional<uint32_t> HexWord(const QJsonValue &v) {
    bool ok = false;
    const uint32_t word = v.toString().toUInt(&ok, 16);
    return v.isString() && ok ? std::optional<uint32_t>(word) : std::nullopt;
}

// count holds the samples already handed over, while words holds those still waiting. An error
// further down leaves earlier blocks delivered, so the caller must be ready to discard them.
QString ReadCsv(const RecordingHeader &h, const TakeWords &take, uint64_t &count) {
    QFile file(h.path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("%1 cannot be read: %2").arg(h.path, file.errorString());
    // The trailing space makes the comparison end at a whole key, so a longer key that begins with
    // this one does not match.
    const QByteArray format = SampleFormatKey(h.format).toLatin1() + ' ';
    std::vector<uint32_t> words;
    words.reserve(Block);
    count = 0;
    QByteArray line;
    for (qint64 row = 1; !file.atEnd(); ++row) {
        line = file.readLine(4096);
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // The first line is skipped as the heading. Skipped lines still advance row, so error
        // messages give the line number in the file.
        if (row == 1 || line.isEmpty())
            continue;
        if (line.startsWith('#')) {
            if (line.startsWith("# sample_format: ") && !line.mid(17).startsWith(format))
                return QStringLiteral("%1 holds %2 samples, its sidecar says %3")
                    .arg(h.path, QString::fromLatin1(line.mid(17)), SampleFormatKey(h.format));
            continue;
        }
        // A missing cell reads as empty and fails to parse, so a short row is reported instead of
        // read out of range.
        const QList<QByteArray> cells = line.split(',');
        bool okSample = false, okWord = false;
        const uint64_t sample = cells.value(0).toULongLong(&okSample);
        const uint32_t word = cells.value(2).toUInt(&okWord, 16);
        if (cells.size() < 4 || !okSample || !okWord)
            return QStringLiteral("%1, line %2, is not a sample row").arg(h.path).arg(row);
        // Samples must run from 0 without gaps or repeats. With 65536 handed over and 10 waiting,
        // the next must be 65546.
        if (sample != count + words.size())
            return QStringLiteral("%1, line %2, holds sample %3 where %4 was due")
                .arg(h.path)
                .arg(row)
                .arg(sample)
                .arg(count + words.size());
        words.push_back(word);
        if (words.size() == Block) {
            take(count, words);
            count += words.size();
            words.clear();
        }
    }
    if (!words.empty()) {
        take(count, words);
        count += words.size();
    }
    return {};
}

// Rebuilds the same 32-bit words that the CSV route reads as hexadecimal. Channel count and rate
// are checked before decoding, because the channel count decides how each frame is unpacked.
QString ReadSound(const RecordingHeader &h, const TakeWords &take, uint64_t &count) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, int (*)(SNDFILE *)> file(
        sf_open(QFile::encodeName(h.path).constData(), SFM_READ, &info), sf_close);
    if (!file)
        return QStringLiteral("%1 cannot be read: %2")
            .arg(h.path, QString::fromUtf8(sf_strerror(nullptr)));
    const int channels = ChannelCount(h.format);
    if (info.channels != channels)
        return QStringLiteral("%1 holds %2 channels, its sidecar's %3 samples %4")
            .arg(h.path)
            .arg(info.channels)
            .arg(SampleFormatKey(h.format))
            .arg(channels);
    // A sound file stores a whole number of hertz, so the sidecar's rate is rounded before
    // comparing: 48000.4 matches 48000.
    if (info.samplerate != int(std::lround(h.rateHz)))
        return QStringLiteral("%1 was recorded at %2 Hz, its sidecar says %3 Hz")
            .arg(h.path)
            .arg(info.samplerate)
            .arg(h.rateHz);
    // Block counts frames; the input buffers need room for each channel of each frame, while a
    // frame yields one word.
    std::vector<uint32_t> words(Block);
    std::vector<short> shorts(2 * Block);
    std::vector<int> ints(size_t(channels) * Block);
    count = 0;
    for (;;) {
        // Two 16-bit channels are 16-bit frames; the unsigned and one-word formats are
        // stored in 32-bit frames holding the codes or the word as they are.
        const bool signed16 = h.format == SampleFormat::Signed16x2;
        const sf_count_t n = signed16 ? sf_readf_short(file.get(), shorts.data(), Block)
                                      : sf_readf_int(file.get(), ints.data(), Block);
        if (n <= 0)
            break;
        for (size_t i = 0; i < size_t(n); ++i) {
            // The first channel goes in the upper half. Passing through uint16_t stops a negative
            // sample's sign bits from spilling over: -1 and 2 give 0xFFFF0002.
            if (signed16)
                words[i] = uint32_t(uint16_t(shorts[2 * i])) << 16 | uint16_t(shorts[2 * i + 1]);
            else if (channels == 2)
                words[i] = uint32_t(uint16_t(ints[2 * i])) << 16 | uint16_t(ints[2 * i + 1]);
            else
                words[i] = uint32_t(ints[i]);
        }
        // The last read may fill part of the buffer, so just the n fresh words are passed on.
        take(count, std::span(words).first(size_t(n)));
        count += uint64_t(n);
    }
    return {};
}

} // namespace

// Goes from file type to sidecar, then rate, format and count, and last the register history. The
// first check that fails ends the read with its reason and no header, so a half-filled one never
// gets out.
RecordingHeaderRead ReadRecordingHeader(const QString &path) {
    auto fail = [](const QString &why) { return RecordingHeaderRead{std::nullopt, why}; };
    RecordingHeader h;
    h.path = path;
    const auto type = RecordFileTypeOf(path);
    if (!type)
        return fail(QStringLiteral("%1 is not a recording: .csv, .wav or .flac").arg(path));
    h.type = *type;
    const QString sidecarPath = SidecarPathFor(path);
    const JsonLoad load = ReadJsonObjectFile(sidecarPath, MaxSidecarBytes);
    if (!load.object)
        return fail(QStringLiteral("%1: %2").arg(sidecarPath, load.problem));
    const QJsonObject side = *load.object;
    if (side.value("format").toString() != QLatin1String(SidecarFormatName) ||
        side.value("version").toInt() != SidecarFormatVersion)
        return fail(QStringLiteral("%1 is not a recording's sidecar").arg(sidecarPath));
    if (side.value("fileType").toString() != RecordFileTypeKey(h.type))
        return fail(QStringLiteral("%1 says the recording is %2, but %3 is %4")
                        .arg(sidecarPath, side.value("fileType").toString(), path,
                             RecordFileTypeKey(h.type)));
    // A missing or non-numeric rate reads as 0 and is refused by the next test.
    h.rateHz = side.value("rate").toDouble();
    if (!(h.rateHz > 0) || !std::isfinite(h.rateHz))
        return fail(QStringLiteral("%1 gives no rate: the recording began before any Test")
                        .arg(sidecarPath));
    const auto format = SampleFormatFromText(side.value("sampleFormat").toString());
    if (!format)
        return fail(QStringLiteral("%1 names no sample format it knows: \"%2\"")
                        .arg(sidecarPath, side.value("sampleFormat").toString()));
    h.format = *format;
    h.startCommand = HexWord(side.value("start")).value_or(0);
    // The default of -1 makes a missing count fail. The 9e15 limit lies below 2^53, where a double
    // still holds every whole number exactly.
    const double written = side.value("samplesWritten").toDouble(-1);
    if (!(written >= 0) || !(written <= 9e15))
        return fail(QStringLiteral("%1 gives no count of samples written").arg(sidecarPath));
    h.samplesWritten = uint64_t(written);

    // The last Test that sent its words, then every live write after it in order.
    bool tested = false;
    for (const QJsonValue &v : side.value("tests").toArray()) {
        const QJsonObject t = v.toObject();
        const QJsonArray words = t.value("words").toArray();
        const double at = t.value("testSample").toDouble(NAN);
        // Tests with another number of words or no sample are passed over, not treated as errors.
        // Among the rest the latest sample wins, and on a tie the one listed later.
        if (words.size() != RegCount || !std::isfinite(at) || (tested && at < h.changedAt))
            continue;
        for (int r = 0; r < RegCount; ++r) {
            const auto w = HexWord(words[r]);
            if (!w)
                return fail(QStringLiteral("%1: a Test's words are not 56 hexadecimal words")
                                .arg(sidecarPath));
            h.words[size_t(r)] = *w;
        }
        h.changedAt = int64_t(at);
        h.change = QStringLiteral("the Test at sample %1").arg(h.changedAt);
        tested = true;
    }
    if (!tested)
        return fail(QStringLiteral("%1 lists no Test with its words").arg(sidecarPath));
    // A live write is known to lie between two samples, first and last; without sampleLast both
    // are the same.
    struct Write {
        int64_t first, last;
        int row;
        uint32_t word;
        QString text;
    };
    std::vector<Write> writes;
    for (const QJsonValue &v : side.value("events").toArray()) {
        const QJsonObject e = v.toObject();
        const double sample = e.value("sample").toDouble(-1);
        const double last = e.value("sampleLast").toDouble(sample);
        const int row = e.value("row").toInt(-1);
        const auto word = HexWord(e.value("newWord"));
        // Every event is validated, including those before the chosen Test, so one malformed entry
        // rejects the sidecar.
        if (!(sample >= 0) || !(sample <= 9e15) || !(last >= sample) || !(last <= 9e15) ||
            row < 0 || row >= RegCount || !word)
            return fail(
                QStringLiteral("%1: an event is not {sample, row, newWord}").arg(sidecarPath));
        // Earlier writes are left out because the Test's words replace the whole register set. A
        // write at the Test's own sample counts as after it.
        if (int64_t(sample) >= h.changedAt)
            writes.push_back(
                {int64_t(sample), int64_t(last), row, *word, e.value("text").toString()});
    }
    // Writes with the same first sample keep their listed order, so the later one decides the word
    // when both touch one row.
    std::stable_sort(writes.begin(), writes.end(),
                     [](const Write &a, const Write &b) { return a.first < b.first; });
    for (const Write &w : writes) {
        // Brackets can overlap, hence the maximum below: a write spanning 100 to 180 followed by
        // one spanning 120 to 150 leaves changedAt at 180.
        h.words[size_t(w.row)] = w.word;
        // The write may have reached the board as late as its bracket's last sample.
        h.changedAt = std::max(h.changedAt, w.last);
        h.change = QStringLiteral("the live write at sample %1").arg(w.last) +
                   (w.text.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(w.text));
    }
    return {h, {}};
}

// The total is compared after the blocks have gone out, so take sees samples before the recording
// is known to be complete. A caller should rely on them once the returned text is empty.
QString ReadRecordingWords(const RecordingHeader &h, const TakeWords &take) {
    uint64_t count = 0;
    const QString problem =
        h.type == RecordFileType::Csv ? ReadCsv(h, take, count) : ReadSound(h, take, count);
    if (!problem.isEmpty())
        return problem;
    if (count != h.samplesWritten)
        return QStringLiteral("%1 holds %2 samples, its sidecar says %3")
            .arg(h.path)
            .arg(count)
            .arg(h.samplesWritten);
    return {};
}

} // namespace tornavex
