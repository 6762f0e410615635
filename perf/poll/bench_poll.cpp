// One tick's poll step against its floor: the same number of bare data-register reads
// into the same board library, with no list work. Floor and step run side by side.
#include "DataUnit.h"
#include "session/BoardSession.h"
#include "Quorlan.h"
#include "RegTable.h"
#include "stream/SampleHistory.h"

#include <QApplication>
#include <QListWidget>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

constexpr int64_t Device = 0;
tornavex::TDataForm *Form = nullptr;

// Never cut short here: the budget is what the tick would otherwise stop at.
const tornavex::PollBudget Unlimited{std::chrono::hours(1)};

void Floor(benchmark::State &state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state) {
        uint32_t sum = 0;
        for (uint32_t i = 0; i < n; ++i)
            sum += PIO_In32(Device, tornavex::DataOffset);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void Step(benchmark::State &state) {
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Form->ReadSamples(n, Unlimited));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The same tick with the scope's history attached, already full as after a minute at
// 500 kHz: decoding, storing and the pyramid on top of the reads.
void StepScope(benchmark::State &state) {
    static tornavex::SampleHistory history;
    Form->Stream->Attach(&history);
    const std::vector<uint32_t> block(tornavex::StreamBlock, 0x00050003);
    for (uint64_t i = 0; i < history.Capacity(); i += block.size())
        Form->Stream->Feed(block);
    const auto n = static_cast<uint32_t>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(Form->ReadSamples(n, Unlimited));
    Form->Stream->Detach(&history);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The list work alone, for a tick that read n samples: bounded by the 256 lines shown.
void ListWork(benchmark::State &state) {
    tornavex::SampleTail tail;
    for (int64_t i = 0; i < state.range(0); ++i)
        tail.Push(static_cast<uint32_t>(i));
    for (auto _ : state)
        Form->AddLines(tail);
}

} // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tornavex::BoardSession session(Device);
    auto form = std::make_unique<tornavex::TDataForm>(session);
    Form = form.get();
    for (int64_t n : {1, 256, 4096, 65536, 1048576}) {
        benchmark::RegisterBenchmark("Floor", Floor)->Arg(n);
        benchmark::RegisterBenchmark("Step", Step)->Arg(n);
        benchmark::RegisterBenchmark("StepScope", StepScope)->Arg(n);
    }
    benchmark::RegisterBenchmark("ListWork", ListWork)->Arg(256)->Arg(1048576);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
