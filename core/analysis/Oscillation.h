// The one rule by which every part of the program tells a signal's frequency: the scope's
// table, the command-line summary, the offline step table and any later measurement.
//
// A run often starts with a transient (the loop pulling in, a decaying swing) before it
// oscillates steadily. The rule leaves that start out: it finds the rising crossings of
// the signal's level, keeps the newest stretch in which every period lies within
// PeriodTolerance of the newer periods' median, and reports that stretch's frequency.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace tornavex {

// How far one period may stray from the median of the newer half of the periods: a
// steady oscillation's crossings, interpolated between samples, agree to a percent or
// two even with noise at a tenth of its amplitude; noise's own crossings vary by as much
// as they last, and a chirp's drift past it.
inline constexpr double PeriodTolerance = 0.10;
// Fewer regular periods than this are no oscillation: three chance crossings of noise
// that agree are rare, four rarer still.
inline constexpr uint64_t MinPeriods = 4;

struct Oscillation {
    double cyclesPerSample = 0; // times the rate gives hertz
    uint64_t periods = 0;       // whole periods in the regular stretch
    uint64_t from = 0;          // the regular stretch: its first sample, to the end
    double min = 0, max = 0;    // over the regular stretch, in the values given
    double PeakToPeak() const { return max - min; }
    double Hz(double rateHz) const { return cyclesPerSample * rateHz; }
};

// The regular oscillation at the end of values (oldest first), or nothing when there is
// none: a constant, noise, a chirp, or fewer than MinPeriods regular periods.
//
// The level is the mean of the newer half, where a run that oscillates steadily does so,
// with a hysteresis of half its RMS either side; each rise is placed where the straight
// line between two samples crosses the level.
std::optional<Oscillation> FindOscillation(std::span<const double> values);

} // namespace tornavex
