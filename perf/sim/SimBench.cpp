// One loop step covers both channels of a board. The floor runs the same number of
// single biquad steps, the least any filter-based model could cost per step.
#include "Quorlan.h"
#include "RegTable.h"
#include "sim/SimControl.h"

#include <benchmark/benchmark.h>

using namespace quorlan_sim;

namespace {

void LoopSteps(benchmark::State &state) {
    Loop loop(Plant{}, 0.001, 1);
    for (int row = 0; row < tornavex::RegCount; ++row) {
        loop.SetParam(row, tornavex::DefaultWord(row));
    }
    loop.SetRate(1e6);
    for (auto _ : state) {
        benchmark::DoNotOptimize(loop.Step());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LoopSteps);

void BiquadFloor(benchmark::State &state) {
    // The sensor filter's default coefficients, fed with a changing input.
    const double b0 = 0.2261, b1 = 0.4523, b2 = 0.2261, a1 = 0.2809, a2 = -0.1855;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0, x = 1;
    for (auto _ : state) {
        const double y = b0 * x + b1 * x1 + b2 * x2 + a1 * y1 + a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        x = -x;
        benchmark::DoNotOptimize(y);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BiquadFloor);

// A 10 kHz acquisition polled every 100 ms through the C functions: count, then each
// sample, with the clock injected. Items are samples read.
void PollThroughC(benchmark::State &state) {
    Configure(DefaultSettings());
    std::chrono::nanoseconds now{0};
    SetClock([&now] { return now; });
    ADC_SetRate(0, 0, 10'000);
    PIO_Out32(0, tornavex::StartOffset, 0x3E0FF);
    uint64_t samples = 0;
    for (auto _ : state) {
        now += std::chrono::milliseconds(100);
        for (uint32_t n = PIO_In32(0, tornavex::CountOffset); n > 0; --n) {
            benchmark::DoNotOptimize(PIO_In32(0, tornavex::DataOffset));
        }
        samples += 1000;
    }
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    ResetClock();
}
BENCHMARK(PollThroughC);

} // namespace

BENCHMARK_MAIN();
