// Step runs on the simulated board with a plant of the test's choosing, polled on a
// simulated clock through the session's tick, as the console polls: the truth that identification
// is checked against.
#pragma once

#include "session/BoardSession.h"
#include "sim/SimControl.h"
#include "steps/EdgePrediction.h"
#include "steps/StepRun.h"

#include <bit>
#include <chrono>
#include <cmath>
#include <optional>
#include <random>

namespace simsteps {

using namespace tornavex;

inline uint32_t Word(float v) {
    return std::bit_cast<uint32_t>(v);
}

// A plant drawn from K 0.2..2, f0 5 Hz..0.3 rate (log-uniform), zeta 0.05..0.7, delay 0..3,
// redrawn until the default loop settles on it.
inline quorlan_model::Plant DrawPlant(std::mt19937_64 &rng, double rateHz) {
    std::uniform_real_distribution<double> k(0.2, 2), lf(std::log(5.0), std::log(0.3 * rateHz)),
        z(0.05, 0.7);
    std::uniform_int_distribution<int> d(0, 3);
    for (;;) {
        quorlan_model::Plant p;
        p.gain = k(rng);
        p.resonanceHz = std::exp(lf(rng));
        p.damping = z(rng);
        p.delaySamples = d(rng);
        quorlan_model::ModelSettings model;
        model.plant = p;
        const EdgePrediction e =
            RunEdgePrediction(DefaultWords(), 0, Word(4096), rateHz, DwellSamples(1, rateHz), model,
                              EdgeHistory{Word(0), std::nullopt});
        if (e.settled && e.measures.step && e.measures.settlingS)
            return p;
    }
}

// Runs `edges` edges of channel 1 between reference words 0 and 4096 on simulated board 0,
// right after a Test at rateHz, and hands back what identification takes.
inline StepEdges RunSteps(const quorlan_model::Plant &plant, double noiseVolts, uint64_t seed,
                          int edges = 10, double rateHz = 1000, double dwellSeconds = 1,
                          const ParamWords &words = DefaultWords()) {
    using namespace std::chrono_literals;
    quorlan_sim::Settings settings = quorlan_sim::DefaultSettings();
    settings.plant = plant;
    settings.noiseVolts = noiseVolts;
    settings.seed = seed;
    quorlan_sim::Configure(settings);
    std::chrono::nanoseconds now{0};
    quorlan_sim::SetClock([&now] { return now; });
    BoardSession session(0);
    session.Test(words, rateHz, 0x3E0FF, {}, [] {});
    StepPlan plan;
    plan.lowWord = Word(0);
    plan.highWord = Word(4096);
    plan.dwellSeconds = dwellSeconds;
    plan.edges = edges;
    const Outcome started = session.StartStep(plan, settings, words[size_t(ReferenceRow(0))]);
    if (!started)
        qFatal("the step run did not start: %s", qPrintable(started.Why()));
    const StepRun &run = *session.Step();
    for (int tick = 0; tick < 100000 && !run.Done() && !run.Failure(); ++tick) {
        now += 100ms;
        session.Tick();
    }
    session.EndStep();
    quorlan_sim::ResetClock();
    return run.IdentifyEdges();
}

} // namespace simsteps
