/*
 * Picks round axis positions by working in whole multiples of a step or in whole powers of ten,
 * then formats them. Log10Ticks falls back to LinearTicks on short ranges. The step it returns is
 * the signal TickText relies on, where 0 means decades, so values and step belong together.
 * Unusable bounds give an empty tick list.
 */
#include "plot/AxisTicks.h"

#include <algorithm>
#include <cmath>

namespace tornavex {

namespace {

// A span of 10 with maxCount 4 gives raw 2.5 and power 1, so 5 is chosen. Both ends can land on a
// tick, so a span of 100 with maxCount 5 steps by 20 and yields six ticks.
double NiceStep(double span, int maxCount) {
    const double raw = span / std::max(maxCount, 1);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw)
            return m * power;
    return 10 * power;
}

} // namespace

AxisTicks LinearTicks(double lo, double hi, int maxCount) {
    AxisTicks ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo) || maxCount < 1)
        return ticks;
    const double step = NiceStep(hi - lo, maxCount);
    if (!std::isfinite(step) || step <= 0)
        return ticks;
    ticks.step = step;
    // Counting in whole multiples keeps rounding errors from adding up along the axis, as repeated
    // addition of step would.
    const double first = std::ceil(lo / step);
    const double last = std::floor(hi / step);
    // A step too small for the values' precision would loop for ever.
    if (!(last - first < 1000))
        return ticks;
    for (double k = first; k <= last; ++k) {
        const double v = k * step;
        ticks.values.push_back(std::abs(v) < step * 1e-9 ? 0.0 : v);
    }
    return ticks;
}

AxisTicks Log10Ticks(double lo, double hi, int maxCount) {
    if (!(lo > 0) || !std::isfinite(hi) || !(hi > lo))
        return {};
    // The tolerance keeps a bound that is itself a decade when its logarithm lands a hair off a
    // whole number.
    const double first = std::ceil(std::log10(lo) - 1e-9);
    const double last = std::floor(std::log10(hi) + 1e-9);
    if (last - first < 1)
        return LinearTicks(lo, hi, maxCount);
    // From 1 to 1e9 there are ten decades; with maxCount 4 every third is kept, giving exponents
    // 0, 3, 6 and 9.
    const double every = std::max(1.0, std::ceil((last - first + 1) / std::max(maxCount, 1)));
    AxisTicks ticks;
    for (double e = first; e <= last; e += every)
        ticks.values.push_back(std::pow(10.0, e));
    return ticks;
}

QString TickText(double value, double step) {
    if (!std::isfinite(value))
        return {};
    const double magnitude = std::abs(value);
    if (magnitude < 1e-300 || (step > 0 && magnitude < step * 1e-9))
        return QStringLiteral("0");
    // Decades and large round values read better with a suffix.
    if (step == 0 ? magnitude >= 1e4 : magnitude >= 1e6 && step >= 1e3) {
        static const char *const suffixes[] = {"k", "M", "G", "T"};
        int power = 0;
        double scaled = value;
        while (std::abs(scaled) >= 1e3 && power < 4) {
            scaled /= 1e3;
            ++power;
        }
        // The step is scaled like the value: 1.5e6 with step 5e5 becomes 1.5 with step 0.5, hence
        // one decimal and "1.5M".
        const double scaledStep = step / std::pow(1e3, power);
        const int decimals =
            step > 0 ? std::clamp(static_cast<int>(-std::floor(std::log10(scaledStep))), 0, 6) : 0;
        // The threshold above guarantees at least one division by 1000, so power - 1 is a valid
        // index.
        return QString::number(scaled, 'f', decimals) + QLatin1String(suffixes[power - 1]);
    }
    if (step == 0)
        return QString::number(value, 'g', 6);
    const int decimals = std::clamp(static_cast<int>(-std::floor(std::log10(step) + 1e-9)), 0, 12);
    return QString::number(value, 'f', decimals);
}

} // namespace tornavex
