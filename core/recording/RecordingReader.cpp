/*
 * Reads a recording back as blocks of raw words with their decoded channel codes, the same for CSV
 * and sound files. Open() takes the facts from the sidecar first, if there is one, then opens the
 * file and checks its own header against them, filling in what the sidecar left out. ReadSamples()
 * then goes forward through the file from where Open() stopped, hands each block to the caller's
 * function and at the end compares the count with the sidecar's. The open file and the read
 * position live in Source, which the two calls share.
 */
#include "recording/RecordingReader.h"

#include "params/JsonFile.h"
#include "recording/RecordingSidecar.h"
#include "recording/RegularFile.h"
#include "recording/SidecarFacts.h"

#include <QFile>
#include <QFileInfo>

#include <sndfile.h>

#include <cmath>
#include <vector>

#include <unistd.h>

namespace tornavex {

namespace {

// A sidecar of ten thousand events is about 2 MiB.
constexpr qint64 MaxSidecarBytes = qint64(64) << 20;
// Samples handed over at a time; for two channels a sample is one frame, still a single 32-bit
// word.
constexpr size_t Block = 65536;
// The recorder's rows are under 128 bytes; a longer line is no sample row.
constexpr qint64 MaxLineBytes = 4096;

} // namespace

struct RecordingReader::Source {
    // A CSV: its file, the line number read last, and the first sample row once the header
    // lines before it have been read.
    QFile csv;
    qint64 line = 0;
    QByteArray pending;
    // A sound file.
    SNDFILE *sound = nullptr;
    // Also runs when Open() gives up halfway, so a sound file that was opened before a check
    // failed is closed too.
    ~Source() {
        if (sound)
            sf_close(sound);
    }
};

// Source is complete only in this file, so the members that create, move or destroy it are defined
// here.
RecordingReader::RecordingReader() : source_(std::make_unique<Source>()) {}
RecordingReader::RecordingReader(RecordingReader &&) noexcept = default;
RecordingReader &RecordingReader::operator=(RecordingReader &&) noexcept = default;
RecordingReader::~RecordingReader() = default;

namespace {

// A comment line of a CSV: the rate and the sample format its header gives, each checked
// against the sidecar's and otherwise taken as the recording's.
Outcome CsvComment(const QByteArray &line, RecordingInfo &info) {
    const QString &path = info.path;
    if (line.startsWith("# rate_hz:")) {
        const QByteArray text = line.mid(10).trimmed();
        // A run without a known rate writes the line with nothing after the colon; that is no
        // error and leaves the rate as it was.
        if (text.isEmpty())
            return Done{};
        bool ok = false;
        const double rate = text.toDouble(&ok);
        // Written as !(rate > 0) so that NaN is refused along with zero and negative numbers.
        if (!ok || !(rate > 0) || !std::isfinite(rate))
            return Problem{QStringLiteral("%1: its \"# rate_hz\" line gives no rate: \"%2\"")
                               .arg(path, QString::fromLatin1(text))};
        if (info.rateHz && *info.rateHz != rate)
            return Problem{QStringLiteral("%1 was recorded at %2 Hz, its sidecar %3 says %4 Hz")
                               .arg(path, QString::fromLatin1(text), info.sidecarPath)
                               .arg(*info.rateHz, 0, 'g', 17)};
        info.rateHz = rate;
    } else if (line.startsWith("# sample_format:")) {
        // The line reads "key (name)" after the colon; only the key, up to the first space, is
        // looked up.
        const QByteArray key = line.mid(16).trimmed().split(' ').value(0);
        const auto format = SampleFormatFromText(QString::fromLatin1(key));
        if (!format)
            return Problem{
                QStringLiteral("%1: its \"# sample_format\" line names no known format").arg(path)};
        if (info.format && *info.format != *format)
            return Problem{QStringLiteral("%1 holds %2 samples, its sidecar %3 says %4")
                               .arg(path, SampleFormatKey(*format), info.sidecarPath,
                                    SampleFormatKey(*info.format))};
        info.format = format;
        info.channels = ChannelCount(*format);
    }
    return Done{};
}

// Opens a CSV on fd and reads its header row and the comment lines up to the first sample.
Outcome OpenCsv(int fd, QFile &file, qint64 &lineNo, QByteArray &pending, RecordingInfo &info) {
    // QFile takes over the descriptor only when open() succeeds, so on failure it has to be closed
    // by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return Problem{QStringLiteral("%1 cannot be read: %2").arg(info.path, file.errorString())};
    }
    const QByteArray header = file.readLine(MaxLineBytes);
    lineNo = 1;
    if (!header.startsWith("sample,"))
        return Problem{QStringLiteral("%1: it is not a recording's CSV (no \"sample,\" header)")
                           .arg(info.path)};
    while (!file.atEnd()) {
        QByteArray line = file.readLine(MaxLineBytes).trimmed();
        ++lineNo;
        if (line.isEmpty())
            continue;
        if (!line.startsWith('#')) {
            // This row has already been taken from the file, so it is kept for ReadSamples() to
            // start with. With no samples pending stays empty.
            pending = line;
            break;
        }
        if (Outcome comment = CsvComment(line, info); !comment)
            return comment;
    }
    // An empty line from readLine() may also mean a failed read, so the error state is asked
    // separately.
    if (file.error() != QFileDevice::NoError)
        return Problem{QStringLiteral("%1 cannot be read: %2").arg(info.path, file.errorString())};
    return Done{};
}

// Opens a WAV or FLAC on fd. The file's layout tells its sample format: the recorder
// writes two signed channels as 16-bit frames, the other formats as 32-bit ones.
Outcome OpenSound(int fd, SNDFILE *&sound, RecordingInfo &info) {
    SF_INFO sf{};
    // SF_TRUE gives the descriptor to libsndfile, so that sf_close() in ~Source closes it as well.
    sound = sf_open_fd(fd, SFM_READ, &sf, SF_TRUE);
    if (!sound)
        return Problem{QStringLiteral("%1 cannot be read: %2")
                           .arg(info.path, QString::fromUtf8(sf_strerror(nullptr)))};
    if (sf.channels < 1 || sf.channels > 2)
        return Problem{
            QStringLiteral("%1 has %2 channels, not 1 or 2").arg(info.path).arg(sf.channels)};
    const bool shorts = (sf.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
    const SampleFormat format = sf.channels == 1 ? SampleFormat::Unsigned32
                                : shorts         ? SampleFormat::Signed16x2
                                                 : SampleFormat::Unsigned16x2;
    if (info.format && *info.format != format)
        return Problem{QStringLiteral("%1 holds %2 samples, its sidecar %3 says %4")
                           .arg(info.path, SampleFormatKey(format), info.sidecarPath,
                                SampleFormatKey(*info.format))};
    // A sound file holds a whole number of hertz, so the sidecar's rate is rounded before
    // comparing: 1000.4 matches 1000. The finer value then stays in info, as the file's rate is
    // taken only when there is no other.
    if (info.rateHz && sf.samplerate != int(std::lround(*info.rateHz)))
        return Problem{QStringLiteral("%1 was recorded at %2 Hz, its sidecar %3 says %4 Hz")
                           .arg(info.path)
                           .arg(sf.samplerate)
                           .arg(info.sidecarPath)
                           .arg(*info.rateHz, 0, 'g', 17)};
    info.format = format;
    info.channels = sf.channels;
    if (!info.rateHz)
        info.rateHz = double(sf.samplerate);
    return Done{};
}

// One CSV sample row into word and codes; ch2 is empty for one channel.
Outcome CsvRow(const QByteArray &line, qint64 lineNo, uint64_t due, const RecordingInfo &info,
               uint32_t &word, ChannelCodes &codes, bool &oneChannel) {
    // The cells are sample, time, word, ch1 and ch2; the time is not read. value() gives an empty
    // cell where one is missing, so a short row fails the check below instead of reading past the
    // list.
    const QList<QByteArray> cells = line.split(',');
    bool okSample = false, okWord = false;
    const uint64_t sample = cells.value(0).toULongLong(&okSample);
    word = cells.value(2).toUInt(&okWord, 16);
    if (cells.size() < 5 || !okSample || !okWord)
        return Problem{
            QStringLiteral("%1, line %2, is not a sample row").arg(info.path).arg(lineNo)};
    // Rows have to count up from 0 without a gap, so a lost, doubled or swapped row is found at
    // its line.
    if (sample != due)
        return Problem{QStringLiteral("%1, line %2, holds sample %3 where %4 was due")
                           .arg(info.path)
                           .arg(lineNo)
                           .arg(sample)
                           .arg(due)};
    // A one-channel row still ends in a comma, as in "0,0,0000002A,42,", which splits into five
    // cells with the last one empty.
    oneChannel = cells[4].isEmpty();
    int64_t *channel[2] = {&codes.ch1, &codes.ch2};
    codes.ch2 = 0;
    // The codes are taken as the file has them, not decoded from the word, so they can be read
    // without knowing the format.
    for (int c = 0; c < (oneChannel ? 1 : 2); ++c) {
        bool ok = false;
        *channel[c] = cells[3 + c].toLongLong(&ok);
        if (!ok)
            return Problem{
                QStringLiteral("%1, line %2, sample %3: ch%4 \"%5\" is not a whole number")
                    .arg(info.path)
                    .arg(lineNo)
                    .arg(sample)
                    .arg(c + 1)
                    .arg(QString::fromUtf8(cells[3 + c]))};
    }
    return Done{};
}

} // namespace

Result<RecordingReader> RecordingReader::Open(const QString &path, SidecarNeed need) {
    RecordingReader reader;
    RecordingInfo &info = reader.info_;
    info.path = path;
    const auto type = RecordFileTypeOf(path);
    if (!type)
        return Problem{QStringLiteral("%1 does not end in .csv, .wav or .flac").arg(path)};
    info.type = *type;
    const QString sidecarPath = SidecarPathFor(path);
    const QFileInfo sidecarFile(sidecarPath);
    // exists() is false for a link whose target is gone; isSymLink() has such a sidecar reported
    // as unreadable instead of passed over as absent.
    if (need == SidecarNeed::Required || sidecarFile.exists() || sidecarFile.isSymLink()) {
        info.sidecarPath = sidecarPath;
        const Result<QJsonObject> load = ReadJsonObjectFile(sidecarPath, MaxSidecarBytes);
        if (!load)
            return Problem{QStringLiteral("%1: %2").arg(sidecarPath, load.Why())};
        // Read before the recording is opened, as OpenCsv() and OpenSound() compare their findings
        // with what this puts in info.
        if (Outcome facts = ReadSidecarFacts(*load, info); !facts)
            return Problem{facts.Why()};
    }
    // Checked before it is read: a FIFO would block open() until a writer came.
    const Result<int> fd = OpenRegularFile(path);
    if (!fd)
        return Problem{QStringLiteral("%1: %2").arg(path, fd.Why())};
    Source &s = *reader.source_;
    const Outcome opened = info.type == RecordFileType::Csv
                               ? OpenCsv(*fd, s.csv, s.line, s.pending, info)
                               : OpenSound(*fd, s.sound, info);
    if (!opened)
        return Problem{opened.Why()};
    return reader;
}

// Goes through the file once and does not rewind, so call it once per reader. Blocks are handed on
// as they are read: an error may come after take has already had samples.
Result<uint64_t> RecordingReader::ReadSamples(const TakeRecordingBlock &take) {
    Source &s = *source_;
    std::vector<uint32_t> words(Block);
    std::vector<ChannelCodes> codes(Block);
    uint64_t count = 0;
    size_t n = 0;
    // count is the number of samples handed over and n the number waiting, so a block starts at
    // index count. The spans point into buffers that the next block overwrites; take has to copy
    // what it wants to keep.
    const auto flush = [&] {
        if (n > 0)
            take({count, std::span(words).first(n), std::span(codes).first(n)});
        count += n;
        n = 0;
    };
    if (info_.type == RecordFileType::Csv) {
        bool oneChannel = false;
        // Starts with the row Open() read ahead, and s.line is still that row's number.
        QByteArray line = s.pending;
        for (;;) {
            // Comment lines also stand between rows, where a Test was noted during the recording.
            // They take no sample index, but a rate or format line among them is checked like one
            // in the header.
            if (!line.isEmpty() && line.startsWith('#')) {
                if (Outcome comment = CsvComment(line, info_); !comment)
                    return Problem{comment.Why()};
            } else if (!line.isEmpty()) {
                // The index due is count + n: after one full block and 10 more rows that is 65546.
                if (Outcome row =
                        CsvRow(line, s.line, count + n, info_, words[n], codes[n], oneChannel);
                    !row)
                    return Problem{row.Why()};
                if (++n == Block)
                    flush();
            }
            if (s.csv.atEnd())
                break;
            line = s.csv.readLine(MaxLineBytes).trimmed();
            ++s.line;
        }
        if (s.csv.error() != QFileDevice::NoError)
            return Problem{
                QStringLiteral("%1 cannot be read: %2").arg(info_.path, s.csv.errorString())};
        // With no format from the sidecar or the header, the last row's empty or filled ch2 cell
        // tells the number of channels. Without rows there is nothing to go by and channels stays
        // as it was.
        if (!info_.format && count + n > 0)
            info_.channels = oneChannel ? 1 : 2;
        flush();
    } else {
        // OpenSound() has set the format on each path that succeeds, so it is there to read.
        const SampleFormat format = *info_.format;
        const int channels = info_.channels;
        // Frames come interleaved, ch1 before ch2, so a block needs one element per channel and
        // frame.
        std::vector<short> shorts(size_t(channels) * Block);
        std::vector<int> ints(size_t(channels) * Block);
        for (;;) {
            const bool signed16 = format == SampleFormat::Signed16x2;
            const sf_count_t got = signed16 ? sf_readf_short(s.sound, shorts.data(), Block)
                                            : sf_readf_int(s.sound, ints.data(), Block);
            if (got <= 0)
                break;
            for (size_t i = 0; i < size_t(got); ++i) {
                // Packs a frame back into the recorded word, ch1 in the upper half. Going through
                // uint16_t drops the sign bits, which would otherwise spill into the upper half:
                // shorts 1 and -1 give 0x0001FFFF, ints 40000 and 1 give 0x9C400001. A single
                // channel keeps all its 32 bits.
                if (signed16)
                    words[i] =
                        uint32_t(uint16_t(shorts[2 * i])) << 16 | uint16_t(shorts[2 * i + 1]);
                else if (channels == 2)
                    words[i] = uint32_t(uint16_t(ints[2 * i])) << 16 | uint16_t(ints[2 * i + 1]);
                else
                    words[i] = uint32_t(ints[i]);
                // A sound file has no separate codes, so they are decoded from the word, as
                // CsvSampleWriter does for its rows.
                codes[i] = Decode(format, words[i]);
            }
            n = size_t(got);
            flush();
        }
    }
    // Finds a file that was cut short or added to, provided the sidecar gives a count; without one
    // whatever was read is accepted.
    if (info_.samplesWritten && count != *info_.samplesWritten)
        return Problem{QStringLiteral("%1 holds %2 samples, its sidecar says %3")
                           .arg(info_.path)
                           .arg(count)
                           .arg(*info_.samplesWritten)};
    return count;
}

} // namespace tornavex
