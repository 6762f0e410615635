// The one rule by which every part of the program tells a signal's frequency: the scope's
// table, the command-line summary, the offline step table and any later measurement.
//
// A run often starts with a transient (the loop pulling in, a decaying swing) before it
// oscillates steadily. The rule leaves that start out: it finds the rising crossings of
// the signal's level, keeps the newest stretch in which every period lies within
// PeriodTolerance of the newer periods' median, and reports that stretch's frequency.
//
// Crossings alone are fooled by noise: over a short span, four of its rises now and then
// agree. So the stretch must also stand clear of the noise: a least-squares fit of a
// constant and the frequency's harmonics below half the rate (MaxHarmonics at most) over
// the stretch's newest FitPeriods periods must leave a residual whose RMS is at most
// 1/MinClearance of the fitted part's RMS about its mean, and the stretch must hold
// MinStretch samples. Noise fits a few of its own degrees of freedom and no more: in
// thousands of trials at each span its ratio stayed under 1.5, where a sine clears it with
// noise RMS up to 0.23 of its amplitude and a square wave up to 0.19.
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
// The fit's model: the fundamental and harmonics up to the fifth, which a square wave's
// limit cycle needs (its first, third and fifth hold 93 % of its power).
inline constexpr int MaxHarmonics = 5;
// The fitted part's RMS over the residual's RMS that a regular oscillation reaches.
inline constexpr double MinClearance = 3;
// Fewer samples leave the fit too few degrees of freedom to tell an oscillation from noise.
inline constexpr uint64_t MinStretch = 16;
// The fit looks at no more of the stretch than this: a steady oscillation is steady in its
// newest periods, the phase may wander over thousands of them, and the cost stays small.
inline constexpr uint64_t FitPeriods = 32;
// Of a slower oscillation's samples the fit takes every k-th, keeping at least this many a
// period: plenty for its fifth harmonic, at a cost that doesn't grow with the period.
inline constexpr uint64_t FitSamples = 64;

struct Oscillation {
    double cyclesPerSample = 0; // times the rate gives hertz
    uint64_t periods = 0;       // whole periods in the regular stretch
    uint64_t from = 0;          // the regular stretch: its first sample, to the end
    double min = 0, max = 0;    // over the regular stretch, in the values given
    double PeakToPeak() const { return max - min; }
    double Hz(double rateHz) const { return cyclesPerSample * rateHz; }
};

// The regular oscillation at the end of values (oldest first), or nothing when there is
// none: a constant, noise, a chirp, fewer than MinPeriods regular periods, or a stretch
// that doesn't stand clear of the noise.
//
// The level is the mean of the newer half, where a run that oscillates steadily does so,
// with a hysteresis of half its RMS either side; each rise is placed where the straight
// line between two samples crosses the level.
std::optional<Oscillation> FindOscillation(std::span<const double> values);

} // namespace tornavex
