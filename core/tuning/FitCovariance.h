// The identified plant's parameter covariance when the fit's residuals are the board's sensor
// noise seen through the loop (docs/identify.md). QtCore only.
#pragma once

#include "tuning/LoopMargins.h"

#include <Eigen/Dense>

#include <optional>
#include <vector>

namespace tornavex {

// One compared window of the fit: where it lies in the residuals, and the loop's sensitivity
// S = 1 / (1 + L) from the sensor's noise to its codes while the window ran.
struct NoiseWindow {
    Eigen::Index at = 0, length = 0;
    Rational sensitivity;
};

Rational Sensitivity(const Rational &openLoop);

// S's impulse response until it has died away (below 1e-9 of its peak energy for 64
// samples), at most maxLength; empty when it grows instead.
std::vector<double> ImpulseResponse(const Rational &filter, size_t maxLength);

// (J'J)^-1 J' Σ J (J'J)^-1, Σ the covariance of white noise through each window's S, noise
// from before a window included. The noise's variance comes from the residuals r. None when
// J'J is singular or an S does not die away.
std::optional<Eigen::MatrixXd> NoiseThroughLoopCovariance(const Eigen::MatrixXd &j,
                                                          const Eigen::VectorXd &r,
                                                          const std::vector<NoiseWindow> &windows);

// (J'J)^-1 S (J'J)^-1 with S the residuals' own long-run covariance (Newey-West, Bartlett
// weights up to lag) within each window: it makes no assumption on where the residuals come
// from, so it also sees a misfit that repeats along an edge, as a write landed a sample off
// does. None when J'J is singular.
std::optional<Eigen::MatrixXd> LongRunCovariance(const Eigen::MatrixXd &j, const Eigen::VectorXd &r,
                                                 const std::vector<NoiseWindow> &windows,
                                                 Eigen::Index lag);

} // namespace tornavex
