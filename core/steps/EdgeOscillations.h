// Whether each edge of a bench run's step ends in a regular oscillation, by the one
// frequency rule over the stepped channel's codes from the edge's write up to the next: an
// edge that doesn't settle because the loop oscillates can then say so, where its figures
// would read an overshoot of hundreds of percent.
#pragma once

#include "stream/SampleFormat.h"
#include "stream/SampleStream.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace tornavex {

// The newest codes of an edge the rule looks at: 65 s at 1 kHz, a few periods even of a
// slow oscillation at a fast rate.
inline constexpr size_t MaxEdgeScan = size_t(1) << 16;

class EdgeOscillations : public SampleSink {
public:
    // channel 0 or 1; row: the reference row whose writes start the edges.
    EdgeOscillations(SampleFormat format, int channel, int row, double rateHz);

    void Consume(uint64_t first, std::span<const uint32_t> words) override;
    void Event(const StreamEvent &event) override;

    struct Level {
        uint64_t sample = 0;      // the write's, as its event gives it
        std::optional<double> hz; // the oscillation its codes end in, if any
    };
    // Per write of the row, in order: the frequency its level's codes end in. Ends the level
    // under way.
    const std::vector<Level> &Levels();
    // The level whose write lies nearest `sample`: an edge's, found by its index.
    std::optional<double> HzNear(uint64_t sample);

private:
    void EndEdge();

    SampleFormat format_;
    int channel_;
    int row_;
    double rateHz_;
    bool inEdge_ = false;
    uint64_t start_ = 0;
    std::deque<double> codes_; // the level under way's newest MaxEdgeScan codes
    std::vector<Level> levels_;
};

} // namespace tornavex
