#pragma once

#include "stream/SampleStream.h"

#include <array>
#include <chrono>
#include <cstdint>

namespace tornavex {

inline constexpr int MaxDataLines = 256;

// The newest MaxDataLines samples read in one tick: all the data window can show.
class SampleTail {
public:
    void Push(uint32_t sample) {
        ring_[total_ % MaxDataLines] = sample;
        ++total_;
    }
    uint64_t Total() const { return total_; }
    int Size() const { return total_ < MaxDataLines ? static_cast<int>(total_) : MaxDataLines; }
    // i = 0 is the newest sample.
    uint32_t Newest(int i) const {
        return ring_[(total_ - 1 - static_cast<uint64_t>(i)) % MaxDataLines];
    }

private:
    std::array<uint32_t, MaxDataLines> ring_{};
    uint64_t total_ = 0;
};

using PollClock = std::chrono::steady_clock;

// How long one tick may spend reading, so a board that reports a huge count can't
// freeze the window; what is left stays on the board for the next tick.
struct PollBudget {
    PollClock::duration limit = std::chrono::milliseconds(40);
    PollClock::time_point (*now)() = &PollClock::now;
};

// The count register's values that mean there is nothing to read.
bool NothingToRead(uint32_t count);

// Samples read between two hand-overs to the stream's sinks.
inline constexpr uint64_t StreamBlock = 65536;

// Reads up to n samples from the board's data register, oldest first, until the budget is
// spent, and feeds them to the stream in blocks. Returns how many were read.
uint64_t ReadSamples(int64_t device, uint32_t n, SampleStream &stream, const PollBudget &budget);

} // namespace tornavex
