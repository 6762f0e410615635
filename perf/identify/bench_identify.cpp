// Identification: ten edges of 1 s at 1 kHz identified (goal: at most 1 s of one core),
// beside one replay of the same edges on the loop model, the unit every fit is made of.
// With --accuracy=N, instead: N plants drawn as IdentifyTest draws them, hidden in the
// simulated board and identified, with the share found within 2 % (K, f0), 10 % (zeta) and
// the exact delay, and how often each truth lies inside its 95 % interval.
#include "tuning/PlantIdentify.h"
#include "tuning/SimSteps.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using namespace tornavex;

const StepEdges &Edges() {
    static const StepEdges edges = [] {
        std::mt19937_64 rng(1);
        return simsteps::RunSteps(simsteps::DrawPlant(rng, 1000), 0.002, 7);
    }();
    return edges;
}

void Identify(benchmark::State &state) {
    int evaluations = 0;
    for (auto _ : state) {
        const Identification id = IdentifyPlant(Edges());
        benchmark::DoNotOptimize(id.plant);
        evaluations = id.evaluations;
    }
    state.counters["evaluations"] = evaluations;
}
BENCHMARK(Identify)->Unit(benchmark::kMillisecond);

// The floor: the loop model replaying the ten edges once, as one evaluation of the fit.
void ReplayFloor(benchmark::State &state) {
    std::vector<int> use;
    for (size_t i = 0; i < Edges().edges.size(); ++i)
        use.push_back(int(i));
    const StepReplay replay(Edges(), use);
    std::vector<double> out(replay.Values());
    std::mt19937_64 rng(1);
    const quorlan_model::Plant plant = simsteps::DrawPlant(rng, 1000);
    for (auto _ : state) {
        replay.Run(plant, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(ReplayFloor)->Unit(benchmark::kMillisecond);

int Accuracy(int cases) {
    int accurate = 0, covered = 0, delays = 0, evaluations = 0, inK = 0, inF = 0, inZ = 0;
    double seconds = 0;
    for (int k = 1; k <= cases; ++k) {
        std::mt19937_64 rng{uint64_t(k)};
        const quorlan_model::Plant t = simsteps::DrawPlant(rng, 1000);
        // Each case its own noise: one noise draw for all would make the cases one trial.
        const StepEdges edges = simsteps::RunSteps(t, 0.002, uint64_t(k));
        const auto start = std::chrono::steady_clock::now();
        const Identification id = IdentifyPlant(edges);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        evaluations += id.evaluations;
        bool ok = false, inside = false;
        if (id.plant && id.plant->resonanceHz && id.plant->damping) {
            const IdentifiedPlant &p = *id.plant;
            ok = std::fabs(p.gain / t.gain - 1) < 0.02 &&
                 std::fabs(*p.resonanceHz / t.resonanceHz - 1) < 0.02 &&
                 std::fabs(*p.damping / t.damping - 1) < 0.1 && p.delaySamples == t.delaySamples;
            auto in = [](const std::optional<Interval> &i, double v) {
                return i && i->low <= v && v <= i->high;
            };
            inK += in(p.gainInterval, t.gain);
            inF += in(p.resonanceInterval, t.resonanceHz);
            inZ += in(p.dampingInterval, t.damping);
            inside = in(p.gainInterval, t.gain) && in(p.resonanceInterval, t.resonanceHz) &&
                     in(p.dampingInterval, t.damping);
            delays += p.delaySamples == t.delaySamples;
        }
        accurate += ok;
        covered += inside;
        std::printf("%2d  K %.4f f0 %8.3f zeta %.4f delay %d  ->  %s%s\n", k, t.gain, t.resonanceHz,
                    t.damping, t.delaySamples,
                    id.plant ? (ok ? "within bounds" : "OUT OF BOUNDS") : qPrintable(id.problem),
                    id.plant ? (inside ? ", truths inside" : ", a truth outside") : "");
    }
    std::printf("\n%d plants: %d within bounds (%.0f %%), delay exact in %d, every truth inside "
                "its 95 %% interval in %d (%.0f %%; K in %d, f0 in %d, zeta in %d); %.3f s and "
                "%d evaluations per identification (wall time, one thread)\n",
                cases, accurate, 100.0 * accurate / cases, delays, covered, 100.0 * covered / cases,
                inK, inF, inZ, seconds / cases, evaluations / cases);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--accuracy=", 11) == 0)
            return Accuracy(std::stoi(argv[i] + 11));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
