#include "Measurements.h"

#include <bit>
#include <cmath>

namespace tornavex {

namespace {

// Crossing intervals of one oscillation vary little; noise's vary as much as they last.
constexpr double MaxPeriodSpread = 0.25;

float Single(uint32_t word) {
    return std::bit_cast<float>(word);
}

} // namespace

ChannelScale VoltScale(const RunInfo &run, int channel) {
    const int gainRow = channel == 0 ? 1 : 3;
    auto word = [&](int row) { return run.words ? (*run.words)[row] : DefaultWord(row); };
    const double gain = Single(word(gainRow));
    const double offset = Single(word(gainRow + 1));
    if (!std::isfinite(gain) || !std::isfinite(offset))
        return {};
    return {gain, offset};
}

std::optional<double> KnownRate(const RunInfo &run) {
    if (!run.rateHz || !(*run.rateHz >= 1.0) || !(*run.rateHz <= 10e6))
        return std::nullopt;
    return run.rateHz;
}

CrossingCounter::CrossingCounter(double mean, double hysteresis)
    : low_(mean - hysteresis), high_(mean + hysteresis) {}

void CrossingCounter::Rise() {
    if (rises_ > 0) {
        const double period = static_cast<double>(index_ - lastRise_);
        periodSum_ += period;
        periodSq_ += period * period;
    } else {
        firstRise_ = index_;
    }
    lastRise_ = index_;
    ++rises_;
}

std::optional<double> CrossingCounter::CyclesPerSample() const {
    if (rises_ < 3)
        return std::nullopt;
    const double periods = static_cast<double>(rises_ - 1);
    const double mean = periodSum_ / periods;
    const double spread = std::sqrt(std::max(0.0, periodSq_ / periods - mean * mean));
    if (!(mean > 0) || spread > MaxPeriodSpread * mean)
        return std::nullopt;
    return periods / static_cast<double>(lastRise_ - firstRise_);
}

Measurement Measure(const SampleHistory &history, int channel, uint64_t from, uint64_t to,
                    const ChannelScale &scale, uint64_t maxScan) {
    Measurement m;
    const auto range = history.Range(channel, from, to);
    if (!range)
        return m;
    const SampleHistory::Moments moments = history.MomentsOf(channel, from, to);
    m.count = moments.count;
    const double a = scale(static_cast<double>(range->min));
    const double b = scale(static_cast<double>(range->max));
    m.min = std::min(a, b);
    m.max = std::max(a, b);
    m.peakToPeak = m.max - m.min;
    m.mean = scale(moments.mean);
    const double rmsCodes = std::sqrt(moments.variance);
    m.rms = std::abs(scale.gain) * rmsCodes;

    const auto rate = KnownRate(history.Run());
    if (!rate || rmsCodes <= 0)
        return m;
    // Half the RMS either side of the mean: a sine's crossings stay clean with noise
    // well below its amplitude.
    CrossingCounter crossings(moments.mean, rmsCodes / 2);
    to = std::min(to, history.End());
    from = std::max(from, history.Begin());
    if (to - from > maxScan)
        from = to - maxScan;
    history.ForEachCode(channel, from, to,
                        [&](int64_t code) { crossings.Push(static_cast<double>(code)); });
    if (const auto cycles = crossings.CyclesPerSample()) {
        const double hz = *cycles * *rate;
        if (std::isfinite(hz))
            m.frequencyHz = hz;
    }
    return m;
}

} // namespace tornavex
