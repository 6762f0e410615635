// Tuning one channel's PID in the twin (docs/tuning.md): the fastest settling step whose
// margins and overshoot meet the targets, searched with NLopt, beside a rule computed from
// the model. Nothing here sends anything to a board.
#pragma once

#include "steps/TwinStep.h"
#include "tuning/LoopMargins.h"

#include <QString>

#include <functional>
#include <optional>

namespace tornavex {

struct TuneTargets {
    double phaseMarginDeg = 45;
    double gainMarginDb = 6;
    double overshootPct = 10;
    // Search Kf too: a feedforward step rings a lightly damped plant whatever the feedback.
    bool tuneKf = false;
};

struct PidGains {
    double kp = 0, ki = 0, kd = 0;
    double kf = 0;
};

PidGains GainsOf(const ParamWords &words, int channel);
// The words with one channel's Kf, Kp, Ki and Kd, each rounded to the single float sent.
ParamWords WithGains(const ParamWords &words, int channel, const PidGains &gains);

// A set judged: its margins and its step in the twin.
struct SetJudgement {
    PidGains gains;
    LoopMargins margins;
    EdgeMeasures step;
    bool settles = false; // stable, and the step settles within the horizon
    bool meets = false;   // settles, and the margins and overshoot meet the targets
};

struct TuneResult {
    SetJudgement current, rule, optimised;
    bool ruleFound = false; // the model has an ultimate gain to take the rule from
    bool found = false;     // the optimised set meets the targets
    // Kf was not asked for, but no set met the targets without it: Kf was searched as well.
    bool kfAdded = false;
    uint64_t horizonSamples = 0;
    int evaluations = 0;
};

// A gain's text for its row, in the decimal separator given: the fewest significant digits
// (at most nine) that read back as the very single float a Test sends.
QString GainText(double value, QStringView separator);

SetJudgement JudgeSet(const ParamWords &words, int channel, const quorlan_model::Plant &plant,
                      double rateHz, uint64_t horizonSamples, const TuneTargets &targets);

// The twin run's length that TuneChannel judges sets on: the shortest power of two from
// 512 samples at which the current set (else the rule's, or it scaled by 0.1 or 0.01)
// settles within its first half; MaxTwinStepSamples when none does.
uint64_t TuneHorizon(const ParamWords &words, int channel, const quorlan_model::Plant &plant,
                     double rateHz);

// Which targets a set misses and by how much, in words ("overshoot 16.2 % where at most
// 10 % is asked, 6.2 % over"), joined by "; "; empty when it meets them all.
QString MissedTargets(const SetJudgement &set, const TuneTargets &targets);

// Ziegler-Nichols (classic PID) from the ultimate gain and period of the loop with a
// proportional controller, read off its gain margin; none when it has no phase crossing.
std::optional<PidGains> ZieglerNicholsRule(const ParamWords &words, int channel,
                                           const quorlan_model::Plant &plant, double rateHz);

// The search's budget; it stops earlier once its evaluations are spent.
inline constexpr double MaxSearchSeconds = 8.0;

// Tunes Kp, Ki and Kd (and Kf when asked) of `channel` (0 or 1) with the other rows as they are.
// When no set meets the targets without Kf, Kf is searched as well (kfAdded), with a budget
// of its own. cancelled is polled between evaluations; a cancelled search gives nullopt.
std::optional<TuneResult> TuneChannel(const ParamWords &words, int channel,
                                      const quorlan_model::Plant &plant, double rateHz,
                                      const TuneTargets &targets,
                                      const std::function<bool()> &cancelled = {},
                                      double maxSeconds = MaxSearchSeconds);

} // namespace tornavex
