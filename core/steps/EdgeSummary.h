// What a run of reference steps keeps: each edge's measures beside its prediction, the
// edges' normalised overlay for a plot, and the mean and spread over the edges. Per edge
// only numbers are kept, never samples, so ten thousand edges cost a few megabytes.
#pragma once

#include "steps/EdgeMeasure.h"

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace tornavex {

struct EdgeResult {
    int edge = 0; // 1-based
    bool rising = true;
    uint64_t index = 0;     // the first sample the write may have reached, in the stream
    uint64_t indexLast = 0; // the last: the write took effect from index to indexLast
    uint32_t fromWord = 0, toWord = 0;
    uint64_t samples = 0; // codes measured after the edge: up to the next event or the end
    EdgeMeasures measured;
    EdgeMeasures predicted;
    bool predictedKnown = false; // the twin's prediction has come in
};

// Mean and standard deviation (of the values themselves, not of their mean) over n values.
struct MeanSd {
    double mean = 0, sd = 0;
    int n = 0;
};

// Over the values as given: the edge table takes them as it shows them, rounded.
MeanSd MeanAndSd(std::span<const double> values);

// The edge table's last row: each figure over the edges that stepped and have it, the
// predicted ones over the edges whose prediction stepped.
struct EdgeSummary {
    MeanSd from, to, delaySamples, riseS, overshootPct, settlingS, final;
    MeanSd predictedRiseS, predictedOvershootPct, predictedSettlingS;
};
EdgeSummary SummariseEdges(std::span<const EdgeResult> edges);

// Up to this many columns span one dwell after the edge.
inline constexpr int OverlayColumns = 200;
// The newest edges whose own curves are kept for drawing.
inline constexpr int OverlayKeptCurves = 20;

struct OverlayCurve {
    int edge = 0;
    bool rising = true;
    std::vector<float> values; // per column; NaN where the edge's codes ended before it
};

// Each edge's codes aligned at its event e and scaled so that 0 is y0 and 1 is y1; a column
// is the mean over its samples. Column i covers i * columnSeconds up to the next column.
struct StepOverlay {
    double columnSeconds = 0;
    std::vector<OverlayCurve> curves; // the newest OverlayKeptCurves edges that stepped
    // Per column, over every edge that stepped and reached the column.
    std::vector<double> mean, sd;
    std::vector<int> count;
};

class OverlayBuilder {
public:
    // dwellSamples: the span of the columns, in samples after e.
    OverlayBuilder(uint64_t dwellSamples, double rateHz);
    // An edge that stepped, with its codes from e on.
    void Add(int edge, bool rising, const EdgeMeasures &m, std::span<const int16_t> after);
    StepOverlay Overlay() const;

private:
    uint64_t dwell_;
    double rate_;
    int columns_;
    std::deque<OverlayCurve> curves_;
    // Welford's running mean and squared deviations per column.
    std::vector<double> mean_, m2_;
    std::vector<int> count_;
};

} // namespace tornavex
