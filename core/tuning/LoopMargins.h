// The loop's stability margins per channel (docs/tuning.md): the open loop L(z) from the
// words a Test would send and a plant, as the loop model runs it, small-signal, and what it
// says about the closed loop. QtCore only.
#pragma once

#include "model/Loop.h"
#include "params/ParamWords.h"

#include <complex>
#include <optional>
#include <vector>

namespace tornavex {

// A rational function of z^-1: num[k] and den[k] multiply z^-k.
struct Rational {
    std::vector<double> num{0.0};
    std::vector<double> den{1.0};
};

std::complex<double> EvaluateRational(const Rational &r, double cyclesPerSample);

// L(z) of one channel (0 or 1), broken at the controller's error: PID with its derivative
// filter and integrator, notch, output gain, the plant's delay and its zero-order-hold
// discretisation at the rate the board runs, the sensor's code scale, gain, filter,
// linearisation slope at the operating point and the channel's own rotation entry. The
// other channel's rotation terms, the integrator's clamp and the output limits are left
// out. A channel whose loop is open (its Control Command bit clear) has L = 0.
Rational OpenLoop(const ParamWords &words, int channel, const quorlan_model::Plant &plant,
                  double rateHz);

// The closed loop from a reference step to the channel's sensor codes, Kf's feedforward
// included, scaled to 1 at DC (when its DC value is finite and not 0): what a measured
// response is compared with.
Rational ReferenceToCodes(const ParamWords &words, int channel, const quorlan_model::Plant &plant,
                          double rateHz);

struct LoopMargins {
    // From the roots of the characteristic polynomial den + num.
    bool stable = false;
    double maxRootRadius = 0;
    // The phase crossing whose |L| lies nearest 1 (GM = -20 log10 |L|); none without one.
    std::optional<double> gainMarginDb;
    double phaseCrossoverHz = 0;
    // The gain crossing with the smallest phase margin; none when |L| never crosses 1.
    std::optional<double> phaseMarginDeg;
    double crossoverHz = 0;
    // Peak of |S| = |1 / (1 + L)| and where; infinite when 1 + L reaches 0.
    double sensitivityPeak = 0;
    double sensitivityPeakHz = 0;
};

// Margins on a logarithmic grid of `points` frequencies from rate * 1e-6 to rate / 2, each
// crossing refined by bisection.
LoopMargins ComputeMargins(const Rational &loop, double rateHz, int points = 4000);

// y(z)/u(z) of the plant held by a zero-order hold at the rate, as Loop::SetRate makes it:
// (c1 z^-1 + c2 z^-2) / (1 - tr z^-1 + det z^-2), without the plant's delay.
Rational HeldPlant(const quorlan_model::Plant &plant, double rateHz);

// The closed loop's response from reference to measurement, L / (1 + L), at f.
std::complex<double> ClosedLoop(const Rational &loop, double cyclesPerSample);

} // namespace tornavex
