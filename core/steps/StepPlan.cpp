/*
 * Turns a dwell into a sample count and decides whether a step plan can run. The check goes from
 * the channel through the levels, dwell and edge count to the limits that depend on the rate, and
 * returns the first problem as text for the user. Without a rate that last part is skipped, so a
 * plan that passed may still fail once the rate is known.
 */
#include "steps/StepPlan.h"

#include "params/NumberRules.h"

#include <QLocale>

#include <bit>
#include <cmath>

namespace tornavex {

namespace {

// Six significant digits, for limits and derived figures.
QString Number(double value) {
    return QString::number(value, 'g', 6);
}

// The plan's own figures as given: 3600.001 s must not read as 3600 s.
QString Exact(double value) {
    // The fewest digits that read back as the same double.
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

} // namespace

// Halves round up: 0.5 s at 1001 Hz is 500.5, so 501 samples. Anything below 1, or NaN, becomes 1,
// and the cap comes before the cast because converting a double beyond uint64_t's range is
// undefined.
uint64_t DwellSamples(double dwellSeconds, double rateHz) {
    const double n = std::round(dwellSeconds * rateHz);
    return n >= 1 ? (n < 1e18 ? uint64_t(n) : uint64_t(1e18)) : 1;
}

Outcome CheckStepPlan(const StepPlan &plan, std::optional<double> rateHz) {
    if (plan.channel != 0 && plan.channel != 1)
        return Problem{QStringLiteral("Channel %1 does not exist: a board has channels 1 and 2.")
                           .arg(plan.channel + 1)};
    if (plan.lowWord == plan.highWord)
        return Problem{QStringLiteral("Low and high are the same word (0x%1): there is no step.")
                           .arg(HexText(plan.lowWord, 8))};
    // 0 and -0 are two words but one level.
    if (std::bit_cast<float>(plan.lowWord) == std::bit_cast<float>(plan.highWord))
        return Problem{
            QStringLiteral("Low and high are the same level (0x%1 and 0x%2): there is no "
                           "step.")
                .arg(HexText(plan.lowWord, 8), HexText(plan.highWord, 8))};
    // Comes before the range checks so that infinity and NaN get this message rather than one
    // about length.
    if (!std::isfinite(plan.dwellSeconds))
        return Problem{QStringLiteral("A dwell of %1 s is not a number of seconds.")
                           .arg(Exact(plan.dwellSeconds))};
    if (!(plan.dwellSeconds >= MinDwellSeconds))
        return Problem{QStringLiteral("A dwell of %1 s is under two poll ticks (%2 s).")
                           .arg(Exact(plan.dwellSeconds), Number(MinDwellSeconds))};
    if (!(plan.dwellSeconds <= MaxDwellSeconds))
        return Problem{
            QStringLiteral("A dwell of %1 s is over an hour.").arg(Exact(plan.dwellSeconds))};
    if (plan.edges < 1 || plan.edges > MaxStepEdges)
        return Problem{
            QStringLiteral("%1 edges is not from 1 to %2.").arg(plan.edges).arg(MaxStepEdges)};
    if (rateHz) {
        const double samples = plan.dwellSeconds * *rateHz;
        // Compares the unrounded product, unlike DwellSamples, so a fraction below the minimum is
        // refused even where rounding would reach it. The negated form also refuses a NaN product,
        // which a plain less-than would let through.
        if (!(samples >= double(MinDwellSamples)))
            return Problem{
                QStringLiteral("A dwell of %1 s at %2 Hz is %3 samples; a level needs at least "
                               "%4.")
                    .arg(Exact(plan.dwellSeconds), Exact(*rateHz), Number(samples))
                    .arg(MinDwellSamples)};
        if (!(samples <= double(MaxDwellSamples)))
            return Problem{
                // The three-string arg fills %1 to %3 in one pass; each later arg takes the lowest
                // marker left, so their order must follow %4, %5.
                QStringLiteral("A dwell of %1 s at %2 Hz is %3 samples, more than the %4 a "
                               "level keeps; at this rate a dwell is at most %5 s.")
                    .arg(Exact(plan.dwellSeconds), Exact(*rateHz), Number(samples))
                    .arg(MaxDwellSamples)
                    .arg(Number(double(MaxDwellSamples) / *rateHz))};
    }
    return Done{};
}

} // namespace tornavex
