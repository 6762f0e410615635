// One edge of a channel's sensor codes measured: where it starts and ends, how late and how
// fast it moves, how far it overshoots and when it settles (docs/steps.md).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tornavex {

// An edge smaller than this many codes reads "no step".
inline constexpr double MinStepCodes = 50;
// The settling band: this share of the step, but never narrower than MinStepCodes.
inline constexpr double SettleBandShare = 0.02;

struct EdgeMeasures {
    bool step = false;       // false: |to - from| < MinStepCodes, the edge reads "no step"
    double from = 0, to = 0; // y0, y1
    std::optional<uint64_t> delaySamples;
    std::optional<double> riseS;
    double overshootPct = 0;
    std::optional<double> settlingS; // none: never stays within the band up to the next edge
    double final = 0;                // y1
};

// The mean over the last tenth of codes (at least one); 0 for none.
double TailMean(std::span<const int16_t> codes);

// before: the codes of the level before the edge (from the previous edge's event to this
// one's); after: the codes from this edge's event index e up to the next event (or the end).
EdgeMeasures MeasureEdge(std::span<const int16_t> before, std::span<const int16_t> after,
                         double rateHz);
// The same with y0 known already (TailMean of the level before), so that level's codes
// need not be kept. after empty: no step, to and final equal to y0.
EdgeMeasures MeasureEdgeFrom(double from, std::span<const int16_t> after, double rateHz);

} // namespace tornavex
