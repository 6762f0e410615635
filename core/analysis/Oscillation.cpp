#include "Oscillation.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tornavex {

namespace {

struct Level {
    double mean = 0;
    double rms = 0;
};

Level LevelOf(std::span<const double> values) {
    Level level;
    if (values.empty())
        return level;
    double sum = 0;
    for (const double v : values)
        sum += v;
    level.mean = sum / static_cast<double>(values.size());
    double sq = 0;
    for (const double v : values)
        sq += (v - level.mean) * (v - level.mean);
    level.rms = std::sqrt(sq / static_cast<double>(values.size()));
    return level;
}

// Times of the rises through mean, each interpolated between the two samples that straddle
// it, counted only once the signal has also gone from below mean - h to above mean + h.
std::vector<double> Rises(std::span<const double> values, double mean, double h) {
    std::vector<double> rises;
    int side = 0; // -1 below the band, 1 above, 0 not yet known
    double crossing = -1;
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        if (i > 0 && values[i - 1] <= mean && v > mean)
            crossing = static_cast<double>(i - 1) + (mean - values[i - 1]) / (v - values[i - 1]);
        if (v > mean + h) {
            if (side < 0 && crossing >= 0)
                rises.push_back(crossing);
            side = 1;
        } else if (v < mean - h) {
            side = -1;
        }
    }
    return rises;
}

} // namespace

std::optional<Oscillation> FindOscillation(std::span<const double> values) {
    const size_t n = values.size();
    if (n < 2 * (MinPeriods + 1))
        return std::nullopt;
    const Level level = LevelOf(values.subspan(n / 2));
    if (!(level.rms > 0) || !std::isfinite(level.rms))
        return std::nullopt;
    const std::vector<double> rises = Rises(values, level.mean, level.rms / 2);
    if (rises.size() < MinPeriods + 1)
        return std::nullopt;

    std::vector<double> periods(rises.size() - 1);
    for (size_t k = 0; k + 1 < rises.size(); ++k)
        periods[k] = rises[k + 1] - rises[k];
    // The reference: the median of the newer half of the periods.
    std::vector<double> newer(periods.end() - static_cast<std::ptrdiff_t>((periods.size() + 1) / 2),
                              periods.end());
    std::nth_element(newer.begin(), newer.begin() + static_cast<std::ptrdiff_t>(newer.size() / 2),
                     newer.end());
    const double reference = newer[newer.size() / 2];
    // Back from the newest period while each agrees with it.
    size_t first = periods.size();
    while (first > 0 && std::abs(periods[first - 1] - reference) <= PeriodTolerance * reference)
        --first;
    const uint64_t regular = periods.size() - first;
    if (regular < MinPeriods)
        return std::nullopt;

    Oscillation o;
    o.periods = regular;
    o.cyclesPerSample = static_cast<double>(regular) / (rises.back() - rises[first]);
    o.from = static_cast<uint64_t>(std::floor(rises[first]));
    const auto [lo, hi] =
        std::minmax_element(values.begin() + static_cast<std::ptrdiff_t>(o.from), values.end());
    o.min = *lo;
    o.max = *hi;
    if (!std::isfinite(o.cyclesPerSample))
        return std::nullopt;
    return o;
}

} // namespace tornavex
