#include "tuning/MeasuredResponse.h"

#include "steps/EdgeMeasure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tornavex {

std::optional<MeasuredResponse> MeasureResponse(std::span<const EdgeCodes> edges, double rateHz,
                                                int points) {
    constexpr size_t MinSamples = 16;
    MeasuredResponse r;
    size_t n = SIZE_MAX;
    for (const EdgeCodes &e : edges)
        if (std::fabs(e.after - e.before) >= MinStepCodes && e.codes.size() >= MinSamples)
            n = std::min(n, e.codes.size());
    if (n == SIZE_MAX || !(rateHz > 0))
        return std::nullopt;
    // The average of the edges, each from 0 before to 1 after.
    std::vector<double> step(n, 0.0);
    for (const EdgeCodes &e : edges) {
        if (!(std::fabs(e.after - e.before) >= MinStepCodes && e.codes.size() >= MinSamples))
            continue;
        const double scale = 1.0 / (e.after - e.before);
        for (size_t i = 0; i < n; ++i)
            step[i] += (e.codes[i] - e.before) * scale;
        ++r.edges;
    }
    for (double &x : step)
        x /= r.edges;
    r.samples = n;
    // Noise: the average's last quarter about its mean, where the step has settled.
    const size_t tail = n - n / 4;
    double mean = 0, var = 0;
    for (size_t i = tail; i < n; ++i)
        mean += step[i];
    mean /= double(n - tail);
    for (size_t i = tail; i < n; ++i)
        var += (step[i] - mean) * (step[i] - mean);
    r.noise = std::sqrt(var / double(n - tail));

    // The impulse response is the step's difference (the step starts from 0), windowed by
    // a Tukey window: flat over the first half, a cosine taper to 0 over the second, so the
    // dwell's end leaves no edge of its own in the spectrum.
    std::vector<double> h(n);
    double windowPower = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = step[i] - (i == 0 ? 0.0 : step[i - 1]);
        const double x = double(i) / double(n);
        const double w = x < 0.5 ? 1.0 : 0.5 * (1 + std::cos(std::numbers::pi * (2 * x - 1)));
        h[i] = d * w;
        windowPower += w * w;
    }
    // The noise's spectrum: white noise of r.noise RMS, differenced and windowed the same.
    const double noiseScale = r.noise * std::sqrt(windowPower);

    // A plain DFT at the log-spaced frequencies drawn only.
    const double lo = std::log(rateHz / double(n)), hi = std::log(rateHz / 2);
    points = std::max(points, 2);
    double last = NAN;
    r.usableHz = rateHz / 2;
    for (int k = 0; k < points; ++k) {
        const double f = std::exp(lo + (hi - lo) * k / (points - 1));
        const double theta = 2 * std::numbers::pi * f / rateHz;
        std::complex<double> sum = 0;
        const std::complex<double> turn = std::polar(1.0, -theta);
        std::complex<double> z = 1;
        for (size_t i = 0; i < n; ++i) {
            sum += h[i] * z;
            z *= turn;
            if ((i & 1023) == 1023)
                z = std::polar(1.0, -theta * double(i + 1));
        }
        const double noiseAt = noiseScale * 2 * std::fabs(std::sin(theta / 2));
        if (std::abs(sum) < NoiseMargin * noiseAt) {
            r.usableHz = f;
            break;
        }
        double p = std::arg(sum) * 180 / std::numbers::pi;
        if (std::isfinite(last))
            p += 360 * std::round((last - p) / 360);
        last = p;
        r.hz.push_back(f);
        r.gainDb.push_back(20 * std::log10(std::abs(sum)));
        r.phaseDeg.push_back(p);
    }
    return r;
}

} // namespace tornavex
