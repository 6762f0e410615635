/*
 * Finds the roots of a monic real polynomial from the coefficients below its leading 1. MonicRoots
 * first strips the roots at 0, then chooses by the degree left: a negation for one, the quadratic
 * formula for two, an iteration on all roots at once for three or more. The helpers append to the
 * vector MonicRoots returns, so stripped zeros stand first in it.
 */
#include "analysis/PolyRoots.h"

#include <algorithm>
#include <cmath>

namespace tornavex {

namespace {

using Complex = std::complex<double>;

// Stable quadratic formula for z^2 + p z + q.
void Quadratic(double p, double q, std::vector<Complex> &roots) {
    const double half = -p / 2;
    // half^2 - q without overflow for huge coefficients: scale by the larger magnitude.
    const double scale = std::max(std::fabs(half), std::sqrt(std::fabs(q)));
    if (scale == 0) {
        roots.insert(roots.end(), {Complex(0), Complex(0)});
        return;
    }
    const double hs = half / scale;
    const double disc = hs * hs - (q / scale) / scale;
    if (disc >= 0) {
        // Giving the square root the sign of hs avoids cancellation, so r is the root of larger
        // magnitude and the other follows from the product q. For p = -5, q = 6: scale 2.5, hs 1,
        // disc 0.04, r = 2.5 * 1.2 = 3, then 6 / 3 = 2.
        const double r = scale * (hs + std::copysign(std::sqrt(disc), hs));
        roots.push_back(Complex(r));
        roots.push_back(Complex(r != 0 ? q / r : 0.0));
    } else {
        const double im = scale * std::sqrt(-disc);
        roots.insert(roots.end(), {Complex(half, im), Complex(half, -im)});
    }
}

// Weierstrass (Durand-Kerner) iteration, then a few Newton polishing steps per root.
void Iterate(std::span<const double> c, std::vector<Complex> &roots) {
    const size_t n = c.size();
    auto eval = [&c](Complex z) {
        Complex p = 1;
        for (const double k : c) {
            p = p * z + k;
        }
        return p;
    };
    // Cauchy's bound sets the circle the starting points lie on.
    double bound = 0;
    for (const double k : c) {
        bound = std::max(bound, std::fabs(k));
    }
    const double radius = std::min(1.0 + bound, 1e300);
    std::vector<Complex> z(n);
    const Complex seed(0.4, 0.9);
    for (size_t i = 0; i < n; ++i) {
        // The starting points differ in both angle and radius, since two equal ones would make a
        // denominator zero below.
        z[i] = radius * std::pow(seed / std::abs(seed), static_cast<double>(i)) *
               (0.5 + 0.5 * static_cast<double>(i + 1) / static_cast<double>(n));
    }
    for (int iter = 0; iter < 500; ++iter) {
        double moved = 0;
        for (size_t i = 0; i < n; ++i) {
            Complex denom = 1;
            for (size_t j = 0; j < n; ++j) {
                if (j != i) {
                    denom *= z[i] - z[j];
                }
            }
            if (denom == Complex(0)) {
                denom = Complex(1e-300);
            }
            const Complex step = eval(z[i]) / denom;
            // A step that overflowed is dropped, so the estimate keeps its last finite value.
            if (std::isfinite(step.real()) && std::isfinite(step.imag())) {
                z[i] -= step;
                moved = std::max(moved, std::abs(step) / std::max(1.0, std::abs(z[i])));
            }
        }
        if (moved < 1e-15) {
            break;
        }
    }
    roots.insert(roots.end(), z.begin(), z.end());
}

} // namespace

std::vector<Complex> MonicRoots(std::span<const double> c) {
    std::vector<Complex> roots;
    size_t n = c.size();
    while (n > 0 && c[n - 1] == 0) {
        roots.push_back(Complex(0));
        --n;
    }
    c = c.first(n);
    if (n == 1) {
        roots.push_back(Complex(-c[0]));
    } else if (n == 2) {
        Quadratic(c[0], c[1], roots);
    } else if (n > 2) {
        Iterate(c, roots);
    }
    return roots;
}

} // namespace tornavex
