/*
 * Searches one channel's PID gains for a quick-settling step in a simulated run, with margins and
 * overshoot weighed in as penalties. TuneChannel takes a Ziegler-Nichols set from the model, picks
 * one horizon with TuneHorizon and judges the current, rule and searched sets on it, so that their
 * settling times compare. Optimise makes up to four NLopt passes over a single Search object,
 * whose best point, count and stop flag carry from pass to pass. Gains enter and leave the
 * parameter words through GainsOf and WithGains, so a set is judged with the float rounding it is
 * stored with.
 */
#include "tuning/Tuner.h"

#include "analysis/StepResponse.h"
#include "params/NumberRules.h"

#include <nlopt.h>

#include <QStringList>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <numbers>

namespace tornavex {

namespace {

using namespace quorlan_model;

// Must stay a power of two: SettlingHorizon only doubles it, and so yields power-of-two lengths.
constexpr uint64_t MinHorizon = 512;
// Each gain is searched as a factor 10^x of its reference value.
constexpr double LowDecades = -4.0, HighDecades = 1.5;
// These caps hold per NLopt pass, so one Optimise spends about 240 + 3 * 120 = 600 evaluations at
// most, and a second one for Kf as many again.
constexpr int GlobalEvaluations = 240;
constexpr int LocalEvaluations = 120;

// Rows hold raw 32-bit patterns, so the value is reinterpreted, not converted; this is only
// meaningful for a row that stores a float.
double Float(const ParamWords &words, int row) {
    return double(std::bit_cast<float>(words[size_t(row)]));
}

// Low-frequency gain of the derivative filter per unit of w T: Kd D(z) acts as
// Kd k T d/dt there.
double DerivativeScale(const ParamWords &w) {
    // theta is w T in radians per sample, and the division by 2 pi turns it into cycles per
    // sample. So near zero the response is about j k theta, and its imaginary part over theta is
    // k. A plain difference 1 - 1/z would give sin(theta)/theta, about 1.
    const double theta = 1e-4;
    Rational d;
    d.num = {Float(w, DerivB0), Float(w, DerivB0 + 1)};
    d.den = {1.0, -Float(w, DerivA1)};
    return EvaluateRational(d, theta / (2 * std::numbers::pi)).imag() / theta;
}

// The state behind NLopt's callback. Most inputs are held by reference, so the caller's objects
// must outlive it.
struct Search {
    const ParamWords &words;
    int channel;
    const Plant &plant;
    double rateHz;
    uint64_t horizon;
    const TuneTargets &targets;
    const std::function<bool()> &cancelled;
    std::array<double, 4> scale; // reference gains Kp, Ki, Kd, Kf, signed
    double kf;                   // Kf when it is not searched
    // 3 searches Kp, Ki and Kd; 4 adds Kf as x[3]. NLopt hands over arrays of just this many
    // values.
    unsigned dimensions;
    // Kept across Run calls. If no evaluation gets as far as a twin run, best stays all zeros,
    // which At maps to the reference gains themselves, since 10^0 = 1.
    double bestCost = HUGE_VAL;
    std::array<double, 4> best{};
    int evaluations = 0;
    // Set by a cancel or an exception and never cleared, so each later Run returns at once.
    bool stopped = false;

    // The factor is positive, so a gain keeps its reference's sign throughout the search. A scale
    // of 0.2 covers 0.00002 (x = -4) to about 6.3 (x = 1.5). x[3] is read only when Kf is
    // searched.
    PidGains At(const double *x) const {
        return {scale[0] * std::pow(10.0, x[0]), scale[1] * std::pow(10.0, x[1]),
                scale[2] * std::pow(10.0, x[2]),
                dimensions > 3 ? scale[3] * std::pow(10.0, x[3]) : kf};
    }

