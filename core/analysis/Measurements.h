// The automatic measurements of a channel over a span of a history: level, extent, spread
// and the dominant oscillation's frequency.
#pragma once

#include "SampleHistory.h"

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
    // Dominant oscillation; none with fewer than two periods, without a known rate, or
    // when the crossings are too irregular to be one oscillation (noise).
    std::optional<double> frequencyHz;
};

// Finds a regular oscillation by crossings of the mean with hysteresis, fed one code at
// a time; usable on its own over data that is not in a history.
class CrossingCounter {
public:
    CrossingCounter(double mean, double hysteresis);
    void Push(double code) {
        if (code > high_) {
            if (state_ < 0)
                Rise();
            state_ = 1;
        } else if (code < low_) {
            state_ = -1;
        }
        ++index_;
    }
    // Cycles per sample, or nothing as described for Measurement::frequencyHz.
    std::optional<double> CyclesPerSample() const;

private:
    void Rise();

    double low_, high_;
    int state_ = 0;
    uint64_t index_ = 0;
    uint64_t rises_ = 0;
    uint64_t firstRise_ = 0, lastRise_ = 0;
    double periodSum_ = 0, periodSq_ = 0;
};

inline constexpr uint64_t ScanAll = std::numeric_limits<uint64_t>::max();

// Measures one channel (0 or 1) over [from, to) of the history, clipped to what it keeps.
// The frequency is taken over the newest maxScan samples of the span, so a live view can
// bound its cost; everything else covers the whole span.
Measurement Measure(const SampleHistory &history, int channel, uint64_t from, uint64_t to,
                    const ChannelScale &scale = {}, uint64_t maxScan = ScanAll);

} // namespace tornavex
