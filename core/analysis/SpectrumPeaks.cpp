#include "analysis/SpectrumPeaks.h"

#include <algorithm>
#include <cmath>

namespace tornavex {

namespace {

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    const auto mid = v.begin() + std::ptrdiff_t(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// A tone's share of its power that falls in bin j when it lies at bin f: |W(j - f)|^2 over
// N sum(w^2), which sums to 1 over all bins.
double Share(const Spectrum &s, double j, double f, double norm) {
    return std::norm(WindowTransform(s.settings.window, s.settings.segment, j - f)) / norm;
}

} // namespace

std::vector<double> NoiseFloor(const Spectrum &s) {
    const size_t bins = s.psd.size();
    const int lobe = MainLobeBins(s.settings.window);
    const size_t block = size_t(std::max(32, 8 * (2 * lobe + 1)));
    const size_t blocks = (bins + block - 1) / block;
    std::vector<double> medians(blocks);
    for (size_t b = 0; b < blocks; ++b) {
        const auto from = s.psd.begin() + std::ptrdiff_t(b * block);
        const auto to = s.psd.begin() + std::ptrdiff_t(std::min(bins, (b + 1) * block));
        medians[b] = Median(std::vector<double>(from, to));
    }
    // The median of an average of K squared magnitudes lies below its mean.
    const double toMean = 1.0 / AverageQuantile(s.averages, 0.0);
    std::vector<double> floor(bins);
    for (size_t b = 0; b < blocks; ++b) {
        // The median of the block and its neighbours; at an end the lower of two.
        const double m = medians[b];
        double level = m;
        if (b > 0 && b + 1 < blocks) {
            const double p = medians[b - 1], n = medians[b + 1];
            level = std::max(std::min(p, n), std::min(std::max(p, n), m));
        } else if (blocks > 1) {
            level = std::min(m, medians[b > 0 ? b - 1 : b + 1]);
        }
        level *= toMean;
        for (size_t k = b * block; k < std::min(bins, (b + 1) * block); ++k)
            floor[k] = level;
    }
    return floor;
}

std::vector<SpectrumPeak> FindPeaks(const Spectrum &s, int maxPeaks, double unitsPerCode,
                                    double fromHz, double toHz) {
    std::vector<SpectrumPeak> peaks;
    const size_t bins = s.psd.size();
    const int lobe = MainLobeBins(s.settings.window);
    if (bins < size_t(4 * lobe) || maxPeaks <= 0)
        return peaks;
    const std::vector<double> floor = NoiseFloor(s);
    // Noise alone passes this about once in a million bins.
    const double threshold = std::max(2.0, AverageQuantile(s.averages, 4.75));
    const std::vector<double> w = WindowCoefficients(s.settings.window, s.settings.segment);
    double sumW2 = 0;
    for (double v : w)
        sumW2 += v * v;
    const double norm = double(s.settings.segment) * sumW2;
    const double g = std::fabs(unitsPerCode);

    for (size_t k = size_t(lobe) + 1; k + 1 < bins; ++k) {
        const double hz = s.Hz(k);
        if (hz < fromHz - s.binHz || hz > toHz + s.binHz || !(s.psd[k] > floor[k] * threshold))
            continue;
        // The largest within its main lobe; the first of equals.
        const size_t lo = k - size_t(lobe), hi = std::min(bins - 1, k + size_t(lobe));
        bool largest = true;
        for (size_t j = lo; j <= hi && largest; ++j)
            largest = j == k || (j < k ? s.psd[j] < s.psd[k] : s.psd[j] <= s.psd[k]);
        if (!largest)
            continue;
        // Where the tone lies: the bin f whose transform spreads over the lobe's bins with the
        // same centre as the excess over the floor does.
        double excess = 0, moment = 0, power = 0;
        for (size_t j = lo; j <= hi; ++j) {
            const double e = s.psd[j] - floor[j];
            power += e;
            excess += std::max(0.0, e);
            moment += double(j) * std::max(0.0, e);
        }
        // A tone's power stays in its main lobe; a hump of noise (a loop's resonance) spreads
        // past it, and is no spur.
        double beside = 0;
        int besideBins = 0;
        for (size_t d = size_t(lobe) + 1; d <= size_t(2 * lobe); ++d) {
            for (const size_t j : {k - std::min(k, d), k + d}) {
                if (j > 0 && j + 1 < bins && j != k) {
                    beside += s.psd[j] - floor[j];
                    ++besideBins;
                }
            }
        }
        if (besideBins > 0 && beside / besideBins > 0.25 * (s.psd[k] - floor[k]))
            continue;
        const double centre = moment / excess;
        auto modelCentre = [&](double f) {
            double sum = 0, m = 0;
            for (size_t j = lo; j <= hi; ++j) {
                const double share = Share(s, double(j), f, norm);
                sum += share;
                m += double(j) * share;
            }
            return m / sum;
        };
        double a = double(k) - 1.0, b = double(k) + 1.0;
        for (int it = 0; it < 50; ++it) {
            const double mid = 0.5 * (a + b);
            (modelCentre(mid) < centre ? a : b) = mid;
        }
        const double f = 0.5 * (a + b);
        double share = 0;
        for (size_t j = lo; j <= hi; ++j)
            share += Share(s, double(j), f, norm);
        SpectrumPeak p;
        p.bin = k;
        p.hz = f * s.binHz;
        if (p.hz < fromHz || p.hz > toHz)
            continue;
        p.rms = std::sqrt(std::max(0.0, power * s.binHz / share));
        p.floorDensity = std::sqrt(floor[k]);
        p.aboveFloorDb = 10.0 * std::log10(s.psd[k] / floor[k]);
        peaks.push_back(p);
    }
    std::sort(peaks.begin(), peaks.end(),
              [](const SpectrumPeak &x, const SpectrumPeak &y) { return x.rms > y.rms; });
    // A smaller peak that a larger one's leakage explains, within 6 dB, is that leakage:
    // the rectangular window's sidelobes, a tone's skirt over a low floor.
    std::vector<SpectrumPeak> kept;
    for (const SpectrumPeak &p : peaks) {
        bool leakage = false;
        for (const SpectrumPeak &big : kept) {
            const double spill =
                big.rms * big.rms / s.binHz * Share(s, double(p.bin), big.hz / s.binHz, norm);
            leakage = leakage || s.psd[p.bin] < floor[p.bin] + 4.0 * spill;
        }
        if (!leakage)
            kept.push_back(p);
        if (kept.size() == size_t(maxPeaks))
            break;
    }
    for (SpectrumPeak &p : kept) {
        p.rms *= g;
        p.floorDensity *= g;
        p.db = LevelDb(p.rms);
    }
    return kept;
}

} // namespace tornavex
