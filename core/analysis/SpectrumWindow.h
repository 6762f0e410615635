// The windows a spectrum is taken through: each a sum of cosines, periodic (DFT-even) as
// Welch's method wants them, with the figures that scale its levels (docs/spectrum.md).
// QtCore only.
#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <complex>
#include <optional>
#include <vector>

namespace tornavex {

enum class SpectrumWindow { Hann, FlatTop, BlackmanHarris, Rectangular };
inline constexpr std::array<SpectrumWindow, 4> SpectrumWindows{
    SpectrumWindow::Hann, SpectrumWindow::FlatTop, SpectrumWindow::BlackmanHarris,
    SpectrumWindow::Rectangular};

// For files and the command line: "hann", "flattop", "blackmanharris", "rectangular".
QString SpectrumWindowKey(SpectrumWindow window);
// For people: "Hann", "Flat-top", "Blackman–Harris", "Rectangular".
QString SpectrumWindowName(SpectrumWindow window);
// A key or a name, in any case; "blackman-harris" and "flat-top" read too.
std::optional<SpectrumWindow> SpectrumWindowFromText(QStringView text);

// w[n] = sum_m (-1)^m a_m cos(2 pi m n / N): the a_m.
std::vector<double> CosineTerms(SpectrumWindow window);

// The N coefficients, n = 0 .. N-1.
std::vector<double> WindowCoefficients(SpectrumWindow window, int n);

// Half the main lobe's width in bins: the bins a pure tone spreads over on either side of
// its own (the highest cosine term's index plus one).
int MainLobeBins(SpectrumWindow window);

// The window's discrete-time Fourier transform over N points at `bins` (in DFT bins, any real
// value), in closed form from the cosine terms: what a unit cosine `bins` away from a bin
// puts into that bin, times two.
std::complex<double> WindowTransform(SpectrumWindow window, int n, double bins);

} // namespace tornavex
