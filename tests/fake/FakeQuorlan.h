// A recording stand-in for the board-access library: scriptable boards and reads, and a
// log of every call, linked into test programs in place of the simulator.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fake {

enum class Fn { HighestIndex, GetName, GetDeviceId, Reset, In32, Out32, SetRate };

struct Call {
    Fn fn;
    int64_t device = 0;
    uint32_t offset = 0;
    uint32_t value = 0; // Out32's word; SetRate's reserved argument
    double rate = 0;
    std::chrono::steady_clock::time_point at{};
};

struct Board {
    std::string name = "Fake Board";
    uint32_t nameStatus = 0;
    // What the name call reports as the length; the name's own length when unset.
    std::optional<uint32_t> reportedLength;
    // When false the name call fills the whole buffer and writes no terminator.
    bool terminated = true;
    // Left untouched by the identifier call when unset.
    std::optional<uint32_t> id;
};

struct State {
    std::vector<Board> boards;
    // The highest index reported; boards.size() - 1 when unset.
    std::optional<int32_t> highest;
    // Answers every PIO_In32; by default the count register gives `count` and the data
    // register the next number of `nextSample`.
    std::function<uint32_t(int64_t device, uint32_t offset)> read;
    uint32_t count = 0;
    uint32_t nextSample = 0;
    // What the rate call returns: 0 takes the rate, anything else refuses it.
    uint32_t rateStatus = 0;
    // Reads are counted always but logged only when asked, so huge polls stay cheap.
    bool logReads = true;
    uint64_t reads = 0;
    std::vector<Call> log;
};

// The one fake library state; Reset() brings it back to no board and an empty log.
State &Fake();
void Reset();

// The calls of one kind, in order.
std::vector<Call> Calls(Fn fn);

} // namespace fake
