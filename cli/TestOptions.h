// The command line of the commands that load a board (test, step), read and checked before
// any board is touched; and the parameter-set options the analysis commands share with them.
#pragma once

#include "base/Result.h"
#include "params/ParamFile.h"
#include "stream/SampleFormat.h"
#include "verdict/LimitsFile.h"
#include "verdict/ReferenceCompare.h"

#include <QCommandLineOption>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QCommandLineParser;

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
    // A bench run (--limits): the file, its reference read and checked against the rate, and
    // who tested which board.
    std::optional<LimitsFile> limits;
    std::optional<ReferenceCodes> reference;
    QString serial, operatorName;
    QString records; // the shared store chosen; empty: the local store only
    QString junit;   // where the verdict goes as JUnit XML; empty: nowhere
    // Neither --seconds nor --samples: the file's seconds, and its step to its end.
    bool durationFromLimits = false;
};

// Reads the test command's line. On a problem the message is on err and the exit code
// is returned instead: 64 for the line itself, 2 for an entry, the file or the rate.
struct TestOptionsRead {
    std::optional<TestOptions> options;
    int exitCode = 0;
};
TestOptionsRead ReadTestOptions(const QStringList &args, Context &ctx);

// The options test and step both read.
struct LoadOptions {
    QCommandLineOption board{QStringLiteral("board"),
                             QStringLiteral("The board's index, or all (default 0)."),
                             QStringLiteral("N|all"), QStringLiteral("0")};
    QCommandLineOption params{QStringLiteral("params"),
                              QStringLiteral("Starts from a saved parameter set."),
                              QStringLiteral("FILE")};
    QCommandLineOption set = SetOption();
    QCommandLineOption rate{QStringLiteral("rate"),
                            QStringLiteral("A/D rate in hertz (default 10)."),
                            QStringLiteral("HZ")};
    QCommandLineOption start{QStringLiteral("start"),
                             QStringLiteral("A/D start command (default 3E0FF)."),
                             QStringLiteral("HEX")};
    QCommandLineOption record{
        QStringLiteral("record"),
        QStringLiteral("Records every sample (.csv, .wav, .flac); with --board all the "
                       "board's index goes before the extension."),
        QStringLiteral("FILE")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("Writes the summary as JSON.")};

    static QCommandLineOption SetOption();
};

// The options of a bench run, test's and step's alike.
struct BenchOptions {
    QCommandLineOption limits{
        QStringLiteral("limits"),
        QStringLiteral("Judges the run by a limits file: each measure PASS, MARGINAL, FAIL or "
                       "ERROR, and a test record; exits 1 on FAIL or ERROR."),
        QStringLiteral("FILE")};
    QCommandLineOption serial{QStringLiteral("serial"),
                              QStringLiteral("The board's serial number; needed with --limits."),
                              QStringLiteral("S")};
    QCommandLineOption operatorName{
        QStringLiteral("operator"),
        QStringLiteral("Who tests, for the record (default: the login name)."),
        QStringLiteral("NAME")};
    QCommandLineOption records{
        QStringLiteral("records"),
        QStringLiteral("Also keeps the record in this shared store (libpq connection string or "
                       "URI); default TORNAVEX_RECORDS."),
        QStringLiteral("CONN")};
    QCommandLineOption junit{
        QStringLiteral("junit"),
        QStringLiteral("Also writes the verdict as JUnit XML, one test case per measure."),
        QStringLiteral("FILE")};
};

// --limits, --serial and --operator into o, after the set is read (the rate decides whether
// the file's step and reference can run). 64 for the line (--serial without --limits or
// missing, --board all), 2 for an empty serial or a file that can't run; nothing is sent.
std::optional<int> ReadBenchOptions(const QCommandLineParser &parser, const BenchOptions &options,
                                    TestOptions &o, Context &ctx);

// --board, --record and --json into o; an exit code (64) with the message on err when the
// line is wrong. Nothing is read from files.
std::optional<int> ReadBoardOptions(const QCommandLineParser &parser, const LoadOptions &options,
                                    TestOptions &o, Context &ctx);
// The set: --params or the defaults, each --set, --rate and --start, checked by the window's
// rules, into o.set, o.rateHz and o.start; an exit code with the message on err otherwise.
std::optional<int> ReadSetOptions(const QCommandLineParser &parser, const LoadOptions &options,
                                  TestOptions &o, Context &ctx);

// Types each ROW=TEXT into set as the window's typing does: 64 for one without "=", 2 for a
// row that does not exist.
std::optional<int> ApplySetOptions(ParamSet &set, const QStringList &assignments, Context &ctx);
// The console's warning for the fields that do not read, then what each one says, so a
// script's log shows why; 2 when there are any.
std::optional<int> ReportInvalidEntries(const ParamSet &set, Context &ctx);

// FILE with the board's index before its extension: "run.csv" -> "run.2.csv".
QString BoardRecordPath(const QString &path, int64_t board);

// The set's rate as a script may send it: read by the decimal rule, within the double
// range, finite and above 0; otherwise why not.
Result<double> ScriptRate(const ParamSet &set);

} // namespace tornavex::cli
