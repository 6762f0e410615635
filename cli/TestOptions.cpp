/*
 * Reads the test command's arguments into a TestOptions, or reports why they are refused and gives
 * the exit code to end with. The readers share one convention: nullopt means carry on, a value is
 * the exit code, with the message already written. ReadTestOptions calls them in an order that
 * matters, because they pass state through the same TestOptions: the record path is needed when
 * the rate is checked, and the rate and format when the limits are. A duration left to the limits
 * file is filled in last.
 */
#include "TestOptions.h"

#include "CliNumbers.h"
#include "Commands.h"
#include "JunitReport.h"
#include "access/TestSequence.h"
#include "params/NumberRules.h"
#include "params/RowRules.h"
#include "recording/SampleFileWriter.h"
#include "recording/SoundSampleWriter.h"
#include "testrecords/RecordKeeping.h"
#include "testrecords/RecordRow.h"
#include "testrecords/RecordsConnection.h"
#include "verdict/BenchRun.h"
#include "verdict/TestRecord.h"

#include <QFileInfo>
#include <QLocale>

#include <cmath>
#include <stdexcept>

namespace tornavex::cli {

namespace {

// About 115 days: beyond it a run's time no longer counts milliseconds exactly.
constexpr double MaxRunSeconds = 1e7;

const QString Usage = QStringLiteral(
    "test [--board N|all] [--params FILE] [--set ROW=TEXT]... [--rate HZ] [--start HEX] "
    "(--seconds S | --samples N) [--record FILE] [--format NAME] [--json] [--quiet] "
    "[--limits FILE --serial S [--operator NAME] [--records CONN] [--junit FILE]]");

// Built from SampleFormats, so the help text and the refusal of an unknown format list the same
// keys.
QString FormatKeys() {
    QStringList keys;
    for (SampleFormat format : SampleFormats)
        keys.append(SampleFormatKey(format));
    return keys.join(QStringLiteral(", "));
}

} // namespace

QCommandLineOption LoadOptions::SetOption() {
    return {QStringLiteral("set"),
            QStringLiteral("Types TEXT into a row, named by its number or its name; repeatable."),
            QStringLiteral("ROW=TEXT")};
}

// Puts the board's index before the suffix, keeping the file type readable from the ending:
// run.csv for board 2 becomes run.2.csv, and a.tar.gz becomes a.tar.2.gz. With no suffix, or
// nothing before it, the index goes at the end: run gives run.2 and .csv gives .csv.2.
QString BoardRecordPath(const QString &path, int64_t board) {
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString index = QString::number(board);
    if (suffix.isEmpty() || info.completeBaseName().isEmpty())
        return path + u'.' + index;
    return path.left(path.size() - suffix.size()) + index + u'.' + suffix;
}

std::optional<int> ReadBoardOptions(const QCommandLineParser &parser, const LoadOptions &options,
                                    TestOptions &o, Context &ctx) {
    const QString boardText = parser.value(options.board);
    if (boardText == u"all") {
        o.allBoards = true;
    } else {
        // Text that is no whole number and an index too large for int64_t both become -1, so the
        // one test below refuses them: 9223372036854775807 is the last index accepted.
        const auto board = CommandLineWhole(boardText);
        o.board = board && *board <= uint64_t{INT64_MAX} ? static_cast<int64_t>(*board) : -1;
        if (o.board < 0)
            return Fail(
                ctx, ExitUsage,
                QStringLiteral("--board: \"%1\" is neither an index nor all").arg(boardText));
    }
    o.record = parser.value(options.record);
    // A wrong ending counts as a usage error, while a folder that is missing counts as invalid
    // input; the two give different exit codes. For a bare file name the folder checked is the
    // current one.
    if (parser.isSet(options.record) && !RecordFileTypeOf(o.record))
        return Fail(
            ctx, ExitUsage,
            QStringLiteral("--record: \"%1\" does not end in .csv, .wav or .flac").arg(o.record));
    // Found out before the board is loaded, not when the recording starts after it.
    if (parser.isSet(options.record))
        if (const QFileInfo folder(QFileInfo(o.record).absolutePath()); !folder.isDir())
            return Fail(ctx, ExitInvalid,
                        QStringLiteral("--record: the folder \"%1\" of \"%2\" %3")
                            .arg(folder.filePath(), o.record,
                                 folder.exists() ? QStringLiteral("is not a folder")
                                                 : QStringLiteral("does not exist")));
    o.json = parser.isSet(options.json);
    return std::nullopt;
}

// Needs allBoards, rateHz and format already set in o, so it runs after ReadBoardOptions and
// ReadSetOptions. The option texts are checked before the limits file is opened.
std::optional<int> ReadBenchOptions(const QCommandLineParser &parser, const BenchOptions &options,
                                    TestOptions &o, Context &ctx) {
    // Without --limits the other bench options would have no effect, so they are refused rather
    // than ignored, and o.limits stays empty.
    if (!parser.isSet(options.limits)) {
        for (const QCommandLineOption *only :
             {&options.serial, &options.operatorName, &options.records, &options.junit})
            if (parser.isSet(*only))
                return Fail(ctx, ExitUsage,
                            QStringLiteral("--%1 goes with --limits").arg(only->names().first()));
        return std::nullopt;
    }
    // One serial names one board.
    if (o.allBoards)
        return Fail(ctx, ExitUsage,
                    QStringLiteral("--board all: --limits judges one board, each run with its "
                                   "own --serial"));
    if (!parser.isSet(options.serial))
        return Fail(ctx, ExitUsage, QStringLiteral("--limits needs --serial"));
    // Trimmed before the test, so a serial of nothing but spaces is refused as empty.
    o.serial = parser.value(options.serial).trimmed();
    if (o.serial.isEmpty())
        return Fail(ctx, ExitInvalid, QStringLiteral("--serial: the serial number is empty"));
    // An --operator on the command line wins even when its text is empty; the login name stands in
    // only when the option is absent. Either one must then pass the label check below.
    o.operatorName =
        parser.isSet(options.operatorName) ? parser.value(options.operatorName) : LoginName();
    for (const auto &[name, text] : {std::pair{QStringLiteral("serial"), &o.serial},
                                     std::pair{QStringLiteral("operator"), &o.operatorName}})
        if (const Outcome label = CheckRecordLabel(*text); !label)
            return Fail(ctx, ExitInvalid, QStringLiteral("--%1: %2").arg(name, label.Why()));
    // A store that could never be reached must not leave the record waiting for ever.
    o.records = RecordsConnection(parser.value(options.records));
    // The check is made on what RecordsConnection returns, not on the option's own text; an empty
    // result skips it.
    if (!o.records.isEmpty())
        if (const Result<SharedTarget> target = ParseSharedConnection(o.records); !target)
            return Fail(ctx, ExitInvalid, target.Why());
    o.junit = parser.value(options.junit);
    if (!o.junit.isEmpty())
        if (const Outcome usable = CheckJunitPath(o.junit); !usable)
            return Fail(ctx, ExitInvalid, usable.Why());
    const QString path = parser.value(options.limits);
    Result<LimitsFile> load = ReadLimitsFile(path);
    if (!load)
        return Fail(ctx, ExitInvalid, LimitsFailureText(path, load.Why()));
    o.limits = std::move(load).Value();
    // The result has two layers: a failed Result refuses the run, while a successful one may still
    // hold no reference codes.
    Result<std::optional<ReferenceCodes>> checked = CheckBenchRun(*o.limits, o.rateHz, o.format);
    if (!checked)
        return Fail(ctx, ExitInvalid, checked.Why());
    o.reference = std::move(checked).Value();
    return std::nullopt;
}

// Assignments are applied in the order typed. One that is refused ends the loop with the earlier
// ones already in the set, so the caller must give the set up on a returned code.
std::optional<int> ApplySetOptions(ParamSet &set, const QStringList &assignments, Context &ctx) {
    for (const QString &assignment : assignments) {
        // Split at the first equals sign, so the text may hold more of them: 5=a=b types a=b into
        // row 5. The key is trimmed but the text is not, and 5= types an empty text.
        const qsizetype equals = assignment.indexOf(u'=');
        if (equals < 0)
            return Fail(ctx, ExitUsage,
                        QStringLiteral("--set: \"%1\" is not ROW=TEXT").arg(assignment));
        const QString key = assignment.left(equals).trimmed();
        const auto row = FindRow(key);
        if (!row)
            return Fail(ctx, ExitInvalid,
                        QStringLiteral("--set: there is no row \"%1\" (a number from 0 to "
                                       "55 or a row's name)")
                            .arg(key));
        // The text is not judged here. ReportInvalidEntries does that once the whole set is put
        // together, so several bad entries are reported in one go.
        ApplyRowText(set, *row, assignment.mid(equals + 1));
    }
    return std::nullopt;
}

// CountInvalidEntries alone decides whether the set is refused; the checks below only explain the
// count. A kind of entry that is counted there but has no check here would be refused without a
// reason.
std::optional<int> ReportInvalidEntries(const ParamSet &set, Context &ctx) {
    const int invalidCount = CountInvalidEntries(set);
    if (invalidCount == 0)
        return std::nullopt;
    ctx.err << InvalidEntryText(invalidCount) << '\n';
    if (const Outcome read = CheckHex(set.start); !read)
        ctx.err << "  start \"" << set.start << "\": " << read.Why() << '\n';
    if (const Outcome read = CheckDecimal(set.rate, set.separator); !read)
        ctx.err << "  rate \"" << set.rate << "\": " << read.Why() << '\n';
    for (int row = 0; row < RegCount; ++row)
        if (const Outcome read = CheckRowText(row, set.texts[row], set.separator); !read)
            ctx.err << "  row " << row << " \"" << RegTable[row].Name << "\" \"" << set.texts[row]
                    << "\": " << read.Why() << '\n';
    return ExitInvalid;
}

// Layers the set from weakest to strongest: the file or the defaults, then --set, then --rate and
// --start. The checks come after all of them, so a bad value in the file does no harm if an option
// replaces it.
std::optional<int> ReadSetOptions(const QCommandLineParser &parser, const LoadOptions &options,
                                  TestOptions &o, Context &ctx) {
    // From here on the window's own rules, in its own decimal separator.
    const QString separator = QLocale::system().decimalPoint();
    if (parser.isSet(options.params)) {
        const QString path = parser.value(options.params);
        Result<ParamSet> load = ReadParamFile(path, separator);
        if (!load)
            return Fail(ctx, ExitInvalid, OpenFailureText(path, load.Why()));
        o.set = std::move(load).Value();
    } else {
        o.set = DefaultParamSet(separator);
    }
    if (auto bad = ApplySetOptions(o.set, parser.values(options.set), ctx))
        return bad;
    // Passed through CommandLineSetText with the set's separator, because the checks further down
    // read the rate with that separator.
    if (parser.isSet(options.rate))
        o.set.rate = CommandLineSetText(parser.value(options.rate), o.set.separator);
    if (parser.isSet(options.start))
        o.set.start = parser.value(options.start);
    if (auto bad = ReportInvalidEntries(o.set, ctx))
        return bad;
    const Result<double> rate = ScriptRate(o.set);
    if (!rate)
        return Fail(ctx, ExitInvalid, rate.Why());
    o.rateHz = *rate;
    // Dereferenced without a test, relying on ReportInvalidEntries to have refused a start that
    // does not read as hex. Moving this line above that call would break it.
    o.start = *ReadHex(o.set.start);
    // A sound file holds whole hertz from 1 Hz: refused before anything is sent or written.
    if (const auto type = RecordFileTypeOf(o.record); type && *type != RecordFileType::Csv) {
        // SoundFileRate is called only for the exception it throws on a rate it cannot use; its
        // result is dropped.
        try {
            SoundFileRate(o.rateHz);
        } catch (const RecordError &e) {
            return Fail(ctx, ExitInvalid, QStringLiteral("--record: %1").arg(e.Text()));
        }
    }
    return std::nullopt;
}

// Reads the text as a decimal first and only then turns it into a double, so each step can fail
// with its own reason. The range is tested on the double, the value the run will use.
Result<double> ScriptRate(const ParamSet &set) {
    const auto value = ReadDecimal(set.rate, set.separator);
    if (!value)
        return Problem{QStringLiteral("rate \"%1\": %2")
                           .arg(set.rate, CheckDecimal(set.rate, set.separator).Why())};
    double rate = 0;
    try {
        rate = RateToDouble(*value);
    } catch (const std::overflow_error &e) {
        // Turned into a Problem so that a rate too large for a double ends as an ordinary refusal,
        // not as an exception leaving the command.
        return Problem{
            QStringLiteral("rate \"%1\": %2").arg(set.rate, QString::fromLatin1(e.what()))};
    }
    // The console sends what the field reads; a script gets a refusal before anything is
    // sent, since no board runs at a rate that is not a positive number.
    if (!std::isfinite(rate) || !(rate > 0))
        return Problem{
            QStringLiteral("rate \"%1\": not a finite positive number of hertz").arg(set.rate)};
    return rate;
}

// The result carries either an exit code or the options, not both: each refusal goes through done,
// and options is set only at the very end.
TestOptionsRead ReadTestOptions(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Loads the parameter set into the board exactly as the console's Test does, starts "
        "acquisition, polls every 100 ms and prints a summary per channel."));
    const LoadOptions load;
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("Polls for S seconds."), QStringLiteral("S"));
    const QCommandLineOption samples(
        QStringLiteral("samples"),
        QStringLiteral("Reads exactly N samples per board; the rest stay on the board."),
        QStringLiteral("N"));
    // The default means parser.value(format) has text even when the option is absent, so the
    // lookup further down needs no isSet test.
    const QCommandLineOption format(
        QStringLiteral("format"),
        QStringLiteral("Sample format: %1 (default s16x2).").arg(FormatKeys()),
        QStringLiteral("NAME"), QStringLiteral("s16x2"));
    const QCommandLineOption quiet(QStringLiteral("quiet"),
                                   QStringLiteral("No progress bar, even on a terminal."));
    const BenchOptions bench;
    parser.addOptions({load.board, load.params, load.set, load.rate, load.start, seconds, samples,
                       load.record, format, load.json, quiet, bench.limits, bench.serial,
                       bench.operatorName, bench.records, bench.junit});

    TestOptionsRead result;
    // Returns a copy of result with options still unset, so a caller sees no half-read options.
    auto done = [&](int code) {
        result.exitCode = code;
        return result;
    };
    if (auto code = Parse(parser, args, Usage, ctx))
        return done(*code);
    if (!parser.positionalArguments().isEmpty())
        return done(Fail(ctx, ExitUsage,
                         QStringLiteral("test takes no arguments, only options; see --help")));

    TestOptions o;
    if (auto code = ReadBoardOptions(parser, load, o, ctx))
        return done(*code);
    if (parser.isSet(seconds) && parser.isSet(samples))
        return done(
            Fail(ctx, ExitUsage, QStringLiteral("test takes only one of --seconds and --samples")));
    // Leaving out both durations is allowed only with --limits. The seconds cannot be filled in
    // yet, since the file is read further down, so a flag remembers it.
    if (!parser.isSet(seconds) && !parser.isSet(samples)) {
        if (!parser.isSet(bench.limits))
            return done(Fail(ctx, ExitUsage,
                             QStringLiteral("test needs exactly one of --seconds and --samples")));
        o.durationFromLimits = true;
    } else if (parser.isSet(seconds)) {
        // Unreadable text becomes 0 and falls under the same refusal as a typed 0. The upper bound
        // itself is allowed: 10000000 passes and 10000001 does not.
        const double s = CommandLineNumber(parser.value(seconds)).value_or(0);
        if (!(s > 0) || !std::isfinite(s) || s > MaxRunSeconds)
            return done(Fail(ctx, ExitUsage,
                             QStringLiteral("--seconds: \"%1\" is not a number of seconds above 0 "
                                            "and at most %2")
                                 .arg(parser.value(seconds))
                                 .arg(MaxRunSeconds, 0, 'f', 0)));
        o.seconds = s;
    } else {
        // Zero is never a valid count, so it can also stand for text that does not read as a whole
        // number.
        const uint64_t n = CommandLineWhole(parser.value(samples)).value_or(0);
        if (n == 0)
            return done(Fail(ctx, ExitUsage,
                             QStringLiteral("--samples: \"%1\" is not a whole number above 0")
                                 .arg(parser.value(samples))));
        o.samples = n;
    }
    const auto sampleFormat = SampleFormatFromText(parser.value(format));
    if (!sampleFormat)
        return done(Fail(ctx, ExitUsage,
                         QStringLiteral("--format: \"%1\" is not one of %2")
                             .arg(parser.value(format), FormatKeys())));
    o.format = *sampleFormat;
    o.quiet = parser.isSet(quiet);
    // Has to come before ReadBenchOptions, which checks the limits against the rate and the
    // format.
    if (auto code = ReadSetOptions(parser, load, o, ctx))
        return done(*code);
    if (auto code = ReadBenchOptions(parser, bench, o, ctx))
        return done(*code);
    // o.limits is filled here: the flag is set only when --limits was given, and ReadBenchOptions
    // would have returned a code had the file not loaded. With an explicit --seconds or --samples
    // the file's own duration is not used.
    if (o.durationFromLimits)
        o.seconds = o.limits->seconds;
    result.options = std::move(o);
    return result;
}

} // namespace tornavex::cli
