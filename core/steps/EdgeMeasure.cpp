#include "steps/EdgeMeasure.h"

#include <algorithm>
#include <cmath>

namespace tornavex {

namespace {

// Blocks small enough to stay in registers, whose extremes the compiler takes with packed
// 16-bit min/max: the search only looks at single codes in the block that crosses.
constexpr size_t Block = 64;

struct Extremes {
    int lo, hi;
};

Extremes BlockExtremes(const int16_t *c, size_t n) {
    int16_t lo = c[0], hi = c[0];
    for (size_t k = 1; k < n; ++k) {
        lo = std::min(lo, c[k]);
        hi = std::max(hi, c[k]);
    }
    return {lo, hi};
}

// The first code beyond `level` in the direction of the step (strictly), if any.
std::optional<uint64_t> FirstBeyond(std::span<const int16_t> c, double level, bool rising) {
    for (size_t at = 0; at < c.size(); at += Block) {
        const size_t n = std::min(Block, c.size() - at);
        const Extremes e = BlockExtremes(c.data() + at, n);
        if (rising ? e.hi <= level : e.lo >= level)
            continue;
        for (size_t k = at; k < at + n; ++k)
            if (rising ? c[k] > level : c[k] < level)
                return k;
    }
    return std::nullopt;
}

} // namespace

double TailMean(std::span<const int16_t> codes) {
    if (codes.empty())
        return 0;
    const size_t tail = std::max<size_t>(1, codes.size() / 10);
    int64_t sum = 0;
    for (const int16_t c : codes.last(tail))
        sum += c;
    return double(sum) / double(tail);
}

EdgeMeasures MeasureEdge(std::span<const int16_t> before, std::span<const int16_t> after,
                         double rateHz) {
    // Without a level before, the edge starts where its own codes do.
    const double from =
        before.empty() ? (after.empty() ? 0.0 : double(after.front())) : TailMean(before);
    return MeasureEdgeFrom(from, after, rateHz);
}

EdgeMeasures MeasureEdgeFrom(double from, std::span<const int16_t> after, double rateHz) {
    EdgeMeasures m;
    m.from = from;
    m.to = m.final = after.empty() ? from : TailMean(after);
    const double delta = m.to - m.from;
    const double size = std::fabs(delta);
    if (!(size >= MinStepCodes))
        return m;
    m.step = true;
    const bool rising = delta > 0;

    const auto start = FirstBeyond(after, from + 0.1 * delta, rising);
    m.delaySamples = start;
    if (start) {
        // The 90 % crossing comes at or after the 10 % one.
        if (const auto end = FirstBeyond(after.subspan(*start), from + 0.9 * delta, rising))
            m.riseS = double(*end) / rateHz;
    }

    // One pass from the end: the extremes for the overshoot, and the last block that leaves
    // the band, in which the last code outside it is the settling point.
    const double band = std::max(SettleBandShare * size, MinStepCodes);
    const double inLo = std::ceil(m.to - band), inHi = std::floor(m.to + band);
    int lo = after.back(), hi = after.back();
    std::optional<size_t> lastOutside;
    for (size_t end = after.size(); end > 0;) {
        const size_t n = std::min(Block, end);
        const size_t at = end - n;
        const Extremes e = BlockExtremes(after.data() + at, n);
        lo = std::min(lo, e.lo);
        hi = std::max(hi, e.hi);
        if (!lastOutside && (e.lo < inLo || e.hi > inHi)) {
            size_t k = end;
            while (after[k - 1] >= inLo && after[k - 1] <= inHi)
                --k;
            lastOutside = k - 1;
        }
        end = at;
    }
    const double beyond = rising ? hi - m.to : m.to - lo;
    m.overshootPct = beyond > 0 ? 100.0 * beyond / size : 0.0;
    if (!lastOutside)
        m.settlingS = 0.0;
    else if (*lastOutside + 1 < after.size())
        m.settlingS = double(*lastOutside + 1) / rateHz;
    return m;
}

} // namespace tornavex
