// A bench run's judging against the floor of measuring alone: the same samples fed through
// the run summary, once bare (MeasureFloor) and once as a bench run on one limits file that
// also judges every measure and makes the test record (JudgeRun). The difference is what a
// bench run adds beyond its measuring time; JudgeOnly times that part by itself.
#include "params/ParamFile.h"
#include "verdict/BenchRun.h"
#include "verdict/TestRecord.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace tornavex;

const QByteArray Limits = R"({"format": "tornavex-limits", "version": 1, "name": "bench",
  "seconds": 1, "limits": [
    {"measure": "samplesPerSecond", "low": 1}, {"measure": "rateRatio", "low": 0.99, "high": 1.01},
    {"measure": "ch1.mean", "low": -100, "high": 100, "marginal": 10},
    {"measure": "ch1.min", "low": -2000}, {"measure": "ch1.max", "high": 2000},
    {"measure": "ch1.peakPeak", "high": 3000}, {"measure": "ch1.rms", "high": 1000},
    {"measure": "ch1.frequencyHz", "low": 8000, "high": 9000},
    {"measure": "ch2.mean", "low": -100, "high": 100}, {"measure": "ch2.peakPeak", "high": 3000},
    {"measure": "ch2.rms", "high": 1000}, {"measure": "ch2.frequencyHz", "low": 8000}]})";

// A steady oscillation of 12 samples a period on both channels, with a little drift.
std::vector<uint32_t> Words(int64_t n) {
    std::vector<uint32_t> words(static_cast<size_t>(n));
    for (int64_t k = 0; k < n; ++k) {
        const double x = 1000 * std::sin(2 * std::numbers::pi * double(k) / 12) + double(k % 7);
        const auto code = uint16_t(int16_t(std::lround(x)));
        words[size_t(k)] = (uint32_t(code) << 16) | code;
    }
    return words;
}

RunInfo Run() {
    RunInfo run;
    run.rateHz = 100000;
    run.startCommand = 0x3E0FF;
    return run;
}

// Ticks of 10 000 samples, as the poll hands them at 100 kHz.
void Feed(SampleStream &stream, const std::vector<uint32_t> &words) {
    for (size_t at = 0; at < words.size(); at += 10000)
        stream.Feed(std::span(words).subspan(at, std::min<size_t>(10000, words.size() - at)));
}

void MeasureFloor(benchmark::State &state) {
    const std::vector<uint32_t> words = Words(state.range(0));
    for (auto _ : state) {
        SampleStream stream;
        stream.Restart(Run());
        RunSummary summary(SampleFormat::Signed16x2, 100000.0);
        stream.Attach(&summary);
        Feed(stream, words);
        benchmark::DoNotOptimize(summary.Channels());
        stream.Detach(&summary);
    }
}

// What a bench run does once measured: the verdicts, and the record that keeps them.
QJsonObject JudgeAndRecord(const LimitsFile &limits, const ParamSet &set,
                           const RunFigures &figures) {
    RecordInputs in;
    in.serial = QStringLiteral("SN-1");
    in.rateHz = 100000;
    in.params = set;
    in.limits = limits.json;
    in.measures = tornavex::JudgeRun(limits.limits, figures);
    in.started = in.ended = QDateTime::currentDateTimeUtc();
    return MakeTestRecord(in);
}

void JudgeRun(benchmark::State &state) {
    const std::vector<uint32_t> words = Words(state.range(0));
    const LimitsFile limits = *ReadLimits(Limits);
    const ParamSet set = DefaultParamSet(u".");
    BoardWords board;
    for (auto _ : state) {
        SampleStream stream;
        stream.Restart(Run());
        BenchRun run(limits, std::nullopt, stream.Run(), 0, board, stream);
        Feed(stream, words);
        const RunFigures figures = run.Finish(double(words.size()) / 100000, 0);
        benchmark::DoNotOptimize(JudgeAndRecord(limits, set, figures));
    }
}

// The verdicts and the record alone, on a run measured once beforehand.
void JudgeOnly(benchmark::State &state) {
    const LimitsFile limits = *ReadLimits(Limits);
    const ParamSet set = DefaultParamSet(u".");
    BoardWords board;
    SampleStream stream;
    stream.Restart(Run());
    BenchRun run(limits, std::nullopt, stream.Run(), 0, board, stream);
    Feed(stream, Words(200000));
    const RunFigures figures = run.Finish(2, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(JudgeAndRecord(limits, set, figures));
    }
}

// 2 s and 10 s at 100 kHz.
BENCHMARK(MeasureFloor)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(JudgeRun)->Arg(200000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(JudgeOnly)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
