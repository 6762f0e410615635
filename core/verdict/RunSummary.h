// A board's run in numbers: per channel the samples, mean, min, max, peak-peak, RMS and
// frequency (the scope's measurements, in codes), fed as a sink of the board's stream, from
// its sample `from` on.
// Unlike the scope it keeps no history: the figures run over every sample as it comes, and
// the oscillation is found in the newest KeptWords samples by the one frequency rule.
#pragma once

#include "analysis/Measurements.h"
#include "stream/SampleFormat.h"
#include "stream/SampleStream.h"

#include <array>
#include <optional>
#include <vector>

namespace tornavex {

// 4 MiB of words per board, so sixteen boards stay small.
inline constexpr size_t KeptWords = size_t(1) << 20;

class RunSummary : public SampleSink {
public:
    RunSummary(SampleFormat format, std::optional<double> rateHz, uint64_t from = 0);

    void Consume(uint64_t first, std::span<const uint32_t> words) override;

    uint64_t Samples() const { return samples_; }
    std::vector<Measurement> Channels() const;

private:
    SampleFormat format_;
    std::optional<double> rateHz_;
    uint64_t from_;
    uint64_t samples_ = 0;  // read
    uint64_t measured_ = 0; // from from_ on
    // Running figures per channel (Welford's mean and squared deviations).
    struct Moments {
        uint64_t n = 0;
        double mean = 0;
        double m2 = 0;
        double min = 0;
        double max = 0;
        void Add(double x);
    };
    std::array<Moments, 2> moments_;
    std::optional<Oscillation> KeptOscillation(int channel) const;
    std::vector<uint32_t> kept_;
};

} // namespace tornavex
