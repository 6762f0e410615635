// The file formats a recording can take, and the writer of each. Writers run on the
// recorder's writer thread and throw RecordError when the output fails.
#pragma once

#include "base/Result.h"
#include "recording/RecordOutput.h"
#include "stream/SampleStream.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace tornavex {

enum class RecordFileType { Csv, Wav, Flac };

// By the name's extension, in any case: .csv, .wav, .flac.
std::optional<RecordFileType> RecordFileTypeOf(const QString &path);
// "csv", "wav", "flac".
QString RecordFileTypeKey(RecordFileType type);

// Whether this run can be recorded in this type of file, or why not.
Outcome CheckRecordable(RecordFileType type, const RunInfo &run, OutputKind output);

// Header lines of a CSV recording and the version of its layout.
inline constexpr char CsvFormatName[] = "tornavex-recording-csv";
inline constexpr int CsvFormatVersion = 1;

class SampleFileWriter {
public:
    virtual ~SampleFileWriter() = default;
    // Writes what comes before the first sample.
    virtual void Begin(const RunInfo &run, const QDateTime &startedUtc) = 0;
    // Samples numbered from first (the recording's own count, continuous).
    virtual void Write(uint64_t first, std::span<const uint32_t> words) = 0;
    // The rate once a Test has set it, for a recording started without one.
    virtual void SetRate(double rateHz) { (void)rateHz; }
    // A line between samples, where the format has room for one (CSV comments).
    virtual void Note(const QString &text) { (void)text; }
    // Hands what is buffered to the system.
    virtual void Flush() = 0;
    // Writes what is left and closes the file at its last complete row or frame, with a
    // valid header; that holds too when it throws RecordError, and after an earlier one.
    virtual void Finish() = 0;
    // Bytes the file holds so far.
    virtual uint64_t Bytes() const = 0;
    // Samples handed to the system as whole rows or frames.
    virtual uint64_t Samples() const = 0;
};

// The writer for a type, writing to out; a pipe is opened by the caller first.
// stopping is set when the owner is waiting for the writer to end.
std::unique_ptr<SampleFileWriter> MakeSampleFileWriter(RecordFileType type, RecordOutput &out,
                                                       const std::atomic<bool> &stopping);

} // namespace tornavex