    // Settling as a share of the horizon, plus penalties for each target missed.
    double Cost(const double *x) {
        ++evaluations;
        const PidGains g = At(x);
        const ParamWords w = WithGains(words, channel, g);
        const LoopMargins m = ComputeMargins(OpenLoop(w, channel, plant, rateHz), rateHz, 1500);
        // An unstable set returns before best can be updated, so it is never kept. Its cost still
        // grows with the root radius, 101.2 for a radius of 1.2, which gives the search a slope
        // back towards stability.
        if (!m.stable)
            return 100.0 + std::min(m.maxRootRadius, 1e6);
        const TwinStep t = RunTwinStep(w, channel, plant, rateHz, horizon);
        // With 1024 samples at a board rate of 10240 Hz the run lasts 0.1 s: settling after 0.025
        // s costs 0.25, while a set that does not settle costs 2.
        const double horizonS = double(horizon) / BoardRate(rateHz);
        double cost = SettlesAtEnd(t) ? *t.measures.settlingS / horizonS : 2.0;
        if (t.measures.step) {
            // Mean absolute error after the edge: smooths the plateaus of settling.
            double iae = 0;
            for (int16_t code : t.after)
                iae += std::fabs(code - t.measures.to);
            // Dividing by the step's height and the horizon makes this independent of both. An
            // average error of a tenth of the height adds 0.05 * 0.1 = 0.005, enough to rank sets
            // with equal settling without outweighing it.
            cost += 0.05 * iae / (std::fabs(t.measures.to - t.measures.from) * double(horizon));
        } else {
            cost += 2.0;
        }
        // An absent margin costs nothing. Against targets of 45°, 6 dB and 10 %, a phase margin of
        // 35°, a gain margin of 3 dB or an overshoot of 15 % adds 1 each, as much as settling over
        // the whole horizon. These are soft penalties, so the best point may still miss a target;
        // JudgeSet decides that.
        if (m.phaseMarginDeg)
            cost += std::max(0.0, targets.phaseMarginDeg - *m.phaseMarginDeg) / 10.0;
        if (m.gainMarginDb)
            cost += std::max(0.0, targets.gainMarginDb - *m.gainMarginDb) / 3.0;
        cost += std::max(0.0, t.measures.overshootPct - targets.overshootPct) / 5.0;
        // The best point is recorded here rather than taken from NLopt's result, so it survives an
        // early stop and a later pass that does worse. On a tie the earlier point stays.
        if (cost < bestCost) {
            bestCost = cost;
            std::copy(x, x + dimensions, best.begin());
        }
        return cost;
    }

    // data is the Search given to nlopt_set_min_objective. The gradient argument is ignored
    // because the algorithms passed to Run are derivative-free.
    static double Objective(unsigned, const double *x, double *, void *data) {
        auto *s = static_cast<Search *>(data);
        // No exception may cross NLopt's C frames.
        try {
            // The infinite cost bypasses Cost, so a cancel leaves best as it was.
            if (s->cancelled && s->cancelled()) {
                s->stopped = true;
                return HUGE_VAL;
            }
            return s->Cost(x);
        } catch (...) {
            s->stopped = true;
            return HUGE_VAL;
        }
    }

