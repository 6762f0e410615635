// A recording as CSV: one header row, "#" comment lines with what produced the run, then
// one row per sample. Numbers are written with std::to_chars, so always in the C locale.
#pragma once

#include "recording/SampleFileWriter.h"

#include <optional>
#include <vector>

namespace tornavex {

class CsvSampleWriter final : public SampleFileWriter {
public:
    CsvSampleWriter(RecordOutput &out, const std::atomic<bool> &stopping);

    void Begin(const RunInfo &run, const QDateTime &startedUtc) override;
    void Write(uint64_t first, std::span<const uint32_t> words) override;
    void SetRate(double rateHz) override;
    void Note(const QString &text) override;
    void Flush() override;
    void Finish() override;
    uint64_t Bytes() const override { return out_.Written(); }
    uint64_t Samples() const override { return rows_; }

private:
    void Append(const QString &line);
    void FlushIfFull();

    RecordOutput &out_;
    const std::atomic<bool> &stopping_;
    SampleFormat format_ = SampleFormat::Signed16x2;
    std::optional<double> rateHz_;
    // Whole rows only, the first used_ bytes; handed to the system when it fills or the
    // queue runs dry. Its size stays, so that rows are never written over zeros first.
    std::vector<char> buffer_;
    size_t used_ = 0;
    // Sample rows in the buffer (a buffer holds rows or other lines, never both) and in
    // the file.
    uint64_t bufferRows_ = 0;
    uint64_t rows_ = 0;
};

} // namespace tornavex
