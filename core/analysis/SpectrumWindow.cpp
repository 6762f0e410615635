/*
 * Derives everything about a window from one list of cosine terms: its coefficients, its main
 * lobe's half width and its transform at a fractional bin. The coefficients and the transform
 * apply the same alternating signs, plus for term zero, so a change to one must be made in the
 * other. The text functions map a window to its key and display name, and parsing compares against
 * both.
 */
#include "analysis/SpectrumWindow.h"

#include <cmath>
#include <numbers>

namespace tornavex {

QString SpectrumWindowKey(SpectrumWindow window) {
    switch (window) {
    case SpectrumWindow::Hann:
        return QStringLiteral("hann");
    case SpectrumWindow::FlatTop:
        return QStringLiteral("flattop");
    case SpectrumWindow::BlackmanHarris:
        return QStringLiteral("blackmanharris");
    case SpectrumWindow::Rectangular:
        break;
    }
    return QStringLiteral("rectangular");
}

QString SpectrumWindowName(SpectrumWindow window) {
    switch (window) {
    case SpectrumWindow::Hann:
        return QStringLiteral("Hann");
    case SpectrumWindow::FlatTop:
        return QStringLiteral("Flat-top");
    case SpectrumWindow::BlackmanHarris:
        return QStringLiteral("Blackman\u2013Harris");
    case SpectrumWindow::Rectangular:
        break;
    }
    return QStringLiteral("Rectangular");
}

// Strips the input as it strips the names, so " Flat-Top " becomes "flattop" and matches. Empty or
// unknown text gives nullopt.
std::optional<SpectrumWindow> SpectrumWindowFromText(QStringView text) {
    QString key = text.trimmed().toString().toLower();
    key.remove(u'-');
    key.remove(u'\u2013');
    key.remove(u' ');
    for (SpectrumWindow w : SpectrumWindows) {
        QString name = SpectrumWindowName(w).toLower();
        name.remove(u'-');
        name.remove(u'\u2013');
        if (key == SpectrumWindowKey(w) || key == name)
            return w;
    }
    return std::nullopt;
}

std::vector<double> CosineTerms(SpectrumWindow window) {
    switch (window) {
    case SpectrumWindow::Hann:
        return {0.5, 0.5};
    case SpectrumWindow::FlatTop:
        // Five terms whose top is flat within 0.01 dB over a bin: a tone's level reads true
        // wherever it falls between bins.
        return {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};
    case SpectrumWindow::BlackmanHarris:
        // The four-term window with sidelobes 92 dB down.
        return {0.35875, 0.48829, 0.14128, 0.01168};
    case SpectrumWindow::Rectangular:
        break;
    }
    return {1.0};
}

std::vector<double> WindowCoefficients(SpectrumWindow window, int n) {
    const std::vector<double> a = CosineTerms(window);
    // A negative n gives an empty vector, and the loop below does not run.
    std::vector<double> w(size_t(std::max(n, 0)), 0.0);
    for (int i = 0; i < n; ++i) {
        double sum = 0, sign = 1;
        // Dividing by n, not n - 1, makes the window periodic: Hann with n = 4 gives 0, 0.5, 1,
        // 0.5.
        for (size_t m = 0; m < a.size(); ++m, sign = -sign)
            sum += sign * a[m] * std::cos(2.0 * std::numbers::pi * double(m) * i / n);
        w[size_t(i)] = sum;
    }
    return w;
}

int MainLobeBins(SpectrumWindow window) {
    return int(CosineTerms(window).size());
}

namespace {

// sum_{k=0}^{N-1} exp(-j 2 pi v k / N) for |v| < N.
std::complex<double> Dirichlet(int n, double v) {
    // At v = 0 the quotient below is 0/0; its limit is n.
    if (std::fabs(v) < 1e-9)
        return double(n);
    const double pi = std::numbers::pi;
    const double magnitude = std::sin(pi * v) / std::sin(pi * v / n);
    return std::polar(magnitude, -pi * v * (n - 1) / n);
}

} // namespace

std::complex<double> WindowTransform(SpectrumWindow window, int n, double bins) {
    const std::vector<double> a = CosineTerms(window);
    std::complex<double> sum = a[0] * Dirichlet(n, bins);
    double sign = -1;
    // A cosine is two half-amplitude exponentials, so each term adds the kernel shifted m bins
    // either way. Hann one bin off gives -n/4, against n/2 at its centre. Dirichlet's range
    // requires |bins| plus the highest m to stay below n.
    for (size_t m = 1; m < a.size(); ++m, sign = -sign)
        sum +=
            0.5 * sign * a[m] * (Dirichlet(n, bins - double(m)) + Dirichlet(n, bins + double(m)));
    return sum;
}

} // namespace tornavex
