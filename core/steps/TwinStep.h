// A reference step of one channel in the twin (the loop model with a given plant, no
// noise), measured as the board's edges are (docs/steps.md): what tuning judges a set by.
#pragma once

#include "model/Loop.h"
#include "params/ParamWords.h"
#include "steps/EdgeMeasure.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace tornavex {

// The step asked of the sensor, in codes: wide enough that the settling band is 2 % of it.
inline constexpr double TwinStepCodes = 2500;
inline constexpr uint64_t MaxTwinStepSamples = uint64_t(1) << 16;

struct TwinStep {
    EdgeMeasures measures;
    bool settledBefore = false;               // the level before came to rest before the edge
    std::vector<int16_t> after;               // the channel's codes from the edge on
    uint32_t levelBefore = 0, levelAfter = 0; // the reference row's words
    // Where integral action must bring the codes: the level before plus the step the
    // reference asks for; none without integral action or a usable gain.
    std::optional<double> expectedTo;
};

// The reference word that moves the channel's sensor by about TwinStepCodes from its
// current level, by the loop's small-signal gain at rest; none when that gain is 0 or not
// finite.
std::optional<uint32_t> StepLevel(const ParamWords &words, int channel);

// Whether the step settles where it must: within the settling band and, with integral
// action, its final value within half the band of expectedTo (a slow creep can look
// settled within the run).
bool SettlesAtEnd(const TwinStep &step);

// From rest with the words at the board's rate: the row's own level until it rests (at most
// `samples`), then the step for `samples` samples.
TwinStep RunTwinStep(const ParamWords &words, int channel, const quorlan_model::Plant &plant,
                     double rateHz, uint64_t samples);

// The words with one channel's Kp, Ki and Kd, each rounded to the single float a Test sends.
ParamWords WithPid(ParamWords words, int channel, double kp, double ki, double kd);

} // namespace tornavex
