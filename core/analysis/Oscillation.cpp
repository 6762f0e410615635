#include "analysis/Oscillation.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numbers>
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

// Σ e^(iαm) over m = 0 … count-1, closed: the Gram matrix of sines sampled evenly needs no
// pass over the data.
std::pair<double, double> PhasorSum(double alpha, double count) {
    const double half = std::sin(alpha / 2);
    const double dirichlet = half == 0 ? count : std::sin(count * alpha / 2) / half;
    const double middle = alpha * (count - 1) / 2;
    return {dirichlet * std::cos(middle), dirichlet * std::sin(middle)};
}

// Whether the fit of a constant and the harmonics of cyclesPerSample below half the rate
// explains every stride-th of values well enough: the fitted part's RMS at least
// MinClearance times the residual's.
bool StandsClear(std::span<const double> values, size_t stride, double cyclesPerSample) {
    int harmonics = 0;
    while (harmonics < MaxHarmonics && (harmonics + 1) * cyclesPerSample < 0.5)
        ++harmonics;
    if (harmonics == 0 || values.size() < MinStretch)
        return false;
    const size_t count = (values.size() + stride - 1) / stride;
    double mean = 0;
    for (size_t i = 0; i < count; ++i)
        mean += values[i * stride];
    mean /= static_cast<double>(count);

    constexpr int MaxTerms = 2 * MaxHarmonics + 1;
    const int terms = 2 * harmonics + 1;
    using Matrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, MaxTerms, MaxTerms>;
    using Vector = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, MaxTerms, 1>;
    double projection[MaxTerms] = {};
    double energy = 0; // about the mean
    const double step = 2 * std::numbers::pi * cyclesPerSample * static_cast<double>(stride);
    const double turnRe = std::cos(step), turnIm = std::sin(step);
    double re = 1, im = 0; // the fundamental's phase
    for (size_t i = 0; i < count; ++i) {
        if (i % 64 == 0) { // the recurrence drifts by rounding: start it afresh now and then
            re = std::cos(step * static_cast<double>(i));
            im = std::sin(step * static_cast<double>(i));
        }
        const double y = values[i * stride] - mean;
        energy += y * y;
        projection[0] += y;
        double hRe = re, hIm = im;
        for (int k = 0; k < harmonics; ++k) {
            projection[2 * k + 1] += hRe * y;
            projection[2 * k + 2] += hIm * y;
            const double next = hRe * re - hIm * im;
            hIm = hRe * im + hIm * re;
            hRe = next;
        }
        const double next = re * turnRe - im * turnIm;
        im = re * turnIm + im * turnRe;
        re = next;
    }
    if (!(energy > 0) || !std::isfinite(energy))
        return false;

    // Columns: the constant, then cos kθm and sin kθm for k = 1 … harmonics.
    const double m = static_cast<double>(count);
    auto sum = [&](int k) { return PhasorSum(k * step, m); };
    Matrix g(terms, terms);
    Vector b(terms);
    g(0, 0) = m;
    for (int j = 1; j <= harmonics; ++j) {
        const auto [cj, sj] = sum(j);
        g(0, 2 * j - 1) = g(2 * j - 1, 0) = cj;
        g(0, 2 * j) = g(2 * j, 0) = sj;
        for (int k = 1; k <= harmonics; ++k) {
            const auto [cd, sd] = sum(j - k);
            const auto [cs, ss] = sum(j + k);
            g(2 * j - 1, 2 * k - 1) = (cd + cs) / 2;                   // cos·cos
            g(2 * j, 2 * k) = (cd - cs) / 2;                           // sin·sin
            g(2 * j - 1, 2 * k) = g(2 * k, 2 * j - 1) = (ss - sd) / 2; // cos jθm · sin kθm
        }
    }
    for (int r = 0; r < terms; ++r)
        b[r] = projection[r];
    const Eigen::SelfAdjointEigenSolver<Matrix> eigen(g);
    const Vector along = eigen.eigenvectors().transpose() * b;
    const double largest = eigen.eigenvalues().maxCoeff();
    double fitted = 0;
    for (int k = 0; k < terms; ++k)
        if (eigen.eigenvalues()[k] > 1e-9 * largest)
            fitted += along[k] * along[k] / eigen.eigenvalues()[k];
    const double residual = std::max(0.0, energy - fitted);
    return fitted >= MinClearance * MinClearance * residual;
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
    if (!std::isfinite(o.cyclesPerSample) || !(o.cyclesPerSample > 0))
        return std::nullopt;
    const uint64_t fitted = std::min<uint64_t>(
        n - o.from,
        static_cast<uint64_t>(std::ceil(static_cast<double>(FitPeriods) / o.cyclesPerSample)));
    const auto stride = static_cast<size_t>(
        std::max(1.0, std::floor(1 / (static_cast<double>(FitSamples) * o.cyclesPerSample))));
    if (!StandsClear(values.subspan(n - fitted), stride, o.cyclesPerSample))
        return std::nullopt;
    return o;
}

} // namespace tornavex
