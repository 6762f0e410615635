// A recording as WAV or FLAC through libsndfile. The two signed 16-bit channels are two
// 16-bit channels; the unsigned channels and the 32-bit channel are 32-bit integers, WAV
// only. A WAV is written as RF64 with libsndfile's downgrade, so it stays a plain WAV
// unless it grows past 4 GiB.
#pragma once

#include "recording/SampleFileWriter.h"

#include <chrono>
#include <vector>

struct sf_private_tag;

namespace tornavex {

class SoundSampleWriter final : public SampleFileWriter {
public:
    SoundSampleWriter(RecordFileType type, RecordOutput &out);
    ~SoundSampleWriter() override;

    void Begin(const RunInfo &run, const QDateTime &startedUtc) override;
    void Write(uint64_t first, std::span<const uint32_t> words) override;
    void Flush() override;
    void Finish() override;
    uint64_t Bytes() const override { return bytes_; }
    uint64_t Samples() const override { return static_cast<uint64_t>(frames_); }

private:
    [[noreturn]] void Fail(int64_t framesTaken);
    void UpdateBytes();

    RecordFileType type_;
    RecordOutput &out_;
    SampleFormat format_ = SampleFormat::Signed16x2;
    sf_private_tag *file_ = nullptr;
    // Frames the file holds whole.
    int64_t frames_ = 0;
    uint64_t bytes_ = 0;
    std::vector<int16_t> shorts_;
    std::vector<int32_t> ints_;
    std::chrono::steady_clock::time_point headerUpdated_{};
};

// The sample rate a sound file gets: the rate rounded to whole hertz. Throws RecordError
// for a rate under 1 Hz or beyond what the header holds.
int SoundFileRate(double rateHz);

} // namespace tornavex
