// Where a plot's numbers stop being usable: shared by its drawing and its pointer handling.
#pragma once

#include <cmath>
#include <limits>

namespace tornavex::plot {

constexpr double Nan = std::numeric_limits<double>::quiet_NaN();
// Keeps a log axis away from zero and from the end of the double range.
constexpr double LogFloor = 1e-300;

// Space between a plot's parts, in pixels.
constexpr int Gap = 4;

inline bool Finite(double a, double b) {
    return std::isfinite(a) && std::isfinite(b);
}

} // namespace tornavex::plot
