// The twin's prediction of one reference edge: the offline loop model (the simulated
// board's, as in StepResponse.h) with the words in force at the edge, taken through what the
// board went through (the level before the level before, then the level before for one
// dwell), then the reference row set to the level after as the live write sets it, run for
// the dwell and measured exactly as the board's codes are (docs/steps.md).
#pragma once

#include "model/ModelSettings.h"
#include "params/ParamWords.h"
#include "steps/EdgeMeasure.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tornavex {

// The model counts as settled once a stretch of one dwell spans at most this many codes.
// It gets at most this many stretches, and none begins past MaxSettleSteps steps: a loop
// that never settles is predicted from where the cap leaves it.
inline constexpr int SettledSpanCodes = 2;
inline constexpr int MaxSettleStretches = 16;
inline constexpr uint64_t MaxSettleSteps = uint64_t(1) << 24;

// The reference row a channel's steps write: 5 "Reference Input 1" or 6 "Reference Input 2".
constexpr int ReferenceRow(int channel) {
    return channel == 0 ? 5 : 6;
}

// What the board held before the level before. It matters: the board held the level before
// for one dwell only, and a loop that rings slowly is not quite at rest then, which decides
// on which ripple its settling ends.
struct EdgeHistory {
    uint32_t earlierWord = 0; // the reference word before the level before was written
    // Held since the board was loaded, from rest, for this many samples (the first edge of
    // a run begun right after a Test); none: long enough to settle. Beyond MaxSettleSteps it
    // counts as settled.
    std::optional<uint64_t> fromRestSamples;
    auto operator<=>(const EdgeHistory &) const = default;
};

struct EdgePrediction {
    EdgeMeasures measures;
    uint64_t steps = 0;         // model steps run, settling included
    bool settled = false;       // the earlier level was stepped until it settled, and did
    std::vector<int16_t> after; // the channel's codes over the dwell after the edge
};

// One prediction, uncached. wordsBefore hold the level before in the reference row; rateHz
// is the rate asked of the board (BoardRate applies); dwellSamples at least 1. Without a
// history the earlier level is the level after, settled: what every edge of a run but its
// first went through.
EdgePrediction RunEdgePrediction(const ParamWords &wordsBefore, int channel, uint32_t levelAfter,
                                 double rateHz, uint64_t dwellSamples,
                                 const quorlan_model::ModelSettings &model,
                                 const std::optional<EdgeHistory> &history = std::nullopt);

// The same through a process-wide cache keyed by everything the prediction reads (words,
// channel, levels, history, rate, dwell, plant), so the edges of a run after its first cost
// two predictions however many there are. Thread-safe: concurrent calls for one key run it
// once and share the result.
EdgeMeasures PredictEdge(const ParamWords &wordsBefore, int channel, uint32_t levelAfter,
                         double rateHz, uint64_t dwellSamples,
                         const quorlan_model::ModelSettings &model,
                         const std::optional<EdgeHistory> &history = std::nullopt);

// How many predictions PredictEdge has run rather than found cached, in this process.
uint64_t EdgePredictionsRun();

} // namespace tornavex
