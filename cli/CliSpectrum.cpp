// spectrum: the noise spectrum of a recording or of a board's run, each channel's spurs and
// bands, beside the twin's prediction (docs/spectrum.md).
#include "BoardRun.h"
#include "CliNumbers.h"
#include "Commands.h"
#include "SpectrumReport.h"
#include "analysis/ChannelSpectra.h"
#include "recording/RecordingSamples.h"
#include "tuning/PlantFile.h"

#include <array>
#include <cmath>
#include <memory>

namespace tornavex::cli {

namespace {

// Parse receives this text, and SpectrumCommand quotes it again when the source is missing or
// given twice. It is written by hand, so an option added to the parser has to be added here too.
const QString Usage = QStringLiteral(
    "spectrum (RECORDING | --board N [--params FILE] [--set ROW=TEXT]... [--rate HZ] "
    "[--start HEX] [--seconds S] [--record FILE]) [--channel 1|2] [--window NAME] [--segment N] "
    "[--unit codes|volts] "
    "[--band F1:F2]... [--plant PLANT.json] [--noise V] [--json | --csv]");

// A board run leaves out as many samples after its Test as a recording after its last change.
constexpr int64_t SettleSamples = RecordingSettleSamples;
// A board run without --seconds lasts for this many averages after settling.
constexpr int DefaultAverages = 8;

// The options this command adds to those of LoadOptions. SpectrumCommand builds one set and passes
// it by reference, so the readers ask the parser about the same objects that were registered.
// Window, segment and unit carry a default, so value() has text for them even when the user gave
// none; seconds, channel, band, plant and noise have no default, and their absence means something
// of its own.
struct Options {
    QCommandLineOption seconds{QStringLiteral("seconds"),
                               QStringLiteral("With --board: seconds to run (default: enough "
                                              "for 8 averages after the loop settles)."),
                               QStringLiteral("S")};
    QCommandLineOption channel{QStringLiteral("channel"),
                               QStringLiteral("Only this channel: 1 or 2 (default both)."),
                               QStringLiteral("1|2")};
    QCommandLineOption window{
        QStringLiteral("window"),
        QStringLiteral("hann (default), flattop, blackmanharris or rectangular."),
        QStringLiteral("NAME"), QStringLiteral("hann")};
    // The limits in this help text are literals, while the default and ReadRequest's error message
    // come from the constants. If MinSpectrumSegment, MaxSpectrumSegment or DefaultSpectrumSegment
    // changes, the wording here has to follow.
    QCommandLineOption segment{
        QStringLiteral("segment"),
        QStringLiteral("Samples per segment, a power of two from 256 to 1048576 (default 4096)."),
        QStringLiteral("N"), QString::number(DefaultSpectrumSegment)};
    QCommandLineOption unit{QStringLiteral("unit"),
                            QStringLiteral("codes (default) or volts, through each channel's "
                                           "sensor conversion rows as the scope's Volts."),
                            QStringLiteral("codes|volts"), QStringLiteral("codes")};
    QCommandLineOption band{QStringLiteral("band"),
                            QStringLiteral("A band whose RMS to give, in hertz; repeatable."),
                            QStringLiteral("F1:F2")};
    QCommandLineOption plant{QStringLiteral("plant"),
                             QStringLiteral("The twin's plant from a plant file (default: the "
                                            "simulated board's QUORLAN_SIM_PLANT_* settings)."),
                             QStringLiteral("PLANT.json")};
    QCommandLineOption noise{QStringLiteral("noise"),
                             QStringLiteral("The sensor noise for the twin, volts RMS (default: "
                                            "measured from the spectrum)."),
                             QStringLiteral("V")};
    QCommandLineOption csv{QStringLiteral("csv"),
                           QStringLiteral("Writes frequency, density and prediction per channel.")};
};

// Everything but the source, read from the line; an exit code with the message otherwise.
std::optional<int> ReadRequest(const QCommandLineParser &parser, const Options &o,
                               SpectrumRequest &r, Context &ctx) {
    // Without --channel the list stays empty, which tells FromRecording and FromBoard to choose
    // the channels themselves. The user counts from 1 and the request from 0, so "2" is stored as
    // index 1.
    if (parser.isSet(o.channel)) {
        const QString text = parser.value(o.channel);
        if (text != u"1" && text != u"2")
            return Fail(ctx, ExitUsage,
                        QStringLiteral("--channel: \"%1\" is neither 1 nor 2").arg(text));
        r.channels = {text.toInt() - 1};
    }
    const auto window = SpectrumWindowFromText(parser.value(o.window));
    if (!window)
        return Fail(ctx, ExitUsage,
                    QStringLiteral("--window: \"%1\" is not hann, flattop, blackmanharris or "
                                   "rectangular")
                        .arg(parser.value(o.window)));
    r.settings.window = *window;
    const auto segment = CommandLineWhole(parser.value(o.segment));
    // The number is unsigned 64-bit and UsableSegment takes a signed one, so it is clamped first;
    // a plain cast would turn 18446744073709551615 into -1. A clamped value is refused as well,
    // because INT64_MAX is not a power of two. The narrowing to int below relies on this test
    // having passed.
    if (!segment || !UsableSegment(int64_t(std::min<uint64_t>(*segment, INT64_MAX))))
        return Fail(ctx, ExitUsage,
                    QStringLiteral("--segment: \"%1\" is not a power of two from %2 to %3")
                        .arg(parser.value(o.segment))
                        .arg(MinSpectrumSegment)
                        .arg(MaxSpectrumSegment));
    r.settings.segment = int(*segment);
    const QString unit = parser.value(o.unit);
    if (unit != u"codes" && unit != u"volts")
        return Fail(ctx, ExitUsage,
                    QStringLiteral("--unit: \"%1\" is neither codes nor volts").arg(unit));
    r.volts = unit == u"volts";
    for (const QString &text : parser.values(o.band)) {
        // value() returns a default string for an index that does not exist, so text without a
        // colon can be read here without a range error. The size test then refuses it, along with
        // text that has a second colon, such as "10:20:30".
        const QStringList ends = text.split(u':');
        const auto from = CommandLineNumber(ends.value(0)), to = CommandLineNumber(ends.value(1));
        // The comparisons are negated so that NaN, for which each comparison is false, is refused
        // too. An infinite upper end needs its own test; the lower end is then finite because it
        // lies below the upper. "50:60" is kept as {50, 60}, while "60:50" and "50:50" are
        // refused.
        if (ends.size() != 2 || !from || !to || !(*from >= 0) || !(*to > *from) ||
            !std::isfinite(*to))
            return Fail(
                ctx, ExitUsage,
                QStringLiteral("--band: \"%1\" is not F1:F2 in hertz with 0 <= F1 < F2").arg(text));
        r.bands.push_back({*from, *to});
    }
    // Zero is accepted and differs from leaving the option out: 0 sets noiseVolts to a value,
    // whereas no option leaves it empty, which the help describes as measuring the noise from the
    // spectrum. The negated tests refuse NaN here as well.
    if (parser.isSet(o.noise)) {
        const auto volts = CommandLineNumber(parser.value(o.noise));
        if (!volts || !(*volts >= 0) || !(*volts <= 10))
            return Fail(ctx, ExitUsage,
                        QStringLiteral("--noise: \"%1\" is not volts RMS from 0 to 10")
                            .arg(parser.value(o.noise)));
        r.noiseVolts = volts;
    }
    // The report names where the plant came from, so this text and r.plant have to change
    // together. Without --plant the plant is left as the request was built; with it, both are
    // replaced, but only once the file has been read. A file that cannot be used ends in
    // ExitInvalid, not ExitUsage, since the command line itself was well formed.
    r.plantSource = QStringLiteral("plant from the simulated board's settings");
    if (parser.isSet(o.plant)) {
        const QString path = parser.value(o.plant);
        const Result<IdentifiedPlant> load = ReadPlantFile(path);
        if (!load)
            return Fail(
                ctx, ExitInvalid,
                QStringLiteral("cannot use the plant file \"%1\": %2").arg(path, load.Why()));
        r.plant = TwinPlant(*load);
        r.plantSource = QStringLiteral("plant identified, %1").arg(path);
    }
    return std::nullopt;
}

// The rate is known: the bands must lie below half of it.
std::optional<int> CheckBands(const SpectrumRequest &r, Context &ctx) {
    // Looking at the upper end is enough, since ReadRequest has already made sure that the lower
    // end is smaller. A band may end exactly at half the rate: at 1000 Hz, 100:500 passes and
    // 100:501 is refused. Callers must set settings.rateHz first.
    for (const Band &b : r.bands)
        if (b.to > r.settings.rateHz / 2)
            return Fail(ctx, ExitUsage,
                        QStringLiteral("--band %1:%2 reaches past half the rate (%3 Hz)")
                            .arg(b.from)
                            .arg(b.to)
                            .arg(r.settings.rateHz / 2));
    return std::nullopt;
}

// Both sources end here, after the sink has been given all its samples and request.channels has
// been filled. Results follow the order of that list, and an empty list would give a report
// without channels. JSON would win over CSV, but SpectrumCommand lets no more than one of them
// through.
int Report(const SpectrumSource &source, SpectrumRequest &request, const ChannelSpectra &sink,
           bool json, bool csv, Context &ctx) {
    std::vector<ChannelResult> results;
    for (int c : request.channels)
        results.push_back(AnalyseChannel(c, sink.Channel(c), source, request));
    if (json)
        WriteSpectrumJson(ctx.out, source, request, results);
    else if (csv)
        WriteSpectrumCsv(ctx.out, request, results);
    else
        WriteSpectrumText(ctx.out, source, request, results);
    return ExitOk;
}

int FromRecording(const QString &path, SpectrumRequest &request, bool json, bool csv,
                  Context &ctx) {
    // The header is read before any samples because it supplies the rate for CheckBands, the
    // format for the channel choice and the point where analysis starts. Mistakes in the request
    // are thus reported without reading through the recording.
    const Result<RecordingHeader> read = ReadRecordingHeader(path);
    if (!read)
        return Fail(ctx, ExitInvalid, read.Why());
    const RecordingHeader &h = *read;
    request.settings.rateHz = h.rateHz;
    if (auto code = CheckBands(request, ctx))
        return *code;
    if (request.channels.empty())
        request.channels = ChannelCount(h.format) == 2 ? std::vector{0, 1} : std::vector{0};
    // Testing the first entry is enough: the list holds either the one channel asked for or a
    // default that starts at 0. With one channel in the file, index 1 fails because 1 >= 1, and
    // index 0 passes, so the message can name channel 2 outright.
    if (request.channels.front() >= ChannelCount(h.format))
        return Fail(ctx, ExitUsage, QStringLiteral("--channel 2: %1 holds one channel").arg(path));
    // From where the words in force took hold and the loop settled.
    const uint64_t from = SettledFrom(h);
    ChannelSpectra sink(h.format, from, request.settings);
    // The lambda filters nothing. It passes each block on with the index of its first word, and
    // the starting sample was given to the sink when it was built. The inner "read" hides the
    // outer one only within this statement; h still refers to the header held by the outer result,
    // which must live until the function returns.
    if (const Outcome read = ReadRecordingWords(
            h, [&sink](uint64_t first, std::span<const uint32_t> w) { sink.Consume(first, w); });
        !read)
        return Fail(ctx, ExitInvalid, read.Why());
    SpectrumSource source;
    source.text = SettledText(h);
    source.words = h.words;
    source.startCommand = h.startCommand;
    source.format = h.format;
    source.samples = sink.Samples();
    // The count comes from the sink, so it can be tested only after the whole recording has been
    // read. At least one full segment is needed: with a segment of 4096, 4095 samples are refused
    // and 4096 are enough for a single average.
    if (sink.Samples() < uint64_t(request.settings.segment))
        return Fail(ctx, ExitInvalid,
                    QStringLiteral("%1: %2 samples from sample %3 on (%4 after %5) are fewer "
                                   "than one segment of %6")
                        .arg(path)
                        .arg(sink.Samples())
                        .arg(from)
                        .arg(SettleSamples)
                        .arg(h.change)
                        .arg(request.settings.segment));
    return Report(source, request, sink, json, csv, ctx);
}

int FromBoard(const QCommandLineParser &parser, const LoadOptions &load, const Options &opts,
              SpectrumRequest &request, bool json, bool csv, Context &ctx) {
    TestOptions o;
    if (auto code = ReadBoardOptions(parser, load, o, ctx))
        return *code;
    if (o.allBoards)
        return Fail(ctx, ExitUsage, QStringLiteral("--board: spectrum runs one board, not all"));
    if (auto code = ReadSetOptions(parser, load, o, ctx))
        return *code;
    // The band check needs the board's rate, so it waits for both option readers, yet it comes
    // before PrepareBoards so that a bad band ends the command with no run begun.
    request.settings.rateHz = o.rateHz;
    if (auto code = CheckBands(request, ctx))
        return *code;
    const int segment = request.settings.segment;
    // Two lengths in seconds: the least that is accepted, which is settling plus one segment, and
    // the default. The default counts segments that overlap by half, so K averages take (K + 1) /
    // 2 segments: 8 averages of 4096 need 4096 * 9 / 2 = 18432 samples after settling. That is
    // more than one segment, so the default needs no test against the least.
    const double needed = double(SettleSamples + segment) / o.rateHz;
    double seconds =
        double(SettleSamples + int64_t(segment) * (DefaultAverages + 1) / 2) / o.rateHz;
    if (parser.isSet(opts.seconds)) {
        const auto s = CommandLineNumber(parser.value(opts.seconds));
        // The negated tests refuse NaN and the upper limit refuses infinity, so neither can reach
        // the duration_cast further down.
        if (!s || !(*s > 0) || !(*s <= 1e7))
            return Fail(ctx, ExitUsage,
                        QStringLiteral("--seconds: \"%1\" is not a number of seconds above 0 and "
                                       "at most 10000000")
                            .arg(parser.value(opts.seconds)));
        if (*s < needed)
            return Fail(ctx, ExitUsage,
                        QStringLiteral("--seconds %1 at %2 Hz is shorter than the %3 samples the "
                                       "loop settles in and one segment of %4 (%5 s)")
                            .arg(parser.value(opts.seconds))
                            .arg(o.rateHz)
                            .arg(SettleSamples)
                            .arg(segment)
                            .arg(needed));
        seconds = *s;
    }
    if (request.channels.empty())
        request.channels = {0, 1};
    // The notice goes to the error stream so that JSON or CSV on the output stream stays readable
    // by a program. It appears only when the length was chosen here and the user could not know
    // how long to wait.
    if (!parser.isSet(opts.seconds))
        ctx.err << "tornavex-cli: running for " << QString::number(seconds, 'f', 1)
                << " s: " << SettleSamples << " samples to settle and " << DefaultAverages
                << " averages of " << segment << " at " << o.rateHz << " Hz\n";

    BoardRuns runs;
    if (auto code = PrepareBoards(o, ctx, runs))
        return *code;
    PolledBoard &board = *runs.boards.front();
    ChannelSpectra sink(o.format, uint64_t(SettleSamples), request.settings);
    // The sink is attached before the boards start so that it is in place for the first words of
    // the run; its own starting index, SettleSamples, is what marks the settling part. The stream
    // is given the address of a local, which is why it is detached below before anything can
    // return.
    board.stream.Attach(&sink);
    StartBoards(runs, o, ctx.env);
    PollPlan plan;
    plan.duration =
        std::chrono::duration_cast<PollClock::duration>(std::chrono::duration<double>(seconds));
    // StartBoards reports trouble through board.failure, not a return value, so a board that did
    // not start is not polled. Detaching the sink and stopping the recordings still happen, and
    // only then does the failure end the command, without a spectrum from a partial run.
    if (!board.failure)
        PollTogether(runs.boards, plan, ctx.env, {});
    board.stream.Detach(&sink);
    StopRecordings(runs);
    if (board.failure)
        return Fail(ctx, ExitFailure,
                    QStringLiteral("board %1: %2").arg(board.device).arg(*board.failure));
    SpectrumSource source;
    source.text = QStringLiteral("%1 from sample %2 of the run")
                      .arg(runs.jobs.front().entry.text)
                      .arg(SettleSamples);
    source.words = o.set.words;
    source.startCommand = o.start;
    source.format = o.format;
    source.samples = sink.Samples();
    return Report(source, request, sink, json, csv, ctx);
}

} // namespace

// Parses the line, settles which source is meant, refuses options that do not suit it, and then
// fills the request in two stages: ReadRequest takes what does not depend on the source, and
// FromBoard or FromRecording adds the rate and any default channels.
int SpectrumCommand(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The noise spectrum of each channel's codes (Welch's averaged periodogram), its band "
        "RMS and spurs, beside the density the twin predicts from the words in force, the "
        "plant and the sensor noise. From a recording (from its last Test or live write on), "
        "or from a board loaded as test loads it."));
    const LoadOptions load;
    const Options o;
    parser.addOptions({load.board, load.params, load.set, load.rate, load.start, o.seconds,
                       load.record, o.channel, o.window, o.segment, o.unit, o.band, o.plant,
                       o.noise, load.json, o.csv});
    parser.addPositionalArgument(QStringLiteral("RECORDING"),
                                 QStringLiteral("A recording with its sidecar."));
    if (auto done = Parse(parser, args, Usage, ctx))
        return *done;
    const QStringList positional = parser.positionalArguments();
    const bool board = parser.isSet(load.board);
    // The two sides are equal when both sources are given or neither is, and both cases are
    // refused. A recording alone gives false == true and --board alone gives true == false, so
    // exactly one source gets past.
    if (positional.size() > 1 || board == (positional.size() == 1))
        return Fail(ctx, ExitUsage,
                    QStringLiteral("spectrum takes one recording or --board N. Usage: "
                                   "tornavex-cli %1")
                        .arg(Usage));
    // These options describe a run, and a recording already has its words, rate and start command
    // in its header. A new option that makes sense only with a board belongs in this list, or it
    // would be silently ignored for a recording.
    if (!board)
        for (const QCommandLineOption *only :
             {&load.params, &load.set, &load.rate, &load.start, &o.seconds, &load.record})
            if (parser.isSet(*only))
                return Fail(ctx, ExitUsage,
                            QStringLiteral("--%1 goes with --board; a recording has its own")
                                .arg(only->names().first()));
    const bool json = parser.isSet(load.json), csv = parser.isSet(o.csv);
    if (json && csv)
        return Fail(ctx, ExitUsage, QStringLiteral("spectrum writes --json or --csv, not both"));
    SpectrumRequest request;
    if (auto code = ReadRequest(parser, o, request, ctx))
        return *code;
    if (board)
        return FromBoard(parser, load, o, request, json, csv, ctx);
    return FromRecording(positional.front(), request, json, csv, ctx);
}

} // namespace tornavex::cli