    // One NLopt pass. start is a copy because it is clamped and then overwritten by NLopt; the
    // outcome is read from best, not from start or f.
    void Run(nlopt_algorithm algorithm, std::array<double, 4> start, int evaluations,
             double seconds) {
        // NLopt takes a time limit of zero or less as no limit at all, so a spent budget has to
        // end here.
        if (stopped || seconds <= 0)
            return;
        nlopt_opt opt = nlopt_create(algorithm, dimensions);
        const double lo[4] = {LowDecades, LowDecades, LowDecades, LowDecades};
        const double hi[4] = {HighDecades, HighDecades, HighDecades, HighDecades};
        nlopt_set_lower_bounds(opt, lo);
        nlopt_set_upper_bounds(opt, hi);
        nlopt_set_min_objective(opt, &Search::Objective, this);
        // This is the parameter, the pass's cap, which hides the member that counts evaluations.
        nlopt_set_maxeval(opt, evaluations);
        nlopt_set_maxtime(opt, seconds);
        // The tolerance is in decades: 10^0.001 is about 1.0023, so a pass may end once the gains
        // move by less than about 0.23 %.
        nlopt_set_xtol_abs1(opt, 1e-3);
        nlopt_set_stopval(opt, -HUGE_VAL);
        // NLopt refuses a start outside the bounds, and the current gains can lie there: one at
        // 100 times its reference has x = 2 and starts from 1.5.
        for (double &x : start)
            x = std::clamp(x, LowDecades, HighDecades);
        double f = 0;
        nlopt_optimize(opt, start.data(), &f);
        nlopt_destroy(opt);
    }
};

// The shortest power-of-two horizon at which the set settles within its first half.
std::optional<uint64_t> SettlingHorizon(const ParamWords &w, int c, const Plant &plant,
                                        double rateHz) {
    if (!ComputeMargins(OpenLoop(w, c, plant, rateHz), rateHz, 1500).stable)
        return std::nullopt;
    for (uint64_t h = MinHorizon; h <= MaxTwinStepSamples; h *= 2) {
        const TwinStep t = RunTwinStep(w, c, plant, rateHz, h);
        // Settling is compared in samples. A set that needs 300 fails at 512, whose half is 256,
        // and passes at 1024.
        if (SettlesAtEnd(t) && *t.measures.settlingS * BoardRate(rateHz) < double(h) / 2)
            return h;
    }
    return std::nullopt;
}

} // namespace

PidGains GainsOf(const ParamWords &w, int c) {
    // Each channel has four consecutive rows in the order Kf, Kp, Ki, Kd, whereas PidGains begins
    // with kp, so the first row goes last.
    const int g = Kf1 + 4 * c;
    return {Float(w, g + 1), Float(w, g + 2), Float(w, g + 3), Float(w, g)};
}

ParamWords WithGains(const ParamWords &words, int channel, const PidGains &g) {
    ParamWords w = WithPid(words, channel, g.kp, g.ki, g.kd);
    // The double is rounded to a float first, since bit_cast needs types of equal size.
    w[size_t(Kf1 + 4 * channel)] = std::bit_cast<uint32_t>(static_cast<float>(g.kf));
    return w;
}

QString GainText(double value, QStringView separator) {
    // The shortest text that reads back as the float: "0.01", not "0.00999999978".
    const float f = static_cast<float>(value);
    const QString dot = separator.isEmpty() ? QStringLiteral(".") : separator.toString();
    QString text;
    // Nine significant digits are enough to tell any two floats apart. 0.1 passes with one digit;
    // 0.125 needs three, because the shorter texts read back as other floats.
    for (int digits = 1; digits <= 9; ++digits) {
        text = QString::number(double(f), 'g', digits).replace(QStringLiteral("."), dot);
        if (ReadSingleWord(text, dot) == std::bit_cast<uint32_t>(f))
            break;
    }
    return text;
}

SetJudgement JudgeSet(const ParamWords &words, int channel, const Plant &plant, double rateHz,
                      uint64_t horizonSamples, const TuneTargets &targets) {
    SetJudgement j;
    j.gains = GainsOf(words, channel);
    j.margins = ComputeMargins(OpenLoop(words, channel, plant, rateHz), rateHz);
    const TwinStep t = RunTwinStep(words, channel, plant, rateHz, horizonSamples);
    j.step = t.measures;
    j.settles = j.margins.stable && SettlesAtEnd(t);
    // A margin the loop does not have counts as met. An unstable loop fails through settles,
    // whatever its step looks like.
    j.meets = j.settles &&
              (!j.margins.phaseMarginDeg || *j.margins.phaseMarginDeg >= targets.phaseMarginDeg) &&
              (!j.margins.gainMarginDb || *j.margins.gainMarginDb >= targets.gainMarginDb) &&
              t.measures.overshootPct <= targets.overshootPct;
    return j;
}

std::optional<PidGains> ZieglerNicholsRule(const ParamWords &words, int c, const Plant &plant,
                                           double rateHz) {
    // The sign of the loop with Kp = 1 at low frequency: a plant or sensor that inverts
    // needs negative gains.
    const Rational unit = OpenLoop(WithPid(words, c, 1, 0, 0), c, plant, rateHz);
    const double sign = EvaluateRational(unit, 1e-6).real() < 0 ? -1.0 : 1.0;
    // With the sign folded into Kp an inverting plant is treated like any other, and the gain
    // margin tells how far the unit gain can rise before the loop oscillates.
    const Rational p = OpenLoop(WithPid(words, c, sign, 0, 0), c, plant, rateHz);
    const LoopMargins m = ComputeMargins(p, rateHz);
    if (!m.gainMarginDb || !(m.phaseCrossoverHz > 0))
        return std::nullopt;
    // A gain margin of 20 dB gives ku = 10. A crossing at 50 Hz with a board rate of 10000 Hz
    // gives a period of 200 samples, hence kp = 0.6 * 10 = 6, ki = 6 / 100 = 0.06 and kd = 6 *
    // 0.125 * 200 / k = 150 / k.
    const double ku = std::pow(10.0, *m.gainMarginDb / 20.0);
    const double tuSamples = BoardRate(rateHz) / m.phaseCrossoverHz;
    const double kp = 0.6 * ku;
    // kf stays 0 here; callers put the current Kf in its place.
    PidGains g;
    g.kp = sign * kp;
    g.ki = sign * kp / (0.5 * tuSamples); // the board's sum adds e once per sample
    const double k = DerivativeScale(words);
    // Dividing by the filter's own slope makes its output match the rule's derivative time. A
    // filter with practically no slope gets no derivative gain instead of an enormous one.
    g.kd = std::isfinite(k) && std::fabs(k) > 1e-12 ? sign * kp * 0.125 * tuSamples / k : 0.0;
    if (!std::isfinite(g.kp) || !std::isfinite(g.ki) || !std::isfinite(g.kd))
        return std::nullopt;
    return g;
}

uint64_t TuneHorizon(const ParamWords &words, int channel, const Plant &plant, double rateHz) {
    const PidGains current = GainsOf(words, channel);
    // The order is a preference: the first probe that settles fixes the horizon, even if a later
    // one would settle in a shorter run.
    std::vector<ParamWords> probes{words};
    if (const auto rule = ZieglerNicholsRule(words, channel, plant, rateHz))
        for (const double f : {1.0, 0.1, 0.01})
            probes.push_back(
                WithGains(words, channel, {f * rule->kp, f * rule->ki, f * rule->kd, current.kf}));
    for (const ParamWords &w : probes)
        if (const auto h = SettlingHorizon(w, channel, plant, rateHz))
            return *h;
    return MaxTwinStepSamples;
}

QString MissedTargets(const SetJudgement &j, const TuneTargets &targets) {
    auto number = [](double v) { return QString::number(v, 'g', 3); };
    // Instability is reported alone, as settles is false for such a set too and would only add a
    // second line for the same cause.
    if (!j.margins.stable)
        return QStringLiteral("the closed loop is unstable (a root at |z| = %1)")
            .arg(number(j.margins.maxRootRadius));
    QStringList missed;
    if (!j.settles)
        missed << QStringLiteral("the step does not settle within the twin's run");
    if (j.margins.phaseMarginDeg && *j.margins.phaseMarginDeg < targets.phaseMarginDeg)
        missed << QStringLiteral("phase margin %1° where at least %2° is asked, %3° short")
                      .arg(number(*j.margins.phaseMarginDeg), number(targets.phaseMarginDeg),
                           number(targets.phaseMarginDeg - *j.margins.phaseMarginDeg));
    if (j.margins.gainMarginDb && *j.margins.gainMarginDb < targets.gainMarginDb)
        missed << QStringLiteral("gain margin %1 dB where at least %2 dB is asked, %3 dB short")
                      .arg(number(*j.margins.gainMarginDb), number(targets.gainMarginDb),
                           number(targets.gainMarginDb - *j.margins.gainMarginDb));
    if (j.step.step && j.step.overshootPct > targets.overshootPct)
        missed << QStringLiteral("overshoot %1 % where at most %2 % is asked, %3 % over")
                      .arg(number(j.step.overshootPct), number(targets.overshootPct),
                           number(j.step.overshootPct - targets.overshootPct));
    return missed.join(QStringLiteral("; "));
}

namespace {

// One search over Kp, Ki, Kd (and Kf when targets.tuneKf) from the reference gains; the best
// set found, judged, or nothing when cancelled.
std::optional<SetJudgement> Optimise(const ParamWords &words, int channel, const Plant &plant,
                                     double rateHz, const TuneTargets &targets,
                                     const std::optional<PidGains> &rule, uint64_t horizon,
                                     const std::function<bool()> &cancelled, double maxSeconds,
                                     int &evaluations) {
    // Reference gains: the rule's, else the current ones; a zero gain starts small. Kf's is
    // the feedforward that alone would bring the measurement to the reference.
    const PidGains current = GainsOf(words, channel);
    const PidGains ref = rule.value_or(current);
    // The floor of 1e-6 keeps every scale from being zero, which 10^x could never move and decades
    // could not divide by.
    const double base = std::max({std::fabs(ref.kp), std::fabs(current.kp), 1e-6});
    const double sign = (rule ? rule->kp : current.kp) < 0 ? -1.0 : 1.0;
    // With Kp at 0.5 and Kd at zero, Kd is searched around 0.5, from 0.00005 to about 15.8.
    auto nonzero = [&](double k) { return std::fabs(k) > 0 ? std::fabs(k) : base; };
    const double dc =
        EvaluateRational(OpenLoop(WithPid(words, channel, 1, 0, 0), channel, plant, rateHz), 1e-9)
            .real();
    // A loop gain of 4 at low frequency gives a Kf scale of 0.25. With no usable gain the current
    // Kf's size is used, with the sign of Kp.
    const double kfScale = std::isfinite(1 / dc) && dc != 0 ? 1 / dc : sign * nonzero(current.kf);
    Search s{words,
             channel,
             plant,
             rateHz,
             horizon,
             targets,
             cancelled,
             {sign * nonzero(ref.kp), sign * nonzero(ref.ki), sign * nonzero(ref.kd), kfScale},
             current.kf,
             targets.tuneKf ? 4u : 3u};
    // Where a set lies in the search's coordinates (a gain of the other sign at the bound).
    auto decades = [&](const PidGains &g) {
        std::array<double, 4> x{};
        const double k[4] = {g.kp, g.ki, g.kd, g.kf};
        // A ratio of 1 maps to 0 and a ratio of 10 to 1. A zero or opposite-signed gain has no
        // logarithm and goes to the lower bound; ratios above the upper bound are clamped in Run.
        for (size_t i = 0; i < 4; ++i)
            x[i] = k[i] / s.scale[i] > 0 ? std::log10(k[i] / s.scale[i]) : LowDecades;
        return x;
    };
    const auto started = std::chrono::steady_clock::now();
    // The passes share one budget: each gets what the earlier ones left, and a negative rest makes
    // Run skip the pass.
    auto left = [&] {
        return maxSeconds -
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // DIRECT divides the whole box by itself, so its start has no influence. The local passes then
    // refine from its best point, from the current gains and from the reference gains, which
    // guards against a single poor basin.
    s.Run(NLOPT_GN_DIRECT_L, {0, 0, 0, 0}, GlobalEvaluations, left());
    const std::array<double, 4> global = s.best;
    s.Run(NLOPT_LN_SBPLX, global, LocalEvaluations, left());
    s.Run(NLOPT_LN_SBPLX, decades(current), LocalEvaluations, left());
    s.Run(NLOPT_LN_SBPLX, {0, 0, 0, 0}, LocalEvaluations, left());
    // Added rather than assigned, so that the count covers a second search with Kf.
    evaluations += s.evaluations;
    // Only a cancel discards the result; after an exception the best point so far is still judged.
    if (s.stopped && cancelled && cancelled())
        return std::nullopt;
    return JudgeSet(WithGains(words, channel, s.At(s.best.data())), channel, plant, rateHz, horizon,
                    targets);
}

} // namespace

std::optional<TuneResult> TuneChannel(const ParamWords &words, int channel, const Plant &plant,
                                      double rateHz, const TuneTargets &targets,
                                      const std::function<bool()> &cancelled, double maxSeconds) {
    TuneResult r;
    const PidGains current = GainsOf(words, channel);
    std::optional<PidGains> rule = ZieglerNicholsRule(words, channel, plant, rateHz);
    r.ruleFound = rule.has_value();
    if (rule)
        rule->kf = current.kf;
    // Fixed once, before any judging, and shared by all the sets below.
    r.horizonSamples = TuneHorizon(words, channel, plant, rateHz);
    r.current = JudgeSet(words, channel, plant, rateHz, r.horizonSamples, targets);
    if (rule)
        r.rule = JudgeSet(WithGains(words, channel, *rule), channel, plant, rateHz,
                          r.horizonSamples, targets);

    auto optimise = [&](const TuneTargets &t) {
        return Optimise(words, channel, plant, rateHz, t, rule, r.horizonSamples, cancelled,
                        maxSeconds, r.evaluations);
    };
    std::optional<SetJudgement> best = optimise(targets);
    if (!best)
        return std::nullopt;
    // A feedforward step rings a lightly damped plant whatever the feedback does: before
    // giving up, let Kf move too.
    if (!best->meets && !targets.tuneKf && !r.current.meets) {
        TuneTargets withKf = targets;
        withKf.tuneKf = true;
        const std::optional<SetJudgement> kf = optimise(withKf);
        if (!kf)
            return std::nullopt;
        // Tells that Kf was searched, even when the first search's set is kept below.
        r.kfAdded = true;
        // The second set replaces the first only if it meets the targets, or settles where the
        // first does not.
        if (kf->meets || (kf->settles && !best->settles))
            best = kf;
    }
    // The comparison below reads settlingS only of sets that meet the targets; meets implies
    // settles, and so SettlesAtEnd.
    r.optimised = *best;
    // Never worse than what is there: a current set that meets the targets and settles
    // sooner stays.
    if (r.current.meets &&
        (!r.optimised.meets || *r.current.step.settlingS <= *r.optimised.step.settlingS))
        r.optimised = r.current;
    r.found = r.optimised.meets;
    return r;
}

} // namespace tornavex
