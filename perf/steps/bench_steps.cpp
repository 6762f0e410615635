// Reference steps: measuring an edge against one summing pass over the same codes; the
// twin's prediction against the bare loop model stepped as many times; and what a run of
// 10 000 edges keeps on the heap, per edge. Each goal and its floor run side by side.
#include "RegTable.h"
#include "model/Loop.h"
#include "steps/EdgeMeasure.h"
#include "steps/EdgePrediction.h"
#include "steps/StepRun.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

// Live heap bytes through operator new, for the memory figure. Each block carries its size
// in front of it.
namespace {
std::atomic<int64_t> LiveBytes{0};
constexpr size_t Header = alignof(std::max_align_t);
} // namespace

void *operator new(size_t n) {
    auto *p = static_cast<unsigned char *>(std::malloc(n + Header));
    if (p == nullptr)
        throw std::bad_alloc();
    *reinterpret_cast<size_t *>(p) = n;
    LiveBytes += int64_t(n);
    return p + Header;
}
void operator delete(void *p) noexcept {
    if (p == nullptr)
        return;
    auto *block = static_cast<unsigned char *>(p) - Header;
    LiveBytes -= int64_t(*reinterpret_cast<size_t *>(block));
    std::free(block);
}
void operator delete(void *p, size_t) noexcept {
    operator delete(p);
}

namespace {

using tornavex::DefaultWords;

// A 1 s dwell at the given rate: the twin's own codes for a rising edge, so the search
// meets a real transient.
std::vector<int16_t> Dwell(int64_t samples) {
    quorlan_model::Loop loop({}, 0.001, 1);
    for (int row = 0; row < tornavex::RegCount; ++row)
        loop.SetParam(row, tornavex::DefaultWord(row));
    loop.SetRate(double(samples));
    loop.SetParam(5, std::bit_cast<uint32_t>(4096.0f));
    std::vector<int16_t> codes(static_cast<size_t>(samples));
    for (auto &c : codes)
        c = loop.Step()[0].adc;
    return codes;
}

void SumFloor(benchmark::State &state) {
    const std::vector<int16_t> codes = Dwell(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(codes.data());
        int64_t sum = 0;
        for (const int16_t c : codes)
            sum += c;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(SumFloor)->Arg(100'000);

void MeasureEdge(benchmark::State &state) {
    const std::vector<int16_t> before(size_t(state.range(0)), 0), after = Dwell(state.range(0));
    const double rate = double(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(after.data());
        benchmark::DoNotOptimize(tornavex::MeasureEdge(before, after, rate));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(MeasureEdge)->Arg(100'000);

// Arg: samples in a 1 s dwell, so the rate. Items are model steps.
tornavex::ParamWords Words() {
    tornavex::ParamWords words = DefaultWords();
    words[5] = std::bit_cast<uint32_t>(0.0f);
    return words;
}
const uint32_t High = std::bit_cast<uint32_t>(4096.0f);

uint64_t PredictionSteps(int64_t dwell) {
    return tornavex::RunEdgePrediction(Words(), 0, High, double(dwell), uint64_t(dwell), {}).steps;
}

// The model alone on the prediction's own path (the level settled, the level before for a
// dwell, the level after for a dwell), so both meet the same numbers.
void LoopFloor(benchmark::State &state) {
    const uint64_t dwell = uint64_t(state.range(0));
    const uint64_t steps = PredictionSteps(state.range(0));
    for (auto _ : state) {
        quorlan_model::Loop loop({}, 0.0, 0);
        for (int row = 0; row < tornavex::RegCount; ++row)
            loop.SetParam(row, tornavex::DefaultWord(row));
        loop.SetRate(1000);
        for (int row = 0; row < tornavex::RegCount; ++row)
            loop.SetParam(row, Words()[size_t(row)]);
        loop.SetParam(5, High);
        loop.SetRate(double(dwell));
        for (uint64_t i = 0; i < steps; ++i) {
            if (i == steps - 2 * dwell)
                loop.SetParam(5, Words()[5]);
            else if (i == steps - dwell)
                loop.SetParam(5, High);
            benchmark::DoNotOptimize(loop.Step());
        }
    }
    state.counters["steps"] = double(steps);
    state.SetItemsProcessed(state.iterations() * int64_t(steps));
}
BENCHMARK(LoopFloor)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void PredictEdge(benchmark::State &state) {
    uint64_t steps = 0;
    for (auto _ : state) {
        const auto p = tornavex::RunEdgePrediction(Words(), 0, High, double(state.range(0)),
                                                   uint64_t(state.range(0)), {});
        steps = p.steps;
        benchmark::DoNotOptimize(p.measures);
    }
    state.counters["steps"] = double(steps);
    state.SetItemsProcessed(state.iterations() * int64_t(steps));
}
BENCHMARK(PredictEdge)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A run of `edges` edges of 0.2 s at 1 kHz fed straight into the stream, 100 samples a
// tick, the codes following the level written. Returns the heap it holds at its end.
int64_t RunBytes(int edges) {
    tornavex::SampleStream stream;
    tornavex::RunInfo info;
    info.rateHz = 1000;
    stream.Restart(info);
    tornavex::BoardWords board;
    board.Loaded(DefaultWords());
    const tornavex::StepPlan plan{0, std::bit_cast<uint32_t>(0.0f), High, 0.2, edges};
    const int64_t start = LiveBytes.load();
    tornavex::StepRun run(plan, 1000, 0, board, stream, {});
    std::vector<uint32_t> block(100);
    while (!run.Done()) {
        const bool high = board.Words()[5] == High;
        std::fill(block.begin(), block.end(), high ? uint32_t(4000) << 16 : 0u);
        stream.Feed(block);
        stream.EndTick(100);
        run.Tick(100);
    }
    run.Finish(tornavex::DefaultWord(5));
    return LiveBytes.load() - start;
}

// Bytes per edge of a run of 10 000 edges; the floor is one EdgeResult per edge. A short run
// first takes what the process allocates once (the first thread, the prediction cache).
void RunMemory(benchmark::State &state) {
    RunBytes(4);
    const int edges = int(state.range(0));
    double perEdge = 0;
    for (auto _ : state)
        perEdge = double(RunBytes(edges)) / edges;
    state.counters["bytes_per_edge"] = perEdge;
    state.counters["floor_bytes"] = double(sizeof(tornavex::EdgeResult));
}
BENCHMARK(RunMemory)->Arg(tornavex::MaxStepEdges)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
