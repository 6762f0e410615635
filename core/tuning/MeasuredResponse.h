// The closed loop's frequency response from measured reference edges (docs/tuning.md,
// "Measured response"): the edges normalised and averaged, the average's difference (the
// response to an impulse) windowed and transformed, up to where the step still stands out
// of the noise. QtCore only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tornavex {

// One edge: the channel's codes over the dwell after it, and the levels before and after
// (TailMean of the level before and of these codes).
struct EdgeCodes {
    std::vector<int16_t> codes;
    double before = 0;
    double after = 0;
};

// The response counts only where its magnitude is at least this many times the noise's.
inline constexpr double NoiseMargin = 10.0;

struct MeasuredResponse {
    std::vector<double> hz; // logarithmic, from rate / samples up to the usable limit
    std::vector<double> gainDb;
    std::vector<double> phaseDeg; // unwrapped
    int edges = 0;                // edges that stepped and were averaged
    size_t samples = 0;           // samples per edge averaged (the shortest edge's)
    double noise = 0;             // RMS of the average's tail about its mean, normalised
    double usableHz = 0;          // where the response first falls into the noise
};

// None when no edge steps by at least MinStepCodes or the edges are under 16 samples.
// `points` frequencies are computed from rate / samples to rate / 2; those at and above
// usableHz are left out.
std::optional<MeasuredResponse> MeasureResponse(std::span<const EdgeCodes> edges, double rateHz,
                                                int points = 400);

} // namespace tornavex
