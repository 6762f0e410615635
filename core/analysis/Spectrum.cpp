/*
 * Turns samples into a one-sided power density by averaging the transforms of half-overlapping
 * windowed segments, and reads levels from it. Both entries, the one-shot ComputeSpectrum and the
 * piecewise WelchAverager, check the settings first and then feed whole segments to the same
 * Engine. The Engine only sums raw squared magnitudes; scaling waits until a result is asked for,
 * so a result can be taken at any point and adding can go on. The level functions work on the
 * finished density and take the unit per code as a factor.
 */
#include "analysis/Spectrum.h"

#include <unsupported/Eigen/FFT>

#include <algorithm>
#include <cmath>
#include <complex>

namespace tornavex {

bool UsableSegment(int64_t segment) {
    // Zero would pass the bit test, so the lower bound has to exclude it.
    return segment >= MinSpectrumSegment && segment <= MaxSpectrumSegment &&
           (segment & (segment - 1)) == 0;
}

Outcome CheckSpectrumSettings(const SpectrumSettings &s) {
    // Written as a negated comparison so that NaN is refused too.
    if (!(s.rateHz > 0) || !std::isfinite(s.rateHz))
        return Problem{QStringLiteral("the rate %1 Hz is not a rate a spectrum can be scaled by")
                           .arg(s.rateHz)};
    if (!UsableSegment(s.segment))
        return Problem{
            QStringLiteral("the segment of %1 samples is not a power of two from %2 to %3")
                .arg(s.segment)
                .arg(MinSpectrumSegment)
                .arg(MaxSpectrumSegment)};
    return Done{};
}

// One segment at a time: window and transform kept, the squared magnitudes summed.
struct WelchAverager::Engine {
    explicit Engine(const SpectrumSettings &s)
        : settings(s), n(size_t(s.segment)), window(WindowCoefficients(s.window, s.segment)),
          buffer(n), spectrum(n / 2 + 1), power(n / 2 + 1, 0.0) {
        // The forward transform then writes just bins 0 to n/2, the size spectrum is given.
        fft.SetFlag(Eigen::FFT<double>::HalfSpectrum);
        // The mean comes out after the transform: the window's own transform is a_0 N at
        // bin 0 and (-1)^m a_m N / 2 at bin m, nothing elsewhere, so one pass over the
        // samples does.
        const std::vector<double> terms = CosineTerms(s.window);
        // With terms 0.5 and 0.5 and n = 4096 this holds 2048 for bin 0 and -1024 for bin 1.
        for (size_t m = 0; m < terms.size(); ++m)
            windowDft.push_back(double(n) * terms[m] * (m == 0 ? 1.0 : (m % 2 ? -0.5 : 0.5)));
    }

    template <typename T> void Segment(const T *p) {
        // Four sums, so the adds don't wait on each other.
        double sum[4] = {0, 0, 0, 0};
        // Steps of four need n to be a multiple of four, which the power-of-two check ensures.
        for (size_t i = 0; i < n; i += 4) {
            for (size_t j = 0; j < 4; ++j) {
                const double v = double(p[i + j]);
                sum[j] += v;
                buffer[i + j] = v * window[i + j];
            }
        }
        const double mean = (sum[0] + sum[1] + sum[2] + sum[3]) / double(n);
        fft.fwd(spectrum.data(), buffer.data(), Eigen::Index(n));
        // The transform is linear, so this equals windowing the samples with their plain mean
        // already removed.
        for (size_t m = 0; m < windowDft.size(); ++m)
            spectrum[m] -= mean * windowDft[m];
        for (size_t k = 0; k < power.size(); ++k)
            power[k] +=
                spectrum[k].real() * spectrum[k].real() + spectrum[k].imag() * spectrum[k].imag();
        ++count;
    }

    // The return type is qualified because inside this class Result names the method.
    tornavex::Result<Spectrum> Result(uint64_t samples) const {
        if (count == 0)
            return Problem{QStringLiteral("%1 samples are fewer than one segment of %2")
                                      .arg(qulonglong(samples))
                                      .arg(n)};
        double sumW = 0, sumW2 = 0;
        for (double v : window) {
            sumW += v;
            sumW2 += v * v;
        }
        Spectrum out;
        out.settings = settings;
        out.averages = int(count);
        out.binHz = settings.rateHz / double(n);
        out.coherentGain = sumW / double(n);
        // Window terms 0.5 and 0.5 give sumW = n/2 and sumW2 = 3n/8, hence 1.5 bins.
        out.enbwBins = double(n) * sumW2 / (sumW * sumW);
        out.enbwHz = out.enbwBins * out.binHz;
        // Parseval: sum_k |X_k|^2 = N sum (x w)^2, so |X_k|^2 / (rate sum w^2) integrates
        // over bins of rate / N to the windowed mean square; one-sided doubles all but 0
        // and N/2.
        const double scale = 1.0 / (double(count) * settings.rateHz * sumW2);
        const size_t bins = power.size();
        out.psd.resize(bins);
        for (size_t k = 0; k < bins; ++k)
            out.psd[k] = power[k] * scale * (k == 0 || k + 1 == bins ? 1.0 : 2.0);
        return out;
    }

