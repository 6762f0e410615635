// Round tick values for plot axes: 1-2-5 steps on linear axes, decades on logarithmic ones.
#pragma once

#include <QString>

#include <vector>

namespace tornavex {

struct AxisTicks {
    std::vector<double> values; // ascending, all within [lo, hi]
    double step = 0;            // the linear step; 0 for decades
};

// At most about maxCount ticks of a 1, 2 or 5 times a power of ten step.
AxisTicks LinearTicks(double lo, double hi, int maxCount);
// Decades within [lo, hi] (both > 0), thinned to about maxCount; when fewer than two
// decades fall inside, linear ticks instead.
AxisTicks Log10Ticks(double lo, double hi, int maxCount);

// A tick's text: as many decimals as the step needs, or a k/M/G suffix for decades and
// large round values ("1k", "10M"); never "-0".
QString TickText(double value, double step);

} // namespace tornavex
