// Welch's averaged periodogram of one channel's codes, and the levels read from it: density
// in codes or volts per root hertz, dB, a band's RMS (docs/spectrum.md). Plain vectors in
// and out, no windows; the transform is Eigen's FFT. QtCore only.
#pragma once

#include "analysis/SpectrumWindow.h"
#include "base/Result.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tornavex {

inline constexpr int MinSpectrumSegment = 256;
inline constexpr int MaxSpectrumSegment = 1 << 20;
inline constexpr int DefaultSpectrumSegment = 4096;

// A power of two from MinSpectrumSegment to MaxSpectrumSegment.
bool UsableSegment(int64_t segment);

struct SpectrumSettings {
    double rateHz = 0; // finite and above 0
    SpectrumWindow window = SpectrumWindow::Hann;
    int segment = DefaultSpectrumSegment;
};

// Whether the settings are usable; the problem is a sentence naming the value.
Outcome CheckSpectrumSettings(const SpectrumSettings &settings);

struct Spectrum {
    SpectrumSettings settings;
    int averages = 0;        // segments averaged, overlapping by half
    double binHz = 0;        // rate / segment
    double coherentGain = 0; // mean of the window
    double enbwBins = 0;     // N sum(w^2) / sum(w)^2
    double enbwHz = 0;       // the resolution bandwidth: enbwBins * binHz
    std::vector<double> psd; // one-sided, codes^2/Hz, bins 0 .. segment/2
    double Hz(size_t bin) const { return double(bin) * binHz; }
};

// Segments of N samples every N/2, each with its own mean taken out, windowed, transformed;
// the squared magnitudes averaged and scaled to a one-sided density by the window's power.
// Fewer samples than one segment, or settings that CheckSpectrumSettings refuses, give
// none with the reason.
Result<Spectrum> ComputeSpectrum(std::span<const double> samples, const SpectrumSettings &settings);
Result<Spectrum> ComputeSpectrum(std::span<const int16_t> samples, const SpectrumSettings &settings);

// The same average over samples that come in pieces (a recording read, a board polled),
// keeping one segment of them.
class WelchAverager {
public:
    explicit WelchAverager(const SpectrumSettings &settings);
    ~WelchAverager();
    WelchAverager(const WelchAverager &) = delete;
    WelchAverager &operator=(const WelchAverager &) = delete;

    void Add(std::span<const double> samples);
    uint64_t Samples() const;
    tornavex::Result<Spectrum> Result() const;

    struct Engine;

private:
    QString problem_;
    std::unique_ptr<Engine> engine_;
    std::vector<double> pending_;
    uint64_t samples_ = 0;
};

// Levels in a unit of `unitsPerCode` per code: 1 for codes, a channel's sensor gain for
// volts (ChannelScale::gain); the offset drops out with the mean.
std::vector<double> Density(const Spectrum &s, double unitsPerCode = 1);
// 20 log10 of a density or RMS; -400 for 0.
double LevelDb(double value);

// The RMS within [fromHz, toHz]: the density squared, integrated over the bins' widths
// (each bin spans half a bin either side of its centre; partial bins count in part).
double BandRms(const Spectrum &s, double fromHz, double toHz, double unitsPerCode = 1);
// The RMS of everything from 0 up to each bin's upper edge; the last is the total RMS.
std::vector<double> CumulativeRms(const Spectrum &s, double unitsPerCode = 1);

// How far an average of K periodogram bins strays from its mean: the quantile of
// chi-square with 2K degrees of freedom over 2K at the standard normal quantile z
// (Wilson-Hilferty); 0 gives the median.
double AverageQuantile(double averages, double z);

} // namespace tornavex
