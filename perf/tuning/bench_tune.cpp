// Tuning one channel against its budget of 10 s of one core, beside the floor: one set
// judged (margins and a twin step), the unit the search spends its time in. The ratio is
// how many judgements a tuning costs.
#include "tuning/Tuner.h"

#include <benchmark/benchmark.h>

namespace {

using tornavex::DefaultWords;

quorlan_model::Plant PlantOf(int64_t which) {
    // 0: the simulated board's default plant (static at 10 Hz); 1: a resonant plant.
    return which == 0 ? quorlan_model::Plant{} : quorlan_model::Plant{0.8, 40, 0.2, 2};
}

double RateOf(int64_t which) {
    return which == 0 ? 10.0 : 1000.0;
}

void BM_TuneChannel(benchmark::State &state) {
    tornavex::TuneTargets targets;
    targets.tuneKf = state.range(0) == 1;
    for (auto _ : state) {
        auto r = tornavex::TuneChannel(DefaultWords(), 0, PlantOf(state.range(0)),
                                       RateOf(state.range(0)), targets);
        benchmark::DoNotOptimize(r);
        state.counters["evaluations"] = r ? r->evaluations : 0;
        state.counters["horizon"] = r ? double(r->horizonSamples) : 0;
    }
}

void BM_JudgeSet(benchmark::State &state) {
    const tornavex::TuneTargets targets;
    const uint64_t horizon = state.range(0) == 0 ? 1024 : 65536;
    for (auto _ : state) {
        auto j = tornavex::JudgeSet(DefaultWords(), 0, PlantOf(state.range(0)),
                                    RateOf(state.range(0)), horizon, targets);
        benchmark::DoNotOptimize(j);
    }
}

} // namespace

BENCHMARK(BM_TuneChannel)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_JudgeSet)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(3);

BENCHMARK_MAIN();
