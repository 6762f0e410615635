// Several boards polled together in one 100 ms loop, each with its own session, whose tick
// the console's timer runs for its one board: the same count rule and budget per tick.
#pragma once

#include "Cli.h"
#include "stream/Poll.h"
#include "session/BoardSession.h"
#include "stream/SampleStream.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tornavex::cli {

inline constexpr std::chrono::milliseconds TickInterval{100};

struct PolledBoard {
    explicit PolledBoard(int64_t device) : session(device), device(device) {}
    BoardSession session;
    const int64_t device;
    SampleStream &stream = session.Stream();
    uint64_t read = 0;
    // Set when the board fails; it is polled no more, the others go on.
    std::optional<QString> failure;
    bool finished = false;
    // Told after every tick's reads, with the count the tick read whatever it was; true ends
    // this board's run as finished (a step run that is done).
    std::function<bool(uint32_t count)> tick;
    // Asked after every tick; a message ends this board's run (a recording's disk).
    std::function<std::optional<QString>()> health;
};

struct PollPlan {
    std::optional<uint64_t> samples;             // exactly this many per board
    std::optional<PollClock::duration> duration; // or for this long
    // Neither: until every board's tick hook has finished it, or it failed.
    PollClock::duration stallLimit = std::chrono::seconds(10); // no sample for this long fails
    PollBudget budget;
};

struct PollProgress {
    PollClock::duration elapsed;
    uint64_t read; // over all boards
    int boards;    // still running
};

// Polls until every board has its samples, is finished, failed, or the duration is over.
// Returns the time from the start to the last tick.
PollClock::duration PollTogether(std::vector<std::unique_ptr<PolledBoard>> &boards,
                                 const PollPlan &plan, const Environment &env,
                                 const std::function<void(const PollProgress &)> &progress);

} // namespace tornavex::cli
