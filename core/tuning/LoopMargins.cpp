#include "tuning/LoopMargins.h"

#include "analysis/PolyRoots.h"
#include "analysis/StepResponse.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace tornavex {

namespace {

using Complex = std::complex<double>;
using Poly = std::vector<double>;
using namespace quorlan_model;

double Float(const ParamWords &words, int row) {
    return double(std::bit_cast<float>(words[size_t(row)]));
}

Poly Mul(const Poly &a, const Poly &b) {
    Poly c(a.size() + b.size() - 1, 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        for (size_t j = 0; j < b.size(); ++j)
            c[i + j] += a[i] * b[j];
    return c;
}

Poly Add(const Poly &a, const Poly &b) {
    Poly c(std::max(a.size(), b.size()), 0.0);
    for (size_t i = 0; i < a.size(); ++i)
        c[i] += a[i];
    for (size_t i = 0; i < b.size(); ++i)
        c[i] += b[i];
    return c;
}

Poly Scale(Poly a, double k) {
    for (double &x : a)
        x *= k;
    return a;
}

Complex Horner(const Poly &p, Complex zInv) {
    Complex s = 0;
    for (auto it = p.rbegin(); it != p.rend(); ++it)
        s = s * zInv + *it;
    return s;
}

// The slope of the channel's linearisation where the loop rests: where A_cc lin(f) meets
// the reference (integral action drives it there), by Newton from f = 0; at 0 otherwise.
double LinearisationSlope(const ParamWords &w, int c) {
    const int l = Linear1A0 + 4 * c;
    const double a0 = Float(w, l), a1 = Float(w, l + 1), a2 = Float(w, l + 2), a3 = Float(w, l + 3);
    const double rot = Float(w, c == 0 ? RotA11 : RotA22);
    const double ref = Float(w, ReferenceGain1 + 2 * c) * Float(w, ReferenceInput1 + c) +
                       Float(w, ReferenceGain1 + 2 * c + 1);
    auto slope = [&](double f) { return a1 + f * (2 * a2 + f * 3 * a3); };
    if (a2 == 0 && a3 == 0)
        return a1;
    double f = 0;
    for (int i = 0; i < 60 && rot != 0; ++i) {
        const double g = rot * (a0 + f * (a1 + f * (a2 + f * a3))) - ref;
        const double d = rot * slope(f);
        if (d == 0 || !std::isfinite(g))
            return slope(0);
        const double next = f - g / d;
        if (std::fabs(next - f) <= 1e-12 * std::max(1.0, std::fabs(f)))
            return slope(next);
        f = next;
    }
    return slope(0);
}

} // namespace

std::complex<double> EvaluateRational(const Rational &r, double cyclesPerSample) {
    const Complex zInv = std::polar(1.0, -2.0 * std::numbers::pi * cyclesPerSample);
    return Horner(r.num, zInv) / Horner(r.den, zInv);
}

std::complex<double> ClosedLoop(const Rational &loop, double cyclesPerSample) {
    const Complex l = EvaluateRational(loop, cyclesPerSample);
    return l / (1.0 + l);
}

Rational HeldPlant(const Plant &plant, double rateHz) {
    const double t = 1.0 / rateHz;
    const double w = 2.0 * std::numbers::pi * plant.resonanceHz;
    const double z = plant.damping;
    const double beta = std::sqrt(1.0 - z * z);
    const double decay = std::exp(-z * w * t);
    const double c = std::cos(beta * w * t);
    const double s = std::sin(beta * w * t) / beta;
    const double a00 = decay * (c + z * s), a01 = decay * s, a10 = -decay * s,
                 a11 = decay * (c - z * s);
    const double b0 = plant.gain * (1.0 - a00), b1 = -plant.gain * a10;
    Rational p;
    p.num = {0.0, b0, a01 * b1 - a11 * b0};
    p.den = {1.0, -(a00 + a11), a00 * a11 - a01 * a10};
    return p;
}

namespace {

// The loop's parts: the PID from the error, the path from the controller's output to the
// plant's output volts (notch, output gain, delay, held plant) and the sensor chain from
// volts to the measurement; Kf apart, as it acts on the reference alone.
struct LoopParts {
    Rational controller, path, sensor;
    double kf = 0;
};

LoopParts PartsOf(const ParamWords &w, int c, const Plant &plant, double rateHz) {
    LoopParts parts;
    const int g = Kf1 + 4 * c;
    double kp = Float(w, g + 1), ki = Float(w, g + 2), kd = Float(w, g + 3);
    parts.kf = Float(w, g);
    // A clamp of 0 holds the sum at 0; an open loop has no feedback at all.
    if (Float(w, SumError1 + c) == 0)
        ki = 0;
    if (!(w[0] & (1u << c)))
        kp = ki = kd = 0;
    // Kp + Ki / (1 - z^-1) + Kd (b0 + b1 z^-1) / (1 - a1 z^-1), without the factors whose
    // term is 0, so that no pole cancels a zero in the characteristic polynomial.
    const Poly integ{1.0, -1.0};
    const Poly derivDen{1.0, -Float(w, DerivA1)};
    const Poly derivNum{Float(w, DerivB0), Float(w, DerivB0 + 1)};
    Poly num{kp}, den{1.0};
    if (ki != 0) {
        num = Add(Mul(num, integ), Poly{ki});
        den = integ;
    }
    if (kd != 0) {
        num = Add(Mul(num, derivDen), Mul(Scale(derivNum, kd), den));
        den = Mul(den, derivDen);
    }
    parts.controller = {num, den};
    // The notch, then the output's gain into DAC volts.
    const Poly notchNum{Float(w, NotchB0), Float(w, NotchB0 + 1), Float(w, NotchB0 + 2),
                        Float(w, NotchB0 + 3), Float(w, NotchB0 + 4)};
    const Poly notchDen{1.0, -Float(w, NotchA1), -Float(w, NotchA1 + 1), -Float(w, NotchA1 + 2),
                        -Float(w, NotchA1 + 3)};
    num = Scale(notchNum, Float(w, OutputGain1 + 2 * c) / DacCodesPerVolt);
    den = notchDen;
    // The transport delay and the held plant at the rate the board runs.
    Poly delay(size_t(std::clamp(plant.delaySamples, 0, MaxDelaySamples)) + 1, 0.0);
    delay.back() = 1.0;
    const Rational held = HeldPlant(plant, BoardRate(rateHz));
    parts.path = {Mul(Mul(num, delay), held.num), Mul(den, held.den)};
    // Volts to codes, the sensor's gain and filter, linearisation, rotation.
    const Poly sensorNum{Float(w, SensorB0), Float(w, SensorB1), Float(w, SensorB2)};
    const Poly sensorDen{1.0, -Float(w, SensorA1), -Float(w, SensorA2)};
    const double sensorGain = Float(w, SensorGain1 + 2 * c) / AdcVoltsPerCode *
                              LinearisationSlope(w, c) * Float(w, c == 0 ? RotA11 : RotA22);
    parts.sensor = {Scale(sensorNum, sensorGain), sensorDen};
    return parts;
}

} // namespace

Rational OpenLoop(const ParamWords &w, int c, const Plant &plant, double rateHz) {
    const LoopParts p = PartsOf(w, c, plant, rateHz);
    return {Mul(Mul(p.controller.num, p.path.num), p.sensor.num),
            Mul(Mul(p.controller.den, p.path.den), p.sensor.den)};
}

Rational ReferenceToCodes(const ParamWords &w, int c, const Plant &plant, double rateHz) {
    // codes / reference = (Kf + C) path / (1 + C path sensor), in volts; the scale goes
    // when normalised.
    const LoopParts p = PartsOf(w, c, plant, rateHz);
    const Rational &C = p.controller;
    Rational r;
    r.num = Mul(Mul(Add(Scale(C.den, p.kf), C.num), p.path.num), p.sensor.den);
    r.den =
        Add(Mul(Mul(C.den, p.path.den), p.sensor.den), Mul(Mul(C.num, p.path.num), p.sensor.num));
    const std::complex<double> dc = EvaluateRational(r, 0.0);
    if (std::abs(dc) > 0 && std::isfinite(std::abs(dc)))
        r.num = Scale(r.num, 1.0 / dc.real());
    return r;
}

LoopMargins ComputeMargins(const Rational &loop, double rateHz, int points) {
    LoopMargins m;
    // Stability: the roots of z^n (den + num)(z^-1).
    Poly chr = Add(loop.den, loop.num);
    while (chr.size() > 1 && chr.back() == 0)
        chr.pop_back();
    bool finite = chr[0] != 0;
    for (double x : chr)
        finite = finite && std::isfinite(x);
    if (finite && chr.size() > 1) {
        std::vector<double> monic(chr.begin() + 1, chr.end());
        for (double &x : monic)
            x /= chr[0];
        for (const Complex &r : MonicRoots(monic))
            m.maxRootRadius = std::max(m.maxRootRadius, std::abs(r));
    }
    m.stable = finite && m.maxRootRadius < 1.0;
    if (!finite) {
        m.maxRootRadius = HUGE_VAL;
        return m;
    }

    points = std::max(points, 16);
    const double lo = std::log(1e-6), hi = std::log(0.5);
    std::vector<double> f(static_cast<size_t>(points), 0.0);
    std::vector<Complex> l(f.size());
    for (size_t i = 0; i < f.size(); ++i) {
        f[i] = i + 1 == f.size() ? 0.5 : std::exp(lo + (hi - lo) * double(i) / (points - 1));
        l[i] = EvaluateRational(loop, f[i]);
    }
    // Bisection on a sign change of fn between f[i] and f[i + 1].
    auto refine = [&](size_t i, auto fn) {
        double a = f[i], b = f[i + 1];
        const bool sa = fn(EvaluateRational(loop, a)) > 0;
        for (int k = 0; k < 50; ++k) {
            const double mid = 0.5 * (a + b);
            (fn(EvaluateRational(loop, mid)) > 0) == sa ? a = mid : b = mid;
        }
        return 0.5 * (a + b);
    };
    auto gainSide = [](Complex x) { return std::abs(x) - 1.0; };
    auto imagSide = [](Complex x) { return x.imag(); };
    auto consider = [&](double at) {
        const Complex x = EvaluateRational(loop, at);
        if (!(x.real() < 0) || !std::isfinite(std::abs(x)) || std::abs(x) == 0)
            return;
        const double gm = -20.0 * std::log10(std::abs(x));
        if (!m.gainMarginDb || std::fabs(gm) < std::fabs(*m.gainMarginDb)) {
            m.gainMarginDb = gm;
            m.phaseCrossoverHz = at * rateHz;
        }
    };
    for (size_t i = 0; i + 1 < f.size(); ++i) {
        if ((gainSide(l[i]) > 0) != (gainSide(l[i + 1]) > 0)) {
            const double at = refine(i, gainSide);
            const Complex x = EvaluateRational(loop, at);
            double pm = std::arg(x) * 180.0 / std::numbers::pi + 180.0;
            if (pm > 180.0)
                pm -= 360.0;
            if (!m.phaseMarginDeg || pm < *m.phaseMarginDeg) {
                m.phaseMarginDeg = pm;
                m.crossoverHz = at * rateHz;
            }
        }
        if ((imagSide(l[i]) > 0) != (imagSide(l[i + 1]) > 0))
            consider(refine(i, imagSide));
    }
    // At rate / 2, L is real.
    consider(0.5);
    for (size_t i = 0; i < f.size(); ++i) {
        const double s = 1.0 / std::abs(1.0 + l[i]);
        if (!(s <= m.sensitivityPeak)) {
            m.sensitivityPeak = std::isfinite(s) ? s : HUGE_VAL;
            m.sensitivityPeakHz = f[i] * rateHz;
        }
    }
    return m;
}

} // namespace tornavex
