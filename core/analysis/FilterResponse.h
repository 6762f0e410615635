// Frequency responses and stability of the board's filters, from the very words a Test
// would send: each float row read as an IEEE single, computed in double. The board's
// convention is y[n] = sum b_k x[n-k] + sum a_k y[n-k], so H(z) = B(z) / (1 - sum a_k z^-k)
// and the poles are the roots of 1 - sum a_k z^-k.
#pragma once

#include "params/ParamWords.h"

#include <QString>

#include <array>
#include <complex>
#include <cstdint>
#include <optional>
#include <vector>

namespace tornavex {

enum class FilterKind { Sensor, Derivative, Notch, Controller1, Controller2 };
inline constexpr std::array<FilterKind, 5> AllFilters = {FilterKind::Sensor, FilterKind::Derivative,
                                                         FilterKind::Notch, FilterKind::Controller1,
                                                         FilterKind::Controller2};

// "Sensor filter", "PID derivative filter", "Notch filter", "Controller 1", "Controller 2".
QString FilterName(FilterKind kind);

// One section in the board's convention: b0..bn over 1 - a1 z^-1 - ... - am z^-m.
struct Section {
    std::vector<double> b;
    std::vector<double> a; // a[0] is a1
};

// A filter as the board runs it. A controller is (Kp + Ki / (1 - z^-1) + Kd D(z)) N(z):
// the PID on the running sum and the derivative filter D, then the notch N (the sum's
// clamp and the output limits are left out: they do not act on small signals).
struct FilterModel {
    FilterKind kind = FilterKind::Sensor;
    Section section; // the filter itself; for a controller the notch
    bool controller = false;
    double kp = 0, ki = 0, kd = 0;
    Section derivative; // controller only
};

FilterModel ModelOf(FilterKind kind, const ParamWords &words);

// H at f cycles per sample (0 .. 0.5); may be non-finite when a pole lies on the circle.
std::complex<double> Evaluate(const FilterModel &filter, double cyclesPerSample);

// Poles of the section's denominator, and of the controller's parts (Kd's filter only
// when Kd != 0). The controller's integrator (z = 1 while Ki != 0) is left out: its sum is
// clamped by SumError, so it cannot run away.
std::vector<std::complex<double>> PolesOf(const FilterModel &filter);

enum class Verdict { Stable, NearUnitCircle, Unstable, NotANumber };
inline constexpr double NearRadius = 0.999;
// Gains beyond this many dB either way are off the plot's scale (and 0 and infinity).
inline constexpr double ScaleLimitDb = 300.0;

struct FilterReport {
    FilterKind kind = FilterKind::Sensor;
    Verdict verdict = Verdict::Stable;
    double maxRadius = 0; // largest pole radius, 0 without poles
    double poleHz = 0;    // frequency of that pole
    bool integrator = false;
    // All finite; absent when infinite or undefined.
    std::optional<double> dcGain;
    std::optional<double> peakGain;
    double peakHz = 0;
    // One entry per grid frequency: gain and unwrapped phase, NaN where off the scale
    // (zero, infinite, or beyond ScaleLimitDb), which the window shows as a gap.
    std::vector<double> gainDb;
    std::vector<double> phaseDeg;
    int offScale = 0; // how many grid points are off the scale
};

struct ResponseSet {
    double rateHz = 0;
    std::vector<double> hz;            // the grid, ascending: rate/1e4 .. rate/2, logarithmic
    std::vector<FilterReport> filters; // in AllFilters' order
};

// Whether a rate can place the grid in Hz (finite, and rate/1e4 a normal double).
bool UsableResponseRate(double hz);

// Every filter's report on a grid of `points` frequencies (at least 2). rateHz must be
// usable; the caller chooses what to show otherwise.
ResponseSet ComputeResponses(const ParamWords &words, double rateHz, int points = 801);

// "stable", "near the unit circle: pole at |z| = 0.9995 (12.5 Hz)",
// "unstable: pole at |z| = 1.0123 (0 Hz)", "invalid: a coefficient is not a finite number".
QString VerdictText(const FilterReport &report);
// The first filter or controller that the words would make unstable, by the verdicts above,
// as a warning ("Sends an unstable notch filter (pole at |z| = 1.032)"); empty when none.
QString UnstableSendWarning(const ParamWords &words);
// A compact number for tables and readouts ("1.92", "3.4e+38", "81.03").
QString NumberText(double value, int digits = 4);

} // namespace tornavex
