#include "steps/EdgePrediction.h"

#include "analysis/StepResponse.h"
#include "model/Loop.h"

#include <algorithm>
#include <bit>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <vector>

namespace tornavex {

namespace {

constexpr double PowerOnRateHz = 1000;
// Each entry holds the words and a handful of numbers; a run needs two.
constexpr size_t MaxCached = 256;

struct Key {
    ParamWords words;
    int channel;
    uint32_t levelAfter;
    std::optional<EdgeHistory> history;
    uint64_t rate, dwell, gain, resonance, damping; // doubles by their bits
    int delay;
    auto operator<=>(const Key &) const = default;
};

struct Cache {
    std::mutex mutex;
    std::map<Key, std::shared_future<EdgeMeasures>> entries;
    std::deque<Key> order; // oldest first
    uint64_t runs = 0;
};

Cache &TheCache() {
    static Cache cache;
    return cache;
}

// Steps n times into codes (resized to n); returns the span of the channel's codes.
int StepInto(quorlan_model::Loop &loop, int channel, std::vector<int16_t> &codes, uint64_t n) {
    codes.resize(n);
    int16_t lo = INT16_MAX, hi = INT16_MIN;
    for (uint64_t i = 0; i < n; ++i) {
        const int16_t c = loop.Step()[size_t(channel)].adc;
        codes[i] = c;
        lo = std::min(lo, c);
        hi = std::max(hi, c);
    }
    return int(hi) - int(lo);
}

} // namespace

EdgePrediction RunEdgePrediction(const ParamWords &wordsBefore, int channel, uint32_t levelAfter,
                                 double rateHz, uint64_t dwellSamples,
                                 const quorlan_model::ModelSettings &model,
                                 const std::optional<EdgeHistory> &history) {
    const double rate = BoardRate(rateHz);
    const int row = ReferenceRow(channel);
    const uint64_t dwell = std::max<uint64_t>(dwellSamples, 1);
    // No noise: the prediction is what the loop does on average, the same for every
    // identical edge, and so worth caching; the board's noise is the measures' spread.
    quorlan_model::Loop loop(model.plant, 0.0, 0);
    // As the simulated board after a Test: power-on words at 1000 Hz, the words, the rate.
    for (int r = 0; r < RegCount; ++r)
        loop.SetParam(r, DefaultWord(r));
    loop.SetRate(PowerOnRateHz);
    for (int r = 0; r < RegCount; ++r)
        loop.SetParam(r, wordsBefore[size_t(r)]);
    loop.SetParam(row, history ? history->earlierWord : levelAfter);
    loop.SetRate(rate);

    EdgePrediction p;
    std::vector<int16_t> codes;
    if (history && history->fromRestSamples && *history->fromRestSamples <= MaxSettleSteps) {
        for (; p.steps < *history->fromRestSamples; ++p.steps)
            loop.Step();
    } else {
        for (int stretch = 0; stretch < MaxSettleStretches && p.steps < MaxSettleSteps; ++stretch) {
            const int span = StepInto(loop, channel, codes, dwell);
            p.steps += dwell;
            if (span <= SettledSpanCodes) {
                p.settled = true;
                break;
            }
        }
    }
    // The level before for one dwell, as the board held it; only its tail mean is needed
    // from here on.
    loop.SetParam(row, wordsBefore[size_t(row)]);
    StepInto(loop, channel, codes, dwell);
    p.steps += dwell;
    const double from = TailMean(codes);
    loop.SetParam(row, levelAfter);
    StepInto(loop, channel, codes, dwell);
    p.steps += dwell;
    p.measures = MeasureEdgeFrom(from, codes, rate);
    p.after = std::move(codes);
    return p;
}

EdgeMeasures PredictEdge(const ParamWords &wordsBefore, int channel, uint32_t levelAfter,
                         double rateHz, uint64_t dwellSamples,
                         const quorlan_model::ModelSettings &model,
                         const std::optional<EdgeHistory> &history) {
    // The level after, settled, is what no history means: one key for both.
    const bool plain = history && !history->fromRestSamples && history->earlierWord == levelAfter;
    const Key key{wordsBefore,
                  channel,
                  levelAfter,
                  plain ? std::nullopt : history,
                  std::bit_cast<uint64_t>(BoardRate(rateHz)),
                  dwellSamples,
                  std::bit_cast<uint64_t>(model.plant.gain),
                  std::bit_cast<uint64_t>(model.plant.resonanceHz),
                  std::bit_cast<uint64_t>(model.plant.damping),
                  model.plant.delaySamples};
    Cache &cache = TheCache();
    std::promise<EdgeMeasures> promise;
    std::shared_future<EdgeMeasures> result;
    bool mine = false;
    {
        const std::lock_guard lock(cache.mutex);
        if (auto found = cache.entries.find(key); found != cache.entries.end()) {
            result = found->second;
        } else {
            result = promise.get_future().share();
            cache.entries.emplace(key, result);
            cache.order.push_back(key);
            if (cache.order.size() > MaxCached) {
                cache.entries.erase(cache.order.front());
                cache.order.pop_front();
            }
            ++cache.runs;
            mine = true;
        }
    }
    // Computed outside the lock; whoever asks for the same key meanwhile waits for it.
    if (mine) {
        try {
            promise.set_value(RunEdgePrediction(wordsBefore, channel, levelAfter, rateHz,
                                                dwellSamples, model, key.history)
                                  .measures);
        } catch (...) {
            // Out of memory, say: the waiters get the exception, later callers try afresh.
            promise.set_exception(std::current_exception());
            const std::lock_guard lock(cache.mutex);
            cache.entries.erase(key);
        }
    }
    return result.get();
}

uint64_t EdgePredictionsRun() {
    Cache &cache = TheCache();
    const std::lock_guard lock(cache.mutex);
    return cache.runs;
}

} // namespace tornavex
