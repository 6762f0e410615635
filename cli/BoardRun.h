// The boards a test or step runs: picked from the list, each with its stream started for the
// run, recorded, and loaded exactly as the console's Test loads its board. Shared by test and
// step.
#pragma once

#include "BoardPoll.h"
#include "TestOptions.h"
#include "access/Devices.h"
#include "recording/Recorder.h"

#include <memory>
#include <optional>
#include <vector>

namespace tornavex::cli {

struct Context;

struct BoardJob {
    BoardEntry entry;
    QString recordPath;
    std::unique_ptr<Recorder> recorder;
};

struct BoardRuns {
    std::vector<BoardJob> jobs;
    // In the jobs' order, as PollTogether takes them.
    std::vector<std::unique_ptr<PolledBoard>> boards;
};

// The boards o names, each stream restarted with the run's rate, start, words and format.
// An exit code with the message on err instead when the index names no listed board (2) or
// all boards are asked for and none is listed (1).
std::optional<int> PrepareBoards(const TestOptions &o, Context &ctx, BoardRuns &runs);

// Recordings first (a board whose file can't be made fails and is not loaded), then each
// board that has not failed is loaded and started, one after another. A board that refuses
// the rate runs at one nobody asked for: it fails before a sample is read.
void StartBoards(BoardRuns &runs, const TestOptions &o, const Environment &env);

// Stops the recordings; a recording's failure becomes its board's unless it failed already.
void StopRecordings(BoardRuns &runs);

} // namespace tornavex::cli
