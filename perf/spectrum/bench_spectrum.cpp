// A Welch spectrum of 2^22 samples in 4096-point segments, against its floor: Eigen's FFT
// called on the very same half-overlapping segments and nothing else. The goal is at most
// 1.3 times the floor. Welch/FftFloor run each alone; WelchOverFloor runs both in turns
// within each iteration, so a neighbour's load falls on both alike, and reports the ratio.
#include "analysis/Spectrum.h"

#include <unsupported/Eigen/FFT>

#include <benchmark/benchmark.h>

#include <chrono>
#include <complex>
#include <random>
#include <vector>

namespace {

constexpr size_t Samples = size_t(1) << 22;
constexpr int Segment = 4096;

const std::vector<double> &Noise() {
    static const std::vector<double> x = [] {
        std::mt19937_64 rng(1);
        std::normal_distribution<double> gauss(0.0, 10.0);
        std::vector<double> v(Samples);
        for (double &s : v)
            s = 1000.0 + gauss(rng);
        return v;
    }();
    return x;
}

void Welch(const std::vector<double> &x) {
    const tornavex::Result<tornavex::Spectrum> read =
        tornavex::ComputeSpectrum(x, {1000.0, tornavex::SpectrumWindow::Hann, Segment});
    benchmark::DoNotOptimize(read->psd.data());
}

// What Welch cannot do without: one real transform per segment, the plan made once.
void Transforms(const std::vector<double> &x) {
    Eigen::FFT<double> fft;
    fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
    std::vector<std::complex<double>> out(Segment / 2 + 1);
    for (size_t at = 0; at + Segment <= x.size(); at += Segment / 2) {
        fft.fwd(out.data(), x.data() + at, Segment);
        benchmark::DoNotOptimize(out.data());
    }
}

void WelchAlone(benchmark::State &state) {
    for (auto _ : state)
        Welch(Noise());
    state.SetItemsProcessed(state.iterations() * int64_t(Samples));
}
BENCHMARK(WelchAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void FftFloor(benchmark::State &state) {
    for (auto _ : state)
        Transforms(Noise());
    state.SetItemsProcessed(state.iterations() * int64_t(Samples));
}
BENCHMARK(FftFloor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void WelchOverFloor(benchmark::State &state) {
    using Clock = std::chrono::steady_clock;
    Clock::duration welch{}, floor{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        Transforms(Noise());
        const auto t1 = Clock::now();
        Welch(Noise());
        welch += Clock::now() - t1;
        floor += t1 - t0;
    }
    state.counters["ratio"] = double(welch.count()) / double(floor.count());
}
BENCHMARK(WelchOverFloor)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
