// Tuning one channel's PID in the twin (docs/tuning.md): the fastest settling step whose
// margins and overshoot meet the targets, searched with NLopt, beside a rule computed from
// the model. Nothing here sends anything to a board.
#pragma once

#include "LoopMargins.h"
#include "TwinStep.h"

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
    uint64_t horizonSamples = 0;
    int evaluations = 0;
};

// A gain's text for its row, in the decimal separator given: the fewest significant digits
// (at most nine) that read back as the very single float a Test sends.
QString GainText(double value, QStringView separator);

SetJudgement JudgeSet(const ParamWords &words, int channel, const quorlan_model::Plant &plant,
                      double rateHz, uint64_t horizonSamples, const TuneTargets &targets);

// Ziegler-Nichols (classic PID) from the ultimate gain and period of the loop with a
// proportional controller, read off its gain margin; none when it has no phase crossing.
std::optional<PidGains> ZieglerNicholsRule(const ParamWords &words, int channel,
                                           const quorlan_model::Plant &plant, double rateHz);

// The search's budget; it stops earlier once its evaluations are spent.
inline constexpr double MaxSearchSeconds = 8.0;

// Tunes Kp, Ki and Kd (and Kf when asked) of `channel` (0 or 1) with the other rows as they are.
// cancelled is polled between evaluations; a cancelled search gives nullopt.
std::optional<TuneResult> TuneChannel(const ParamWords &words, int channel,
                                      const quorlan_model::Plant &plant, double rateHz,
                                      const TuneTargets &targets,
                                      const std::function<bool()> &cancelled = {},
                                      double maxSeconds = MaxSearchSeconds);

} // namespace tornavex
