// Roots of small real polynomials, for the poles of the board's filters.
#pragma once

#include <complex>
#include <span>
#include <vector>

namespace tornavex {

// The roots of z^n + c[0] z^(n-1) + ... + c[n-1] (n = c.size(), at most a few), in no
// particular order. Trailing zero coefficients give roots at 0. Coefficients must be finite.
std::vector<std::complex<double>> MonicRoots(std::span<const double> c);

} // namespace tornavex