    SpectrumSettings settings;
    // Must stay declared above the vectors, which are sized from it in declaration order.
    size_t n;
    std::vector<double> window, windowDft, buffer;
    Eigen::FFT<double> fft;
    std::vector<std::complex<double>> spectrum;
    std::vector<double> power;
    uint64_t count = 0;
};

namespace {

template <typename T> Result<Spectrum> Welch(std::span<const T> x, const SpectrumSettings &s) {
    if (const Outcome usable = CheckSpectrumSettings(s); !usable)
        return Problem{usable.Why()};
    WelchAverager::Engine engine(s);
    const size_t n = engine.n;
    // 10000 samples with n = 4096 give segments at 0, 2048 and 4096; the last 1808 samples don't
    // fill another and are left out.
    for (size_t at = 0; at + n <= x.size(); at += n / 2)
        engine.Segment(x.data() + at);
    return engine.Result(x.size());
}

// The part of bin k's width, half a bin either side of its centre and within 0 .. rate/2,
// that lies in [from, to], in hertz.
double Overlap(const Spectrum &s, size_t k, double from, double to) {
    // psd must not be empty here, or the index wraps round. The first and last bins count for half
    // a width.
    const double nyquist = s.Hz(s.psd.size() - 1);
    const double lo = std::max({0.0, (double(k) - 0.5) * s.binHz, from});
    const double hi = std::min({nyquist, (double(k) + 0.5) * s.binHz, to});
    return std::max(0.0, hi - lo);
}

} // namespace

Result<Spectrum> ComputeSpectrum(std::span<const double> samples, const SpectrumSettings &settings) {
    return Welch(samples, settings);
}

Result<Spectrum> ComputeSpectrum(std::span<const int16_t> samples, const SpectrumSettings &settings) {
    return Welch(samples, settings);
}

WelchAverager::WelchAverager(const SpectrumSettings &settings)
    : problem_(CheckSpectrumSettings(settings).Why()) {
    if (problem_.isEmpty()) {
        engine_ = std::make_unique<Engine>(settings);
        pending_.reserve(engine_->n);
    }
}

// Defined here because destroying engine_ needs the complete Engine, which the header only
// declares.
WelchAverager::~WelchAverager() = default;

void WelchAverager::Add(std::span<const double> samples) {
    // Counted even when the settings were refused and the samples are dropped.
    samples_ += samples.size();
    if (!engine_)
        return;
    const size_t n = engine_->n;
    while (!samples.empty()) {
        const size_t take = std::min(samples.size(), n - pending_.size());
        pending_.insert(pending_.end(), samples.begin(), samples.begin() + std::ptrdiff_t(take));
        samples = samples.subspan(take);
        if (pending_.size() == n) {
            engine_->Segment(pending_.data());
            // The newer half stays as the start of the next segment, so the segments are the same
            // however the samples were split. pending_ is always below n at the loop's top, so
            // each pass takes at least one sample.
            pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(n / 2));
        }
    }
}

uint64_t WelchAverager::Samples() const {
    return samples_;
}

Result<Spectrum> WelchAverager::Result() const {
    if (!engine_)
        return Problem{problem_};
    return engine_->Result(samples_);
}

std::vector<double> Density(const Spectrum &s, double unitsPerCode) {
    std::vector<double> d(s.psd.size());
    const double g = std::fabs(unitsPerCode);
    for (size_t k = 0; k < d.size(); ++k)
        d[k] = std::sqrt(s.psd[k]) * g;
    return d;
}

double AverageQuantile(double averages, double z) {
    // One average and z = 0 give nu = 2, c = 1/9 and (8/9)^3, about 0.70. The clamp below keeps a
    // very low z from giving a negative quantile.
    const double nu = 2.0 * std::max(averages, 1.0);
    const double c = 2.0 / (9.0 * nu);
    return std::pow(std::max(0.0, 1.0 - c + z * std::sqrt(c)), 3.0);
}

double LevelDb(double value) {
    return value > 0 ? 20.0 * std::log10(value) : -400.0;
}

double BandRms(const Spectrum &s, double fromHz, double toHz, double unitsPerCode) {
    if (s.psd.empty() || !(toHz > fromHz))
        return 0;
    // May start one bin early, where Overlap adds 0; the clamp keeps the index valid for a band
    // outside the spectrum.
    const size_t first =
        size_t(std::clamp(std::floor(fromHz / s.binHz - 0.5), 0.0, double(s.psd.size() - 1)));
    double power = 0;
    for (size_t k = first; k < s.psd.size() && (double(k) - 0.5) * s.binHz < toHz; ++k)
        power += s.psd[k] * Overlap(s, k, fromHz, toHz);
    return std::sqrt(power) * std::fabs(unitsPerCode);
}

std::vector<double> CumulativeRms(const Spectrum &s, double unitsPerCode) {
    std::vector<double> rms(s.psd.size());
    double power = 0;
    for (size_t k = 0; k < rms.size(); ++k) {
        // Power is summed and the root taken per bin, since RMS values don't add. The infinite
        // limit leaves rate/2 as the upper bound.
        power += s.psd[k] * Overlap(s, k, 0.0, HUGE_VAL);
        rms[k] = std::sqrt(power) * std::fabs(unitsPerCode);
    }
    return rms;
}

} // namespace tornavex
