// read() of n samples into numpy against the core's own poll of the same samples. Both read n
// samples from the simulated board library into a board's stream as a poll tick does; read()
// has the module's sink attached, which decodes each sample once into the memory a numpy
// array then takes over, and hands that memory to the array. What it leaves out is the
// interpreter's call and the wait between ticks. Floor and read run side by side.
#include "CodeArray.h"

#include <pybind11/embed.h>

#include "BoardHandle.h"
#include "PendingCodes.h"
#include "session/BoardSession.h"
#include "stream/Poll.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

namespace py = pybind11;
using tornavex::python::PendingCodes;

constexpr int64_t Device = 0;
tornavex::BoardSession *Session = nullptr;

// Never cut short here: the budget is what the tick would otherwise stop at.
const tornavex::PollBudget Unlimited{std::chrono::hours(1)};

void Floor(benchmark::State &state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(tornavex::ReadSamples(Device, n, Session->Stream(), Unlimited));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Read(benchmark::State &state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    PendingCodes pending(tornavex::python::DefaultKeptSamples);
    Session->Stream().Attach(&pending);
    for (auto _ : state) {
        // As read(samples=n) does: room for them first, then the ticks, then the hand-over.
        pending.Reserve(n);
        tornavex::ReadSamples(Device, n, Session->Stream(), Unlimited);
        const py::array codes = tornavex::python::CodesArray(pending.Take(n));
        benchmark::DoNotOptimize(codes.data());
    }
    Session->Stream().Detach(&pending);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

} // namespace

int main(int argc, char **argv) {
    py::scoped_interpreter python;
    py::module_::import("numpy");
    tornavex::BoardSession session(Device);
    Session = &session;
    // On a shared machine the fastest repetition is the one least disturbed.
    const auto fastest = [](const std::vector<double> &v) {
        return *std::min_element(v.begin(), v.end());
    };
    for (int64_t n : {65536, 1048576}) {
        benchmark::RegisterBenchmark("Floor", Floor)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", fastest);
        benchmark::RegisterBenchmark("Read", Read)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics("min", fastest);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
