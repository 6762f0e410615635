/*
 * Reduces edges to figures for a table and curves for a plot. One path takes finished edge results
 * and pools each figure into a mean and spread; the other takes edges one at a time as they
 * arrive, averages their codes into columns, and can be read out at any point. Both update a
 * running mean and squared deviation, so no earlier values need be kept. Edges that did not step
 * leave both untouched.
 */
#include "steps/EdgeSummary.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace tornavex {

namespace {

// Welford's: levels of thousands of codes with a spread of a few keep their digits.
struct Running {
    double mean = 0, m2 = 0;
    int n = 0;
    // The deviation is taken once before and once after the mean moves, so the order matters: 10
    // then 14 gives mean 12, m2 = 4 * 2 = 8 and sd 2.
    void Add(double x) {
        const double d = x - mean;
        mean += d / ++n;
        m2 += d * (x - mean);
    }
    // A missing figure does not raise n, so the figures of one summary can rest on different
    // numbers of edges.
    void Add(const std::optional<double> &x) {
        if (x)
            Add(*x);
    }
    MeanSd Result() const {
        if (n == 0)
            return {};
        return {mean, std::sqrt(m2 / n), n};
    }
};

} // namespace

MeanSd MeanAndSd(std::span<const double> values) {
    Running r;
    for (const double v : values)
        r.Add(v);
    return r.Result();
}

EdgeSummary SummariseEdges(std::span<const EdgeResult> edges) {
    Running from, to, delay, rise, overshoot, settling, final, pRise, pOvershoot, pSettling;
    for (const EdgeResult &e : edges) {
        const EdgeMeasures &m = e.measured;
        if (m.step) {
            from.Add(m.from);
            to.Add(m.to);
            if (m.delaySamples)
                delay.Add(double(*m.delaySamples));
            rise.Add(m.riseS);
            overshoot.Add(m.overshootPct);
            settling.Add(m.settlingS);
            final.Add(m.final);
        }
        // Judged apart from the measured step: an edge can count in either group without the
        // other.
        const EdgeMeasures &p = e.predicted;
        if (e.predictedKnown && p.step) {
            pRise.Add(p.riseS);
            pOvershoot.Add(p.overshootPct);
            pSettling.Add(p.settlingS);
        }
    }
    return {from.Result(),       to.Result(),       delay.Result(), rise.Result(),
            overshoot.Result(),  settling.Result(), final.Result(), pRise.Result(),
            pOvershoot.Result(), pSettling.Result()};
}

// At least one sample and no more columns than samples, so no column is empty by construction. The
// initialisers rely on dwell_ and columns_ being declared before the members sized from them.
OverlayBuilder::OverlayBuilder(uint64_t dwellSamples, double rateHz)
    : dwell_(std::max<uint64_t>(dwellSamples, 1)), rate_(rateHz),
      columns_(int(std::min<uint64_t>(OverlayColumns, dwell_))), mean_(size_t(columns_)),
      m2_(size_t(columns_)), count_(size_t(columns_)) {}

void OverlayBuilder::Add(int edge, bool rising, const EdgeMeasures &m,
                         std::span<const int16_t> after) {
    if (!m.step)
        return;
    OverlayCurve curve{edge, rising, std::vector<float>(size_t(columns_), NAN)};
    // Negative for a falling edge, which therefore also runs from 0 to 1: from 1000 to 200, code
    // 600 gives 0.5.
    const double scale = 1.0 / (m.to - m.from);
    for (int c = 0; c < columns_; ++c) {
        // Integer bounds leave no gap or overlap: 500 samples in 200 columns give [0, 2), then [2,
        // 5).
        const uint64_t begin = dwell_ * uint64_t(c) / uint64_t(columns_);
        const uint64_t end =
            std::min<uint64_t>(dwell_ * uint64_t(c + 1) / uint64_t(columns_), after.size());
        // Later columns start later still, so they keep NaN and their counts stay as they were.
        if (begin >= end)
            break;
        int64_t sum = 0;
        for (uint64_t k = begin; k < end; ++k)
            sum += after[k];
        const double value = (double(sum) / double(end - begin) - m.from) * scale;
        curve.values[size_t(c)] = float(value);
        const size_t i = size_t(c);
        const double d = value - mean_[i];
        mean_[i] += d / ++count_[i];
        m2_[i] += d * (value - mean_[i]);
    }
    curves_.push_back(std::move(curve));
    // Only the drawn curve goes; its values remain in the column statistics.
    if (curves_.size() > size_t(OverlayKeptCurves))
        curves_.pop_front();
}

StepOverlay OverlayBuilder::Overlay() const {
    StepOverlay o;
    o.columnSeconds = double(dwell_) / double(columns_) / rate_;
    o.curves.assign(curves_.begin(), curves_.end());
    o.mean = mean_;
    o.count = count_;
    o.sd.resize(mean_.size());
    for (size_t i = 0; i < mean_.size(); ++i)
        o.sd[i] = count_[i] > 0 ? std::sqrt(m2_[i] / count_[i]) : 0.0;
    return o;
}

} // namespace tornavex
