// A plan of reference steps and its checks, apart from the run so that a file naming a plan
// can be checked without the board or the twin.
#pragma once

#include "base/Result.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tornavex {

inline constexpr int MaxStepEdges = 10000;
inline constexpr double PollTickSeconds = 0.1;
inline constexpr double MinDwellSeconds = 2 * PollTickSeconds;
inline constexpr double MaxDwellSeconds = 3600;
// A level's last tenth is averaged, so it needs a few samples; and its codes are kept
// whole until its edge is measured (up to two dwells, 32 MiB), which bounds it from above.
inline constexpr uint64_t MinDwellSamples = 10;
inline constexpr uint64_t MaxDwellSamples = uint64_t(1) << 23;

struct StepPlan {
    int channel = 0;      // 0 or 1
    uint32_t lowWord = 0; // levels as the reference row's rule reads their texts
    uint32_t highWord = 0;
    double dwellSeconds = 1; // per level
    int edges = 10;          // 1..MaxStepEdges
};

// Checks a plan against the rate and the poll tick: the channel, low equal to high, a dwell
// under two ticks or over an hour, edges out of range; with a rate, a dwell of fewer than
// MinDwellSamples or more than MaxDwellSamples samples.
Outcome CheckStepPlan(const StepPlan &plan, std::optional<double> rateHz);

// The samples of one dwell at rateHz, as the run counts them.
uint64_t DwellSamples(double dwellSeconds, double rateHz);

} // namespace tornavex
