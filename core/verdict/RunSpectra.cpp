/*
 * Sizes the spectrum segment by doubling up from the minimum, and tells from the limits whether
 * spectra are wanted at all.
 */
#include "verdict/RunSpectra.h"

#include "analysis/Spectrum.h"

#include <algorithm>

namespace tornavex {

std::optional<int> RunSpectrumSegment(double measuredSamples) {
    // Negated so that a NaN count also gives none.
    if (!(measuredSamples >= MinSpectrumSegment))
        return std::nullopt;
    // For 10000 samples this stops at 2048: 4096 would need 18432.
    int segment = MinSpectrumSegment;
    // Eight averages overlapping by half take 4.5 segments.
    while (segment < 65536 && segment * 2 * 4.5 <= measuredSamples)
        segment *= 2;
    return segment;
}

bool WantsSpectra(const LimitsFile &limits) {
    return std::any_of(limits.limits.begin(), limits.limits.end(),
                       [](const Limit &l) { return BandMeasure(l.measure); });
}

} // namespace tornavex
