// response and simulate: what a parameter set does, computed without a board, as CSV.
#include "AnalysisInput.h"
#include "CliNumbers.h"
#include "Commands.h"
#include "TestOptions.h"
#include "analysis/FilterResponse.h"
#include "analysis/StepResponse.h"
#include "params/NumberRules.h"
#include "params/ParamFile.h"
#include "tuning/PlantFile.h"

#include <QLocale>

#include <stdexcept>

namespace tornavex::cli {

// Works in a fixed order: the set, the typed rows, then the rate, which falls back to the set's
// own and is read with the set's decimal separator. A filled set means success. On failure the set
// is empty and exitCode is what the command must return, with the message already printed, so
// callers test set first.
AnalysisInput ReadInput(QCommandLineParser &parser, const InputOptions &options, Context &ctx) {
    const QCommandLineOption &params = options.params;
    const QCommandLineOption &rate = options.rate;
    AnalysisInput in;
    const QString separator = QLocale::system().decimalPoint();
    if (parser.isSet(params)) {
        Result<ParamSet> load = ReadParamFile(parser.value(params), separator);
        if (!load) {
            in.exitCode = Fail(ctx, ExitInvalid, OpenFailureText(parser.value(params), load.Why()));
            return in;
        }
        in.set = std::move(load).Value();
    } else {
        in.set = DefaultParamSet(separator);
    }
    // Rows typed as test types them; one that does not read is refused, not left as it was.
    if (auto bad = ApplySetOptions(*in.set, parser.values(options.set), ctx);
        bad || (bad = ReportInvalidEntries(*in.set, ctx))) {
        // The whole set is judged only after the typed rows are in it, and only if they were all
        // taken; bad holds the code of whichever check failed.
        in.exitCode = *bad;
        in.set.reset();
        return in;
    }
    const QString rateText = parser.isSet(rate)
                                 ? CommandLineSetText(parser.value(rate), in.set->separator)
                                 : in.set->rate;
    const auto value = ReadDecimal(rateText, in.set->separator);
    try {
        if (value)
            in.rateHz = RateToDouble(*value);
    } catch (const std::overflow_error &) {
        // A rate too large for a double becomes infinity, so the test below refuses it with the
        // same message as unreadable text.
        in.rateHz = HUGE_VAL;
    }
    // Written as !(x > 0) so that NaN is refused too, since comparisons with NaN are false.
    if (!value || !(in.rateHz > 0) || !std::isfinite(in.rateHz)) {
        in.exitCode =
            Fail(ctx, ExitInvalid,
                 QStringLiteral("rate \"%1\" is not a rate in hertz above 0").arg(rateText));
        in.set.reset();
    }
    return in;
}

namespace {

std::optional<int> ReadCount(QCommandLineParser &parser, const QCommandLineOption &option, int lo,
                             int hi, Context &ctx, int &count) {
    const auto whole = CommandLineWhole(parser.value(option));
    // Unreadable or too large text becomes lo - 1, which the next test refuses, so one message
    // covers each case. The comparison is made in 64 bits before the cast, or 4294967298 could
    // turn into 2 and pass.
    count = whole && *whole <= uint64_t(hi) ? static_cast<int>(*whole) : lo - 1;
    if (count < lo || count > hi)
        return Fail(ctx, ExitUsage,
                    QStringLiteral("--%1: \"%2\" is not a whole number from %3 to %4")
                        .arg(option.names().constFirst(), parser.value(option))
                        .arg(lo)
                        .arg(hi));
    return std::nullopt;
}

// Column names for scripts: "notch_gain_db", "controller1_phase_deg".
QString Key(FilterKind kind) {
    switch (kind) {
    case FilterKind::Sensor:
        return QStringLiteral("sensor");
    case FilterKind::Derivative:
        return QStringLiteral("derivative");
    case FilterKind::Notch:
        return QStringLiteral("notch");
    case FilterKind::Controller1:
        return QStringLiteral("controller1");
    case FilterKind::Controller2:
        // Leaves the switch for the return below, which also gives the function a result on every
        // path.
        break;
    }
    return QStringLiteral("controller2");
}

// C-locale numbers, the shortest text that reads back as the same double; empty where
// off the scale.
QString Cell(double value) {
    // An empty cell keeps the later columns in place where the value is infinite or NaN, as with a
    // gain of zero in dB. QString::number writes a point whatever the locale, so a decimal comma
    // cannot split a CSV cell.
    return std::isfinite(value) ? QString::number(value, 'g', QLocale::FloatingPointShortest)
                                : QString();
}

} // namespace

// Options, count, set and rate are checked in turn, and the responses are computed in full before
// the header is written, so a refused run prints no partial table. A usage mistake returns 64,
// unusable input 2.
int ResponseCommand(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Prints the gain (dB) and unwrapped phase (degrees) of the sensor, PID derivative and "
        "notch filters and of both controllers as CSV, on a logarithmic grid from rate/10^4 "
        "to rate/2; empty cells are off the scale. The verdicts go to stderr."));
    const InputOptions input;
    const QCommandLineOption points(QStringLiteral("points"),
                                    QStringLiteral("Frequencies on the grid (default 801)."),
                                    QStringLiteral("N"), QStringLiteral("801"));
    parser.addOptions({input.params, input.set, input.rate, points});
    if (auto done = Parse(
            parser, args,
            QStringLiteral("response [--params FILE] [--set ROW=TEXT]... [--rate HZ] [--points N]"),
            ctx))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return Fail(ctx, ExitUsage, QStringLiteral("response takes no arguments"));
    int count = 0;
    if (auto bad = ReadCount(parser, points, 2, 1000000, ctx, count))
        return *bad;
    const AnalysisInput in = ReadInput(parser, input, ctx);
    if (!in.set)
        return in.exitCode;
    // ReadInput promises only a finite rate above 0; a frequency grid needs a narrower range than
    // that.
    if (!UsableResponseRate(in.rateHz))
        return Fail(ctx, ExitInvalid,
                    QStringLiteral("rate %1 Hz is too small or too large for a frequency grid")
                        .arg(in.rateHz));

    const ResponseSet responses = ComputeResponses(in.set->words, in.rateHz, count);
    QStringList header{QStringLiteral("hz")};
    // Header and rows walk the same filter list, so names and values line up whatever its order.
    for (const FilterReport &f : responses.filters)
        header << Key(f.kind) + QStringLiteral("_gain_db")
               << Key(f.kind) + QStringLiteral("_phase_deg");
    ctx.out << header.join(u',') << '\n';
    // Relies on each filter having one gain and one phase for every frequency in hz.
    for (size_t i = 0; i < responses.hz.size(); ++i) {
        ctx.out << Cell(responses.hz[i]);
        for (const FilterReport &f : responses.filters)
            ctx.out << ',' << Cell(f.gainDb[i]) << ',' << Cell(f.phaseDeg[i]);
        ctx.out << '\n';
    }
    // Kept off out, so that a redirected table stays plain CSV.
    for (const FilterReport &f : responses.filters)
        ctx.err << FilterName(f.kind) << ": " << VerdictText(f) << '\n';
    return ExitOk;
}

