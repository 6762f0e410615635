/*
 * Predicts the noise spectrum of a closed loop from a model of the plant, and compares measured
 * spectra with it. ShapesAt works out how strongly sensor and DAC noise reach the codes at each
 * frequency, or gives a problem when the rate is unusable or the loop unstable. PredictNoise
 * weighs those gains with the noise levels, and EstimateSensorNoise solves the same sum backwards
 * for the sensor's level. ExcessOverModel takes a finished prediction and finds the bands where
 * the measurement stands above it.
 */
#include "analysis/NoisePrediction.h"

#include "analysis/StepResponse.h"
#include "tuning/LoopMargins.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace tornavex {

namespace {

using Complex = std::complex<double>;
using namespace quorlan_model;

// The held plant behind its transport delay: DAC volts to sensor volts at f cycles per
// sample.
Complex HeldPlantWithDelay(const Rational &held, int delaySamples, double f) {
    const Complex zi = std::polar(1.0, -2.0 * std::numbers::pi * f);
    // A delay of n samples is a factor z^-n of magnitude 1: it turns the phase and leaves the gain
    // alone.
    return EvaluateRational(held, f) * std::pow(zi, std::clamp(delaySamples, 0, MaxDelaySamples));
}

// What one code^2 of white input at the sensor (noise and rounding) and one DAC code^2 of
// rounding put into the codes at f, both through the closed loop: |S|^2 and |S H|^2.
struct Gains {
    double sensor = 0, dac = 0;
};

struct Shapes {
    std::vector<Gains> gains;
    QString problem;
};

Shapes ShapesAt(const NoiseModel &m, int channel, std::span<const double> hz) {
    Shapes out;
    if (!(m.rateHz > 0) || !std::isfinite(m.rateHz)) {
        out.problem = QStringLiteral("no rate to predict the noise at");
        return out;
    }
    const double rate = BoardRate(m.rateHz);
    const Rational loop = OpenLoop(m.words, channel, m.plant, m.rateHz);
    // Must come before the gains: 1 / (1 + L) gives ordinary-looking numbers for an unstable loop
    // as well, though its noise never settles to a level.
    if (!ComputeMargins(loop, rate, 400).stable) {
        out.problem = QStringLiteral("the twin's loop of channel %1 is unstable: its noise "
                                     "has no level to predict")
                          .arg(channel + 1);
        return out;
    }
    // One DAC code is 1 / DacCodesPerVolt volts, and one volt is 1 / AdcVoltsPerCode codes at the
    // input.
    const double dacToCodes = 1.0 / (DacCodesPerVolt * AdcVoltsPerCode);
    const Rational held = HeldPlant(m.plant, rate);
    out.gains.reserve(hz.size());
    for (double f : hz) {
        const double cycles = f / rate;
        const Complex s = 1.0 / (1.0 + EvaluateRational(loop, cycles));
        const Complex h = HeldPlantWithDelay(held, m.plant.delaySamples, cycles) * dacToCodes;
        out.gains.push_back({std::norm(s), std::norm(s * h)});
    }
    return out;
}

// One-sided: twice the two-sided density inside the band, once at 0 and rate/2.
double Sides(double f, double rateHz) {
    return f <= 0 || f >= rateHz / 2 ? 1.0 : 2.0;
}

// Two significant figures, without an exponent: "15", "0.12", "1200".
QString Figure(double v) {
    if (!(v > 0))
        return QStringLiteral("0");
    int digits = int(std::floor(std::log10(v)));
    // 1234 has digits 3 and rounds to 1200 without decimals; 0.1234 has digits -1 and rounds to
    // 0.12 with two.
    const double rounded = std::round(v / std::pow(10.0, digits - 1)) * std::pow(10.0, digits - 1);
    if (rounded >= std::pow(10.0, digits + 1)) // 9.96 became 10
        ++digits;
    return QString::number(rounded, 'f', std::max(0, 1 - digits));
}

} // namespace

double QuantisationFloorPsd(double rateHz) {
    // Rounding to whole codes has a variance of 1/12 code^2, spread evenly from 0 to rate/2: 1/12
    // divided by rate/2.
    return 2.0 / 12.0 / rateHz;
}

NoisePrediction PredictNoise(const NoiseModel &m, int channel, std::span<const double> hz) {
    NoisePrediction out;
    const Shapes shapes = ShapesAt(m, channel, hz);
    if (!shapes.problem.isEmpty()) {
        out.problem = shapes.problem;
        return out;
    }
    // Independent noises add as variances, so the sensor's level is turned into codes and squared
    // before the 1/12 for rounding joins it.
    const double sensor = std::pow(m.sensorNoiseVolts / AdcVoltsPerCode, 2) + 1.0 / 12.0;
    out.psd.resize(hz.size());
    for (size_t i = 0; i < hz.size(); ++i) {
        const Gains &g = shapes.gains[i];
        out.psd[i] = (g.sensor * sensor + g.dac / 12.0) * Sides(hz[i], m.rateHz) / m.rateHz;
    }
    return out;
}

