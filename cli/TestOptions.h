// The test command's line, read and checked before any board is touched.
#pragma once

#include "ParamFile.h"
#include "SampleFormat.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tornavex::cli {

struct Context;

struct TestOptions {
    bool allBoards = false;
    int64_t board = 0;
    ParamSet set;       // after --params and every --set, --rate, --start
    double rateHz = 0;  // the rate read from set.rate
    uint32_t start = 0; // the start command read from set.start
    std::optional<uint64_t> samples;
    std::optional<double> seconds;
    QString record;
    SampleFormat format = SampleFormat::Signed16x2;
    bool json = false;
    bool quiet = false;
};

// Reads the test command's line. On a problem the message is on err and the exit code
// is returned instead: 64 for the line itself, 2 for an entry, the file or the rate.
struct TestOptionsRead {
    std::optional<TestOptions> options;
    int exitCode = 0;
};
TestOptionsRead ReadTestOptions(const QStringList &args, Context &ctx);

// FILE with the board's index before its extension: "run.csv" -> "run.2.csv".
QString BoardRecordPath(const QString &path, int64_t board);

} // namespace tornavex::cli