// Gathers the words, rate, step count and model into StepSettings and runs the whole simulation
// before printing a row, so a failed run leaves no partial CSV. Bad options return 64, a bad set
// or plant file 2, and a simulation that does not finish 1.
int SimulateCommand(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Runs the simulated board's loop model from rest with the set's words, against the "
        "simulated plant (QUORLAN_SIM_* settings), and prints both channels' sensor codes as "
        "CSV. Settling, overshoot and oscillation go to stderr. Nothing is sent to a board."));
    const InputOptions input;
    const QCommandLineOption steps(
        QStringLiteral("steps"),
        QStringLiteral("Samples to run, up to %1 (default 2000).").arg(MaxSimulationSteps),
        QStringLiteral("N"), QStringLiteral("2000"));
    const QCommandLineOption plant(
        QStringLiteral("plant"),
        QStringLiteral(
            "A plant file to run in place of the simulated plant (noise and seed stay)."),
        QStringLiteral("PLANT.json"));
    parser.addOptions({input.params, input.set, input.rate, steps, plant});
    if (auto done = Parse(parser, args,
                          QStringLiteral("simulate [--params FILE] [--set ROW=TEXT]... [--rate HZ] "
                                         "[--steps N] [--plant PLANT.json]"),
                          ctx))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return Fail(ctx, ExitUsage, QStringLiteral("simulate takes no arguments"));
    int count = 0;
    // The cast needs MaxSimulationSteps to fit in an int, which matters if that limit is ever
    // raised.
    if (auto bad = ReadCount(parser, steps, 1, int(MaxSimulationSteps), ctx, count))
        return *bad;
    const AnalysisInput in = ReadInput(parser, input, ctx);
    if (!in.set)
        return in.exitCode;

    StepSettings settings;
    settings.words = in.set->words;
    settings.rateHz = in.rateHz;
    settings.steps = uint64_t(count);
    settings.model = quorlan_model::ModelSettingsFromEnvironment();
    if (parser.isSet(plant)) {
        const Result<IdentifiedPlant> load = ReadPlantFile(parser.value(plant));
        if (!load)
            return Fail(ctx, ExitInvalid,
                        QStringLiteral("cannot use the plant file \"%1\": %2")
                            .arg(parser.value(plant), load.Why()));
        // Replaces the plant alone, and must follow the assignment from the environment, which
        // would overwrite it.
        settings.model.plant = TwinPlant(*load);
    }
    const std::optional<StepResult> result = SimulateStep(settings);
    if (!result)
        return Fail(ctx, ExitFailure, QStringLiteral("the simulation did not run to its end"));
    if (!result->rateNote.isEmpty())
        ctx.err << "rate: " << result->rateNote << '\n';

    ctx.out << "sample,time_s,ch1,ch2\n";
    const auto &ch = result->channels;
    // Time uses the rate in the result, not the one asked for: at 1000 Hz, sample 5 is at 0.005 s.
    // Channel 1's codes set the number of rows, so channel 2 must have at least as many.
    for (size_t i = 0; i < ch[0].codes.size(); ++i)
        ctx.out << i << ','
                << QString::number(double(i) / result->rateHz, 'g', QLocale::FloatingPointShortest)
                << ',' << ch[0].codes[i] << ',' << ch[1].codes[i] << '\n';
    // Settling and oscillation are reported, not judged: a channel that does not settle still ends
    // in exit code 0.
    for (int c = 0; c < 2; ++c) {
        const ChannelResponse &r = ch[c];
        ctx.err << "channel " << c + 1 << ": final " << NumberText(r.finalValue) << ", "
                << (r.settlingSample ? QStringLiteral("settles at sample %1").arg(*r.settlingSample)
                                     : QStringLiteral("does not settle"))
                << ", overshoot " << NumberText(r.overshootCodes) << " codes"
                << (r.overshootPercent
                        ? QStringLiteral(" (%1 %)").arg(NumberText(*r.overshootPercent))
                        : QString())
                << (r.oscillates ? ", oscillates" : "") << '\n';
    }
    return ExitOk;
}

} // namespace tornavex::cli
