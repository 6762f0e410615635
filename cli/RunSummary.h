// A board's run in numbers: per channel the samples, mean, min, max, peak-peak, RMS and
// frequency, plus the samples read per second. Fed as a sink of the board's stream.
#pragma once

#include "SampleFormat.h"
#include "SampleStream.h"

#include <QJsonObject>
#include <QTextStream>

#include <array>
#include <optional>
#include <vector>

namespace tornavex::cli {

struct ChannelSummary {
    uint64_t samples = 0;
    double mean = 0;
    double min = 0;
    double max = 0;
    double peakPeak = 0;
    double rms = 0; // about the mean
    std::optional<double> frequencyHz;
};

class RunSummary : public SampleSink {
public:
    RunSummary(SampleFormat format, std::optional<double> rateHz);

    void Consume(uint64_t first, std::span<const uint32_t> words) override;

    uint64_t Samples() const { return samples_; }
    std::vector<ChannelSummary> Channels() const;

private:
    SampleFormat format_;
    std::optional<double> rateHz_;
    uint64_t samples_ = 0;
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
    std::vector<uint32_t> kept_;
};

} // namespace tornavex::cli
