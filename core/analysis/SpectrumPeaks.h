// The spurs of a spectrum: tones that stand above the local noise floor, each with its
// frequency and RMS read between the bins from the window's own transform
// (docs/spectrum.md). QtCore only.
#pragma once

#include "analysis/Spectrum.h"

#include <limits>
#include <vector>

namespace tornavex {

struct SpectrumPeak {
    double hz = 0;           // interpolated
    double rms = 0;          // the tone's RMS in the unit, the floor taken out
    double db = 0;           // LevelDb(rms)
    double floorDensity = 0; // the local floor's density, unit/sqrt(Hz)
    double aboveFloorDb = 0; // the peak bin over the floor
    size_t bin = 0;          // the bin it peaks in
};

// The local floor's density (codes^2/Hz) at every bin: the median of the neighbouring
// blocks' medians, turned into a mean for the averages' spread, so a few tones leave it be.
std::vector<double> NoiseFloor(const Spectrum &s);

// The largest `maxPeaks` spurs peaking within [fromHz, toHz], largest RMS first. A spur is a
// bin that is the largest within its window's main lobe and stands above the floor by more
// than the averages' spread allows (and by 3 dB at least). The main lobe about DC, where
// the mean was taken out, is left out.
std::vector<SpectrumPeak> FindPeaks(const Spectrum &s, int maxPeaks = 10, double unitsPerCode = 1,
                                    double fromHz = 0,
                                    double toHz = std::numeric_limits<double>::infinity());

} // namespace tornavex