NoisePrediction PredictNoise(const NoiseModel &m, int channel, const Spectrum &s) {
    std::vector<double> hz(s.psd.size());
    for (size_t k = 0; k < hz.size(); ++k)
        hz[k] = s.Hz(k);
    return PredictNoise(m, channel, hz);
}

std::optional<double> EstimateSensorNoise(const Spectrum &measured, const NoiseModel &m,
                                          int channel) {
    // Past the lowest bins, where the mean came out.
    const size_t first = size_t(MainLobeBins(measured.settings.window)) + 1;
    if (measured.psd.size() < first + 2)
        return std::nullopt;
    std::vector<double> hz;
    // The last bin is left out, as it is one-sided in its own way; hence the need for first + 2
    // bins to have even one ratio.
    for (size_t k = first; k + 1 < measured.psd.size(); ++k)
        hz.push_back(measured.Hz(k));
    const Shapes shapes = ShapesAt(m, channel, hz);
    if (!shapes.problem.isEmpty())
        return std::nullopt;
    std::vector<double> ratio;
    for (size_t i = 0; i < hz.size(); ++i) {
        const Gains &g = shapes.gains[i];
        const double scale = Sides(hz[i], m.rateHz) / m.rateHz;
        // PredictNoise's sum solved for the sensor term: undo the density scale, take off the
        // DAC's rounding, divide by the loop's gain.
        if (g.sensor > 0)
            ratio.push_back((measured.psd[first + i] / scale - g.dac / 12.0) / g.sensor);
    }
    if (ratio.empty())
        return std::nullopt;
    const auto mid = ratio.begin() + std::ptrdiff_t(ratio.size() / 2);
    // A median, so that strong tones in a minority of the bins hardly move the estimate.
    std::nth_element(ratio.begin(), mid, ratio.end());
    // The 1/12 that PredictNoise adds for rounding comes off again. Chance can push the rest below
    // zero, which the next line turns into no sensor noise.
    const double codes2 = *mid / AverageQuantile(measured.averages, 0.0) - 1.0 / 12.0;
    return std::sqrt(std::max(0.0, codes2)) * AdcVoltsPerCode;
}

std::vector<ModelExcess> ExcessOverModel(const Spectrum &s, std::span<const double> predicted) {
    std::vector<ModelExcess> out;
    const size_t bins = std::min(s.psd.size(), predicted.size());
    const size_t first = size_t(MainLobeBins(s.settings.window)) + 1;
    if (bins < first + 2)
        return out;
    const double nyquist = s.Hz(s.psd.size() - 1);
    struct Band {
        double lo, hi, measured, predicted;
    };
    std::optional<Band> open;
    auto close = [&] {
        // The last band's upper edge can pass the highest bin, so it is cut there. The excess is
        // the ratio of the sums over the whole run of bands, not a mean of their decibels.
        if (open && open->predicted > 0)
            out.push_back({open->lo, std::min(open->hi, nyquist),
                           10.0 * std::log10(open->measured / open->predicted)});
        open.reset();
    };
    const double ratio = std::pow(2.0, 1.0 / 6.0);
    size_t k = first;
    // Bands are a sixth of an octave wide, starting half a bin below the first bin used. Low down
    // they can be narrower than a bin: with first 3 and 1 Hz bins, 2.5 to 2.81 is empty and the
    // next band takes bin 3. An empty band neither extends nor ends an open run.
    for (double lo = (double(first) - 0.5) * s.binHz; k < bins; lo *= ratio) {
        const double hi = lo * ratio;
        double measured = 0, expected = 0;
        size_t count = 0;
        for (; k < bins && s.Hz(k) < hi; ++k, ++count) {
            measured += s.psd[k];
            expected += predicted[k];
        }
        if (count == 0)
            continue;
        const double spread =
            AverageQuantile(s.averages * std::max(1.0, double(count) / s.enbwBins), 4.75);
        // A band counts only from twice the expected power, about 3 dB, or from the larger spread
        // limit. That limit takes the band's width into account: 10 averages and 30 bins at an
        // enbwBins of 1.5 count as 200 averages.
        if (expected > 0 && measured > expected * std::max(2.0, spread)) {
            if (!open)
                open = Band{lo, hi, 0, 0};
            open->hi = hi;
            open->measured += measured;
            open->predicted += expected;
        } else {
            close();
        }
    }
    // A run that reaches the last bin has no quieter band after it to end it.
    close();
    return out;
}

QString ExcessText(int channel, const ModelExcess &e) {
    return QStringLiteral("ch%1 %2\u2013%3 Hz: %4 dB above the model")
        .arg(channel + 1)
        .arg(Figure(e.fromHz), Figure(e.toHz))
        .arg(std::lround(e.db));
}

} // namespace tornavex
