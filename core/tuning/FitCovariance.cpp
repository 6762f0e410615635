#include "tuning/FitCovariance.h"

#include <algorithm>
#include <cmath>

namespace tornavex {

namespace {

// The longest tail of noise before a window that is followed, in samples.
constexpr size_t MaxMemory = 20000;

// y[t] = (sum b[i] x[t-i] - sum a[i] y[t-i]) / a[0] over x followed by zeros, y.size() long.
void Filter(const Rational &f, const double *x, size_t n, std::vector<double> &y) {
    const std::vector<double> &b = f.num, &a = f.den;
    for (size_t t = 0; t < y.size(); ++t) {
        double acc = 0;
        for (size_t i = 0; i < b.size() && i <= t; ++i)
            if (t - i < n)
                acc += b[i] * x[t - i];
        for (size_t i = 1; i < a.size() && i <= t; ++i)
            acc -= a[i] * y[t - i];
        y[t] = acc / a[0];
    }
}

} // namespace

Rational Sensitivity(const Rational &openLoop) {
    // 1 / (1 + num/den) = den / (den + num)
    Rational s;
    s.num = openLoop.den;
    s.den.assign(std::max(openLoop.den.size(), openLoop.num.size()), 0.0);
    for (size_t i = 0; i < openLoop.den.size(); ++i)
        s.den[i] += openLoop.den[i];
    for (size_t i = 0; i < openLoop.num.size(); ++i)
        s.den[i] += openLoop.num[i];
    return s;
}

std::vector<double> ImpulseResponse(const Rational &filter, size_t maxLength) {
    if (filter.den.empty() || filter.den[0] == 0)
        return {};
    std::vector<double> h(maxLength);
    const double one = 1;
    Filter(filter, &one, 1, h);
    double energy = 0, peak = 0;
    size_t quiet = 0;
    for (size_t t = 0; t < h.size(); ++t) {
        if (!std::isfinite(h[t]))
            return {};
        energy += h[t] * h[t];
        peak = std::max(peak, energy);
        quiet = h[t] * h[t] < 1e-9 * peak ? quiet + 1 : 0;
        if (quiet >= 64) {
            h.resize(t + 1);
            return h;
        }
    }
    // Still ringing at the end: growing, or too slow to follow.
    return {};
}

std::optional<Eigen::MatrixXd> NoiseThroughLoopCovariance(const Eigen::MatrixXd &j,
                                                          const Eigen::VectorXd &r,
                                                          const std::vector<NoiseWindow> &windows) {
    const Eigen::Index p = j.cols();
    const Eigen::MatrixXd jtj = j.transpose() * j;
    Eigen::FullPivLU<Eigen::MatrixXd> lu(jtj);
    if (!lu.isInvertible() || lu.rcond() <= 1e-12)
        return std::nullopt;

    // J' Σ J / σ² = sum over windows of U'U, U[s] = sum over t >= s of h[t - s] J[t]: each
    // column filtered by S backwards in time, through the window and its noise's memory.
    Eigen::MatrixXd jsj = Eigen::MatrixXd::Zero(p, p);
    double rr = 0, hh = 0;
    std::vector<double> reversed, u;
    for (const NoiseWindow &w : windows) {
        const std::vector<double> h = ImpulseResponse(w.sensitivity, MaxMemory);
        if (h.empty())
            return std::nullopt;
        double h2 = 0;
        for (double v : h)
            h2 += v * v;
        const auto n = size_t(w.length);
        Eigen::MatrixXd cols(Eigen::Index(n + h.size()), p);
        reversed.resize(n);
        u.resize(n + h.size());
        for (Eigen::Index k = 0; k < p; ++k) {
            for (size_t t = 0; t < n; ++t)
                reversed[t] = j(w.at + Eigen::Index(n - 1 - t), k);
            Filter(w.sensitivity, reversed.data(), n, u);
            cols.col(k) = Eigen::Map<const Eigen::VectorXd>(u.data(), Eigen::Index(u.size()));
        }
        jsj += cols.transpose() * cols;
        rr += r.segment(w.at, w.length).squaredNorm();
        hh += double(n) * h2;
    }
    if (!(hh > 0))
        return std::nullopt;
    // The residuals' variance is σ² |h|² once the loop has forgotten its start.
    const double sigma2 = rr / hh;
    const Eigen::MatrixXd inv = lu.inverse();
    return Eigen::MatrixXd(sigma2 * inv * jsj * inv);
}

std::optional<Eigen::MatrixXd> LongRunCovariance(const Eigen::MatrixXd &j, const Eigen::VectorXd &r,
                                                 const std::vector<NoiseWindow> &windows,
                                                 Eigen::Index lag) {
    const Eigen::Index p = j.cols();
    Eigen::FullPivLU<Eigen::MatrixXd> lu(j.transpose() * j);
    if (!lu.isInvertible() || lu.rcond() <= 1e-12)
        return std::nullopt;
    Eigen::MatrixXd g = j;
    for (Eigen::Index t = 0; t < g.rows(); ++t)
        g.row(t) *= r[t];
    Eigen::MatrixXd s = g.transpose() * g;
    for (Eigen::Index k = 1; k <= lag; ++k) {
        const double w = 1.0 - double(k) / double(lag + 1);
        Eigen::MatrixXd c = Eigen::MatrixXd::Zero(p, p);
        for (const NoiseWindow &win : windows)
            if (win.length > k)
                c += g.block(win.at + k, 0, win.length - k, p).transpose() *
                     g.block(win.at, 0, win.length - k, p);
        s += w * (c + c.transpose());
    }
    const Eigen::MatrixXd inv = lu.inverse();
    return Eigen::MatrixXd(inv * s * inv);
}

} // namespace tornavex
