// The least-squares fit behind identification: the twin replaying measured edges for one
// plant, Levenberg-Marquardt (Eigen) over gain, log resonance and logit damping at a fixed
// whole-sample delay; a static plant has the gain alone.
#pragma once

#include "steps/StepEdges.h"

#include <Eigen/Dense>

#include <limits>

namespace tornavex {

// Central differences over steps of 1 % of each parameter while searching, 0.1 % to polish:
// the twin rounds its converters, so its output is a staircase at finer scales whose steps
// a small difference takes for slopes, and LM stalls on them far from the optimum.
inline constexpr double CoarseStep = 1e-4, FineStep = 1e-6;

double Logistic(double t);

// The parametrisation: K as it is, log f0, logit zeta; a static plant has K alone.
quorlan_model::Plant PlantAt(const Eigen::VectorXd &x, int delay, double rateHz);

struct Fit {
    Eigen::VectorXd x;
    int delay = 0;
    double sse = std::numeric_limits<double>::infinity();
};

class Fitter {
public:
    Fitter(const StepReplay &replay, double rateHz) : replay_(replay), rate_(rateHz) {}

    double Sse(const Eigen::VectorXd &x, int delay);
    Fit Minimise(Eigen::VectorXd x, int delay, int maxfev, double epsfcn = CoarseStep);
    Eigen::VectorXd ResidualsAt(const Eigen::VectorXd &x, int delay);
    // The Jacobian by central differences at x.
    Eigen::MatrixXd Jacobian(const Eigen::VectorXd &x, int delay);
    int &Evaluations() { return evals_; }

private:
    const StepReplay &replay_;
    double rate_;
    int evals_ = 0;
};

} // namespace tornavex
