// The automatic measurements of a channel over a span of a history: level, extent, spread
// and the frequency of the regular oscillation it ends in.
#pragma once

#include "analysis/Oscillation.h"
#include "stream/SampleHistory.h"

#include <cstdint>
#include <limits>
#include <optional>

namespace tornavex {

// value = gain * code + offset; the identity gives codes.
struct ChannelScale {
    double gain = 1;
    double offset = 0;
    double operator()(double code) const { return gain * code + offset; }
};

// The channel's sensor input conversion (rows 1 and 2 for channel 0, rows 3 and 4 for
// channel 1) from the words of the run's Test, or the power-on words without one: volts,
// as the board itself converts. Codes when the rows don't give a finite conversion.
ChannelScale VoltScale(const RunInfo &run, int channel);

// The run's rate when a Test set one the board accepts (1 Hz to 10 MHz); otherwise
// nothing, and times are counted in samples.
std::optional<double> KnownRate(const RunInfo &run);

struct Measurement {
    uint64_t count = 0; // samples measured; the rest is meaningless when 0
    double mean = 0;
    double min = 0;
    double max = 0;
    double peakToPeak = 0;
    double rms = 0; // about the mean
    // The regular oscillation the span ends in, by FindOscillation: its frequency (none
    // without one, or without a known rate), whole periods and peak-peak in the unit shown.
    std::optional<double> frequencyHz;
    uint64_t periods = 0;
    double oscillationPeakToPeak = 0;
};

inline constexpr uint64_t ScanAll = std::numeric_limits<uint64_t>::max();

// Measures one channel (0 or 1) over [from, to) of the history, clipped to what it keeps.
// The oscillation is looked for in the newest maxScan samples of the span, so a live view
// can bound its cost; everything else covers the whole span.
Measurement Measure(const SampleHistory &history, int channel, uint64_t from, uint64_t to,
                    const ChannelScale &scale = {}, uint64_t maxScan = ScanAll);

} // namespace tornavex
