// A fake board whose channel 1 follows the value last written to "Reference Input 1" (as a
// code) in a first-order lag of 0.1 per sample, so that each reference write is an edge of
// known size; `swing` adds a square wave of that many codes that never dies away. Like a
// board, it converts samples before they are read: a count read that finds none waiting
// converts `count` at once, so a write reaches the samples after those.
#pragma once

#include "RegTable.h"
#include "fake/FakeQuorlan.h"

#include <bit>
#include <cmath>
#include <deque>
#include <memory>

namespace fake {

struct LagBoard {
    double y = 0;
    float target = 0;
    size_t seen = 0; // log entries looked at for writes
    uint32_t count = 100;
    int swing = 0;
    uint64_t samples = 0;
    std::deque<uint32_t> waiting;

    uint32_t Convert() {
        const auto &log = Fake().log;
        for (; seen < log.size(); ++seen)
            if (log[seen].fn == Fn::Out32 && log[seen].offset == tornavex::ParamOffset(5))
                target = std::bit_cast<float>(log[seen].value);
        y += (target - y) * 0.1;
        const double wave = (samples++ / 10) % 2 ? swing : -swing;
        return uint32_t(uint16_t(int16_t(std::lround(y + wave)))) << 16;
    }

    // Installs the board as the fake's reads; it must outlive them.
    void Install() {
        Fake().read = [this](int64_t, uint32_t offset) -> uint32_t {
            if (offset == tornavex::CountOffset) {
                if (count == 0 || count == tornavex::CountInvalid || count == tornavex::CountNotStarted)
                    return count;
                if (waiting.empty())
                    for (uint32_t i = 0; i < count; ++i)
                        waiting.push_back(Convert());
                return uint32_t(waiting.size());
            }
            if (waiting.empty())
                return Convert();
            const uint32_t sample = waiting.front();
            waiting.pop_front();
            return sample;
        };
    }
};

} // namespace fake
