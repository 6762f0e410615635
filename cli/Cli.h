// tornavex-cli as a library: the program's main and the tests both call RunCli, the
// tests with the recording fake in place of the board library and a clock of their own.
#pragma once

#include "stream/Poll.h"

#include <QStringList>
#include <QTextStream>

#include <atomic>
#include <functional>

namespace tornavex::cli {

enum ExitCode : int {
    ExitOk = 0,
    ExitFailure = 1, // something went wrong during the run: a board, the disk
    ExitInvalid = 2, // invalid input: an entry, a file, a board index
    ExitUsage = 64,  // the command line itself is wrong
};

// What the tool needs from its surroundings, so tests can run a long poll in no time.
struct Environment {
    // Progress goes to err only when err is a terminal.
    bool errIsTerminal = false;
    // The board's settle time between and after the resets.
    void (*pause)() = nullptr;                            // nullptr: 1 ms
    std::function<PollClock::time_point()> now;           // empty: the steady clock
    std::function<void(PollClock::time_point)> waitUntil; // empty: sleep until then
    // Set (from a signal handler) to end a test early: the tick in hand finishes, the
    // recordings close at a whole row and the summary is printed.
    const std::atomic<bool> *interrupted = nullptr;
};

// Runs one command line; args[0] is the program. Output goes to out, messages and
// progress to err. Returns the exit code.
int RunCli(const QStringList &args, QTextStream &out, QTextStream &err,
           const Environment &env = {});

} // namespace tornavex::cli
