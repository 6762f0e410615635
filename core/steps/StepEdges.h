// Measured reference edges as identification takes them, and their replay on the loop model:
// the board's run from where it was loaded (or settled) on, every write at its sample, so
// that the twin goes through exactly what the board went through (docs/identify.md).
#pragma once

#include "model/Loop.h"
#include "params/ParamWords.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tornavex {

// The codes kept per edge (65 s at 1 kHz) and over all edges (8 MiB of codes): what a
// run or a recording hands to identification, whatever its dwell.
inline constexpr uint64_t MaxIdentifyEdgeCodes = uint64_t(1) << 16;
inline constexpr uint64_t MaxIdentifyCodes = uint64_t(1) << 22;

struct LoopWrite {
    uint64_t sample = 0; // takes effect before this sample is converted
    int row = 0;
    uint32_t word = 0;
};

struct MeasuredEdge {
    int edge = 0;       // 1-based, as the run or recording numbers it
    uint64_t index = 0; // the first sample the write may have reached; codes start here
    // The last: the write took effect from index to indexLast, where the fit places it.
    uint64_t indexLast = 0;
    bool rising = true;
    uint32_t fromWord = 0, toWord = 0;
    std::vector<int16_t> codes; // the channel's sensor codes from the event on
};

struct LeftOutEdge {
    int edge = 0;
    QString why;
};

struct StepEdges {
    double rateHz = 0; // as the board runs it
    int channel = 0;   // 0 or 1
    // The model starts here with these words: from rest (the board was loaded just before
    // this sample), or else settled at them.
    ParamWords startWords{};
    uint64_t start = 0;
    bool fromRest = true;
    std::vector<LoopWrite> writes;    // every write from start on, in sample order
    std::vector<MeasuredEdge> edges;  // in sample order
    std::vector<LeftOutEdge> leftOut; // dropped while gathering, with why
    QString source;                   // where they were measured, for the plant file
};

// Replays StepEdges on the loop model for one plant, noise-free. Each edge is compared over
// a window: its codes up to where they last leave the settling band, plus a quarter of that
// and 64 codes of tail. Between windows, a stretch whose output spans at most two codes
// (its DAC codes as few, and off the limits) counts as settled: the model jumps to the next
// write.
class StepReplay {
public:
    // Only edges listed in use (indices into edges.edges) are compared.
    StepReplay(const StepEdges &edges, const std::vector<int> &use);

    size_t Values() const { return measured_.size(); }
    // The measured codes of the windows, edge after edge.
    const std::vector<double> &Measured() const { return measured_; }
    // The model's output (codes, before the ADC rounds them) over the same windows; false
    // when it ran away (not finite). limited, when given, gets per used edge whether the
    // output hit MinControl/MaxControl or the DAC's range in its window.
    bool Run(const quorlan_model::Plant &plant, double *out,
             std::vector<char> *limited = nullptr) const;
    // Per used edge, its offset and length in Values().
    const std::vector<std::pair<size_t, size_t>> &Windows() const { return windows_; }

private:
    const StepEdges &edges_;
    std::vector<int> use_;
    std::vector<double> measured_;
    std::vector<std::pair<size_t, size_t>> windows_;
};

// The sensor noise of the used edges (indices into edges.edges): the RMS about each edge's
// mean over its last quarter, where it has settled, pooled over the edges; in codes, with
// the ADC's rounding counted at least. None when no edge has 64 codes.
std::optional<double> TailNoiseRms(const StepEdges &edges, const std::vector<int> &use);

// Edges whose codes reach the ADC's range, or have none: left out before any fit.
void LeaveOutUnusable(StepEdges &edges, std::vector<int> &use);

} // namespace tornavex
