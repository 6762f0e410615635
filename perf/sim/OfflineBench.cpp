// The console's offline step response per step, beside LoopSteps (the model's own step)
// in the same binary: the run stores both channels' codes and judges them afterwards,
// which should add little to the model's own cost.
#include "analysis/StepResponse.h"

#include <benchmark/benchmark.h>

namespace {

void OfflineSteps(benchmark::State &state) {
    tornavex::StepSettings s;
    s.words = tornavex::DefaultWords();
    s.rateHz = 1e6; // as LoopSteps
    s.steps = static_cast<uint64_t>(state.range(0));
    for (auto _ : state) {
        auto result = tornavex::SimulateStep(s, [](uint64_t, uint64_t) { return true; });
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(OfflineSteps)->Arg(2000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

} // namespace
