/*
 * Measures a span of one channel's history in the unit a ChannelScale gives. Extent and moments
 * come from the history's own summaries in codes and are scaled afterwards; only the search for an
 * oscillation walks the single codes, and it is skipped without a usable rate or any spread.
 */
#include "analysis/Measurements.h"

#include <bit>
#include <cmath>
#include <vector>

namespace tornavex {

namespace {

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
    // Written as negated comparisons so that a NaN rate is refused too.
    if (!run.rateHz || !(*run.rateHz >= 1.0) || !(*run.rateHz <= 10e6))
        return std::nullopt;
    return run.rateHz;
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
    // A negative gain swaps the ends: codes -10 to 20 at gain -2 and offset 0 scale to 20 and -40.
    m.min = std::min(a, b);
    m.max = std::max(a, b);
    m.peakToPeak = m.max - m.min;
    m.mean = scale(moments.mean);
    const double rmsCodes = std::sqrt(moments.variance);
    // The offset shifts every value alike, so only the gain's size acts on the spread.
    m.rms = std::abs(scale.gain) * rmsCodes;

    const auto rate = KnownRate(history.Run());
    if (!rate || rmsCodes <= 0)
        return m;
    // Clipped before the limit is applied, so maxScan counts samples that are kept: 1000 to 5000
    // with a limit of 500 scans 4500 to 5000.
    to = std::min(to, history.End());
    from = std::max(from, history.Begin());
    if (to - from > maxScan)
        from = to - maxScan;
    std::vector<double> codes;
    codes.reserve(to - from);
    history.ForEachCode(channel, from, to,
                        [&](int64_t code) { codes.push_back(static_cast<double>(code)); });
    if (const auto o = FindOscillation(codes); o && std::isfinite(o->Hz(*rate))) {
        m.frequencyHz = o->Hz(*rate);
        m.periods = o->periods;
        m.oscillationPeakToPeak = std::abs(scale.gain) * o->PeakToPeak();
    }
    return m;
}

} // namespace tornavex
