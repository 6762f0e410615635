/*
 * Turns sample words into CSV rows in a buffer of 1 MiB and hands the buffer to a RecordOutput.
 * Begin() writes the header lines and has to come before Write(), since it sets the format the
 * rows are decoded with; Finish() comes last and closes the output. Header lines and notes are
 * flushed apart from sample rows, so that a failed flush can work out how many rows reached the
 * file.
 */
#include "recording/CsvSampleWriter.h"

#include "params/NumberRules.h"
#include "recording/ConsecutiveSampleText.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tornavex {

namespace {

// Big enough that a tick at 500 kHz is a few system calls.
constexpr size_t BufferBytes = 1 << 20;
// The longest row: 20-digit index, a double, 8 hex digits, two 11-character channels.
constexpr size_t MaxRowBytes = 128;

constexpr char HexDigits[] = "0123456789ABCDEF";

// Writes the highest four bits first and keeps leading zeros, so 0x2A becomes 0000002A. No
// terminator is added; the return value is where the next character goes.
char *Hex8(char *p, uint32_t word) {
    for (int shift = 28; shift >= 0; shift -= 4)
        *p++ = HexDigits[(word >> shift) & 0xF];
    return p;
}

} // namespace

CsvSampleWriter::CsvSampleWriter(RecordOutput &out, const std::atomic<bool> &stopping)
    : out_(out), stopping_(stopping), buffer_(BufferBytes) {}

void CsvSampleWriter::Append(const QString &line) {
    const QByteArray bytes = line.toUtf8();
    const size_t needed = size_t(bytes.size()) + 1;
    if (buffer_.size() - used_ < needed)
        buffer_.resize(used_ + needed);
    std::copy(bytes.begin(), bytes.end(), buffer_.begin() + ptrdiff_t(used_));
    buffer_[used_ + needed - 1] = '\n';
    used_ += needed;
}

void CsvSampleWriter::Begin(const RunInfo &run, const QDateTime &startedUtc) {
    format_ = run.format;
    // Without a finite rate above zero rateHz_ stays unset and the rows' time column is empty.
    if (run.rateHz && std::isfinite(*run.rateHz) && *run.rateHz > 0)
        rateHz_ = run.rateHz;
    // The header row comes first so that numpy.loadtxt(skiprows=1) skips it: numpy counts
    // comment lines among the skipped rows, pandas and numpy both skip "#" lines anywhere.
    Append(QStringLiteral("sample,time_s,word,ch1,ch2"));
    Append(QStringLiteral("# %1 %2").arg(QLatin1String(CsvFormatName)).arg(CsvFormatVersion));
    Append(QStringLiteral("# board: %1").arg(run.boardText));
    Append(QStringLiteral("# device_id: %1")
               .arg(run.deviceId ? QStringLiteral("0x") + HexText(*run.deviceId, 8) : QString()));
    // 17 significant digits give the same double back when read, which RecordingReader's exact
    // comparison with the sidecar relies on.
    Append(QStringLiteral("# rate_hz: %1")
               .arg(run.rateHz ? QString::number(*run.rateHz, 'g', 17) : QString()));
    Append(QStringLiteral("# start_command: %1")
               .arg(run.startCommand ? QStringLiteral("0x") + HexText(*run.startCommand, 8)
                                     : QString()));
    Append(QStringLiteral("# sample_format: %1 (%2)")
               .arg(SampleFormatKey(run.format), SampleFormatName(run.format)));
    Append(QStringLiteral("# started_utc: %1").arg(startedUtc.toString(Qt::ISODateWithMs)));
    Flush();
}

void CsvSampleWriter::SetRate(double rateHz) {
    if (std::isfinite(rateHz) && rateHz > 0)
        rateHz_ = rateHz;
}

void CsvSampleWriter::Note(const QString &text) {
    // Waiting rows go out first: the note keeps its place among them, and bufferRows_ stays true
    // for what Flush() sends.
    Flush();
    Append(QStringLiteral("# ") + text);
    Flush();
}

void CsvSampleWriter::Write(uint64_t first, std::span<const uint32_t> words) {
    const bool twoChannels = ChannelCount(format_) == 2;
    ConsecutiveSampleText indexAndTime(rateHz_.value_or(0));
    size_t i = 0;
    while (i < words.size()) {
        // Rows are formatted straight into the buffer's spare room, a slice at a time.
        const size_t room = (buffer_.size() - used_) / MaxRowBytes;
        // FlushIfFull() leaves room for at least 64 rows after each slice, so rows is never 0 here
        // and the loop moves on. An empty buffer takes 1048576 / 128 = 8192 rows at once.
        const size_t rows = std::min(room, words.size() - i);
        char *p = buffer_.data() + used_;
        char *const end = p + rows * MaxRowBytes;
        for (size_t k = 0; k < rows; ++k, ++i) {
            const uint32_t word = words[i];
            p = indexAndTime.Write(p, end, first + i);
            *p++ = ',';
            p = Hex8(p, word);
            *p++ = ',';
            const ChannelCodes codes = Decode(format_, word);
            p = std::to_chars(p, end, codes.ch1).ptr;
            *p++ = ',';
            if (twoChannels)
                p = std::to_chars(p, end, codes.ch2).ptr;
            *p++ = '\n';
        }
        bufferRows_ += rows;
        used_ = static_cast<size_t>(p - buffer_.data());
        FlushIfFull();
    }
}

void CsvSampleWriter::FlushIfFull() {
    if (buffer_.size() - used_ < MaxRowBytes * 64)
        Flush();
}

void CsvSampleWriter::Flush() {
    if (used_ == 0)
        return;
    const uint64_t before = out_.Written();
    try {
        out_.WriteAll(buffer_.data(), used_, stopping_);
    } catch (const RecordError &) {
        // Cut the file back to the last whole line the system took.
        const auto taken = static_cast<size_t>(out_.Written() - before);
        // The distance from lineEnd to rend() is the length up to and including the last newline:
        // with it at index 279 of 300 bytes taken, 280 are kept; with no newline, 0.
        const auto lineEnd =
            std::find(std::make_reverse_iterator(buffer_.begin() + static_cast<ptrdiff_t>(taken)),
                      buffer_.rend(), '\n');
        const auto kept = static_cast<size_t>(buffer_.rend() - lineEnd);
        out_.Truncate(before + kept);
        // Header lines and notes end in newlines too, but bufferRows_ is 0 for them, so the
        // smaller number counts none of them as samples.
        rows_ += std::min<uint64_t>(
            bufferRows_,
            static_cast<uint64_t>(
                std::count(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(kept), '\n')));
        // Emptied before the error goes on, so that the Finish() Recorder calls afterwards has
        // nothing left to write and just closes.
        used_ = 0;
        bufferRows_ = 0;
        throw;
    }
    rows_ += bufferRows_;
    used_ = 0;
    bufferRows_ = 0;
}

void CsvSampleWriter::Finish() {
    try {
        Flush();
    } catch (const RecordError &) {
        out_.Close();
        throw;
    }
    out_.Close();
}

} // namespace tornavex
