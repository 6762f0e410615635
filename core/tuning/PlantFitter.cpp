/*
 * Turns a parameter vector into a plant, replays the measured edges with it and returns modelled
 * minus measured codes. The minimiser, the sum of squares and the Jacobian go through the same
 * functor, so they agree on the residuals and add to one evaluation counter. The vector's length
 * picks the model: one entry is a gain alone, otherwise three are read. The delay stays fixed
 * within a call, so the caller has to search over it.
 */
#include "tuning/PlantFitter.h"

#include <unsupported/Eigen/LevenbergMarquardt>
#include <unsupported/Eigen/NumericalDiff>

#include <algorithm>
#include <cmath>

namespace tornavex {

namespace {

using Vector = Eigen::VectorXd;
// Residuals of a plant whose loop runs away: large, so that LM turns back.
constexpr double RunawayResidual = 1e5;
constexpr double MinHz = 1e-3, MaxHz = 1e9;

struct Residuals : Eigen::DenseFunctor<double> {
    Residuals(const StepReplay &replay, int parameters, int delay, double rateHz, int &evals)
        : DenseFunctor(parameters, int(replay.Values())), replay(&replay), delay(delay),
          rateHz(rateHz), evals(&evals) {}
    int operator()(const InputType &x, ValueType &f) const {
        ++*evals;
        f.resize(values());
        // A parameter that is not finite is not replayed. The 0 returned still tells LM that the
        // evaluation worked; a negative value would end the minimisation.
        if (!x.allFinite() || !replay->Run(PlantAt(x, delay, rateHz), f.data())) {
            f.setConstant(RunawayResidual);
            return 0;
        }
        f -= Eigen::Map<const Vector>(replay->Measured().data(), values());
        return 0;
    }
    const StepReplay *replay;
    int delay;
    double rateHz;
    int *evals;
};

using Diff = Eigen::NumericalDiff<Residuals, Eigen::Central>;

} // namespace

double Logistic(double t) {
    return 1 / (1 + std::exp(-t));
}

quorlan_model::Plant PlantAt(const Vector &x, int delay, double rateHz) {
    quorlan_model::Plant p;
    p.gain = x[0];
    p.delaySamples = delay;
    if (x.size() == 1) {
        p.resonanceHz = 1000.0 * rateHz;
        p.damping = 0.7;
    } else {
        // Past the clamp a change of x[1] no longer moves the plant, but the resonance stays
        // finite and above zero.
        p.resonanceHz = std::exp(std::clamp(x[1], std::log(MinHz), std::log(MaxHz)));
        p.damping = std::clamp(Logistic(x[2]), 1e-4, 0.9999);
    }
    return p;
}

double Fitter::Sse(const Vector &x, int delay) {
    return ResidualsAt(x, delay).squaredNorm();
}

Fit Fitter::Minimise(Vector x, int delay, int maxfev, double epsfcn) {
    Diff diff(Residuals(replay_, int(x.size()), delay, rate_, evals_), epsfcn);
    Eigen::LevenbergMarquardt<Diff> lm(diff);
    lm.setMaxfev(maxfev);
    lm.setXtol(1e-7);
    lm.setFtol(1e-9);
    lm.minimize(x);
    return {x, delay, Sse(x, delay)};
}

Vector Fitter::ResidualsAt(const Vector &x, int delay) {
    Residuals r(replay_, int(x.size()), delay, rate_, evals_);
    Vector f;
    r(x, f);
    return f;
}

Eigen::MatrixXd Fitter::Jacobian(const Vector &x, int delay) {
    Residuals r(replay_, int(x.size()), delay, rate_, evals_);
    Eigen::MatrixXd j(replay_.Values(), x.size());
    for (Eigen::Index k = 0; k < x.size(); ++k) {
        // The floor of 1 keeps h from vanishing: x[k] = 0 gives 0.001, a log resonance of 6.9
        // gives 0.0069.
        const double h = 1e-3 * std::max(1.0, std::fabs(x[k]));
        Vector a = x, b = x, fa, fb;
        a[k] += h;
        b[k] -= h;
        r(a, fa);
        r(b, fb);
        j.col(k) = (fa - fb) / (2 * h);
    }
    return j;
}

} // namespace tornavex
