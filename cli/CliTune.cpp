// tune: a channel's PID tuned in the twin with a plant, written as a parameter set.
#include "CliTune.h"

#include "AnalysisInput.h"
#include "CliNumbers.h"
#include "analysis/StepResponse.h"
#include "params/NumberRules.h"
#include "steps/RecordingEdges.h"
#include "tuning/PlantIdentify.h"

#include <QLocale>

#include <bit>
#include <cmath>

namespace tornavex::cli {

namespace {

// Six significant digits, or "-" for an infinity or NaN, so neither gets into the CSV as a word.
QString Number(double value) {
    return std::isfinite(value) ? QString::number(value, 'g', 6) : QStringLiteral("-");
}

QString Optional(const std::optional<double> &value) {
    return value ? Number(*value) : QStringLiteral("-");
}

// Writes one CSV row. Its 15 fields follow the header line printed in TuneWithPlant, so a column
// added or moved in one must change in the other.
void PrintSet(QTextStream &out, const QString &name, const SetJudgement &j) {
    const LoopMargins &m = j.margins;
    // A crossover frequency is shown only along with the margin measured at it, overshoot only
    // when there is a step, and settling time only when the loop settles. Otherwise the field
    // holds "-", which keeps the columns aligned.
    out << name << ',' << Number(j.gains.kf) << ',' << Number(j.gains.kp) << ','
        << Number(j.gains.ki) << ',' << Number(j.gains.kd) << ','
        << (m.stable ? QStringLiteral("stable") : QStringLiteral("unstable")) << ','
        << Optional(m.phaseMarginDeg) << ',' << (m.phaseMarginDeg ? Number(m.crossoverHz) : "-")
        << ',' << Optional(m.gainMarginDb) << ','
        << (m.gainMarginDb ? Number(m.phaseCrossoverHz) : "-") << ',' << Number(m.sensitivityPeak)
        << ',' << Optional(j.step.riseS) << ',' << (j.step.step ? Number(j.step.overshootPct) : "-")
        << ',' << (j.settles ? Optional(j.step.settlingS) : "-") << ','
        << (j.meets ? QStringLiteral("meets") : QStringLiteral("misses")) << '\n';
}

// A target option's value, a finite number within [lo, hi].
std::optional<int> ReadTarget(QCommandLineParser &parser, const QCommandLineOption &option,
                              double lo, double hi, Context &ctx, double &value) {
    // The returned optional is an exit code, not the number. Empty means carry on, and an option
    // that was not given leaves value at its default.
    if (!parser.isSet(option))
        return std::nullopt;
    // Text that is no number becomes NaN, which fails both comparisons below. The negated form
    // matters: testing v < lo || v > hi would let NaN through. Both bounds are allowed, so 90
    // passes for a limit of 90 and 90.1 does not.
    const double v = CommandLineNumber(parser.value(option)).value_or(std::nan(""));
    if (!(v >= lo && v <= hi))
        return Fail(ctx, ExitInvalid,
                    QStringLiteral("--%1: \"%2\" is not a number from %3 to %4")
                        .arg(option.names().constFirst(), parser.value(option))
                        .arg(lo)
                        .arg(hi));
    value = v;
    return std::nullopt;
}

} // namespace

// Compares the rates, tunes, prints the candidates and only then writes the file. Tables go to out
// and remarks to err. request is const, so the changes are made on a copy of its set.
int TuneWithPlant(const IdentifiedPlant &identified, const TuneRequest &request, Context &ctx) {
    const quorlan_model::Plant plant = TwinPlant(identified);
    const int c = request.channel;
    // The plant's delay counts samples at the rate it was measured at: that rate, unless
    // --rate asks for another.
    const double rateHz = BoardRate(request.rateHz.value_or(identified.rateHz));
    const QString separator =
        request.set.separator.isEmpty() ? QStringLiteral(".") : request.set.separator;
    // The rate is text in the set's own decimal notation. One that can't be read counts as
    // different and is replaced when the set is written.
    const auto setRate = ReadDecimal(request.set.rate, separator);
    const bool setRateDiffers = !setRate || BoardRate(double(*setRate)) != rateHz;
    // The delay is kept as a count, so its length in time changes with the rate: 3 samples are 3
    // ms at 1000 Hz but 1.5 ms at 2000 Hz. The user is told, since the plant then differs from the
    // one measured.
    if (request.rateHz && BoardRate(identified.rateHz) != rateHz)
        ctx.err << "tuning at " << Number(rateHz)
                << " Hz as --rate asks; the plant was measured at " << Number(identified.rateHz)
                << " Hz, and its delay of " << plant.delaySamples << " samples is taken at "
                << Number(rateHz) << " Hz\n";
    // Said only for a set that came from a file; otherwise the rate changes without a remark.
    if (request.setFromFile && setRateDiffers)
        ctx.err << "the set's rate is " << request.set.rate << " Hz; tuning at " << Number(rateHz)
                << " Hz, " << (request.rateHz ? "--rate's" : "the plant's")
                << ", and the set written carries it\n";
    // Resonance and damping are optional in the identified plant, and "none" is printed in place
    // of the model's number.
    ctx.out << "plant: gain " << Number(plant.gain) << ", resonance "
            << (identified.resonanceHz ? Number(plant.resonanceHz) + " Hz" : QString("none"))
            << ", damping " << (identified.damping ? Number(plant.damping) : QString("none"))
            << ", delay " << plant.delaySamples << " samples\n"
            << "channel " << c + 1 << " at " << Number(rateHz) << " Hz ("
            << (request.rateHz ? "--rate" : "the plant's rate") << "); targets: phase margin "
            << Number(request.targets.phaseMarginDeg) << " deg, gain margin "
            << Number(request.targets.gainMarginDb) << " dB, overshoot "
            << Number(request.targets.overshootPct) << " %\n";
    // Shows the plant and targets before the search starts, rather than together with its result.
    ctx.out.flush();
    const std::optional<TuneResult> result =
        TuneChannel(request.set.words, c, plant, rateHz, request.targets);
    // An empty result means the search was cut short. A search that ended without meeting the
    // targets returns a result with found unset, handled further down.
    if (!result)
        return Fail(ctx, ExitFailure, QStringLiteral("tuning was cancelled"));
    const TuneResult &r = *result;
    ctx.out << "set,kf,kp,ki,kd,closed_loop,phase_margin_deg,crossover_hz,gain_margin_db,"
               "phase_crossover_hz,sensitivity_peak,rise_s,overshoot_pct,settling_s,targets\n";
    PrintSet(ctx.out, QStringLiteral("current"), r.current);
    // The rule's row can be missing, so the table has two or three rows.
    if (r.ruleFound)
        PrintSet(ctx.out, QStringLiteral("ziegler-nichols"), r.rule);
    // Printed even when the targets are missed, so the best candidate can be seen before the
    // command fails.
    PrintSet(ctx.out, QStringLiteral("optimised"), r.optimised);
    ctx.out.flush();
    if (r.kfAdded)
        ctx.err << "no set met the targets with Kf as it is: Kf was searched too\n";
    // From here on a file is written only for gains that meet the targets. The message names what
    // the best set missed, and says whether Kf was part of the search.
    if (!r.found)
        return Fail(ctx, ExitFailure,
                    QStringLiteral("no set found that meets the targets%1 (the best: %2); "
                                   "nothing written")
                        .arg(r.kfAdded || request.targets.tuneKf ? QStringLiteral(", Kf included")
                                                                 : QString(),
                             MissedTargets(r.optimised, request.targets)));

    ParamSet tuned = request.set;
    const ParamWords words = WithGains(tuned.words, c, r.optimised.gains);
    // Each channel has four rows in a run, starting at its Kf: channel 0 uses Kf1 to Kf1 + 3 and
    // channel 1 Kf1 + 4 to Kf1 + 7. The loop below depends on that order of the rows.
    const int first = quorlan_model::Kf1 + 4 * c;
    // Rows whose words stay keep their texts.
    for (int row = first; row < first + 4; ++row)
        if (words[size_t(row)] != tuned.words[size_t(row)])
            ApplyRowText(tuned, row,
                         GainText(double(std::bit_cast<float>(words[size_t(row)])), separator));
    // An unchanged rate keeps its original text. A new one gets the fewest digits that read back
    // as the same double, with the set's separator: 2500.5 becomes 2500,5 in a set that uses
    // commas.
    if (setRateDiffers)
        tuned.rate = QString::number(rateHz, 'g', QLocale::FloatingPointShortest)
                         .replace(QStringLiteral("."), separator);
    if (const Outcome saved = SaveParamFile(request.outPath, tuned); !saved)
        return Fail(ctx, ExitFailure, SaveFailureText(request.outPath, saved.Why()));
    ctx.err << "wrote " << request.outPath << '\n';
    return ExitOk;
}

// Checks the command line first, then reads the set, then gets a plant from a file or a recording.
// Usage errors and bad targets are thus reported before any input is read. Both kinds of plant go
// on to TuneWithPlant.
int TuneCommand(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Tunes one channel's Kp, Ki and Kd in the twin with a plant: the fastest settling step "
        "whose phase margin, gain margin and overshoot meet the targets. Prints the current, "
        "the Ziegler-Nichols and the optimised set as CSV with their margins and step, and "
        "writes the parameter set with the optimised gains. Nothing is sent to a board."));
    InputOptions input;
    // Replaces the shared rate option with one whose help names the plant's rate as default. It
    // has to happen before the options are added to the parser and before ReadInput looks the
    // option up.
    input.rate = QCommandLineOption(QStringLiteral("rate"),
                                    QStringLiteral("Rate in hertz (default: the plant's)."),
                                    QStringLiteral("HZ"));
    const QCommandLineOption plantOption(QStringLiteral("plant"), QStringLiteral("The plant file."),
                                         QStringLiteral("PLANT.json"));
    const QCommandLineOption from(QStringLiteral("from"),
                                  QStringLiteral("Identify the plant from a recording first."),
                                  QStringLiteral("RECORDING"));
    const QCommandLineOption channel(QStringLiteral("channel"), QStringLiteral("1 or 2."),
                                     QStringLiteral("N"));
    const QCommandLineOption pm(QStringLiteral("phase-margin"),
                                QStringLiteral("Least phase margin (default 45)."),
                                QStringLiteral("DEG"));
    const QCommandLineOption gm(QStringLiteral("gain-margin"),
                                QStringLiteral("Least gain margin (default 6)."),
                                QStringLiteral("DB"));
    const QCommandLineOption overshoot(QStringLiteral("overshoot"),
                                       QStringLiteral("Most overshoot (default 10)."),
                                       QStringLiteral("PCT"));
    const QCommandLineOption kf(QStringLiteral("tune-kf"),
                                QStringLiteral("Search the feedforward Kf too."));
    const QCommandLineOption acceptPoor(
        QStringLiteral("accept-poor-fit"),
        QStringLiteral("Tune with the plant --from identifies even when its fit is poor."));
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Where to write the tuned parameter set."),
                                 QStringLiteral("FILE"));
    parser.addOptions({plantOption, from, input.params, input.set, input.rate, channel, pm, gm,
                       overshoot, kf, acceptPoor, out});
    if (auto done = Parse(parser, args,
                          QStringLiteral("tune (--plant PLANT.json | --from RECORDING) "
                                         "[--params FILE] [--rate HZ] --channel N "
                                         "[--phase-margin DEG] "
                                         "[--gain-margin DB] [--overshoot PCT] [--tune-kf] "
                                         "[--accept-poor-fit] --out FILE"),
                          ctx))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return Fail(ctx, ExitUsage, QStringLiteral("tune takes no arguments"));
    // Equal means both or neither was given; exactly one is needed.
    if (parser.isSet(plantOption) == parser.isSet(from))
        return Fail(ctx, ExitUsage, QStringLiteral("tune needs one of --plant and --from"));
    if (!parser.isSet(out))
        return Fail(ctx, ExitUsage, QStringLiteral("tune needs --out FILE"));
    const QString channelText = parser.value(channel);
    // The text is compared as it stands, so "01" is refused, and so is a missing option. That
    // leaves toInt only 1 or 2, and the channel index 0 or 1.
    if (channelText != u"1" && channelText != u"2")
        return Fail(ctx, ExitUsage, QStringLiteral("--channel must be 1 or 2"));

    TuneRequest request;
    request.channel = channelText.toInt() - 1;
    request.outPath = parser.value(out);
    request.targets.tuneKf = parser.isSet(kf);
    if (auto bad = ReadTarget(parser, pm, 0, 90, ctx, request.targets.phaseMarginDeg))
        return *bad;
    if (auto bad = ReadTarget(parser, gm, 0, 60, ctx, request.targets.gainMarginDb))
        return *bad;
    if (auto bad = ReadTarget(parser, overshoot, 0, 100, ctx, request.targets.overshootPct))
        return *bad;
    // Without a set the command ends with the exit code that ReadInput chose.
    AnalysisInput in = ReadInput(parser, input, ctx);
    if (!in.set)
        return in.exitCode;
    request.set = std::move(*in.set);
    request.setFromFile = parser.isSet(input.params);
    // Copied only when --rate was given. TuneWithPlant takes a rate in the request as the user's
    // wish, so filling it in regardless would override the plant's own rate.
    if (parser.isSet(input.rate))
        request.rateHz = in.rateHz;

    if (parser.isSet(from)) {
        // The steps of the channel being tuned tell its plant.
        const QString path = parser.value(from);
        const auto read = ReadRecordingEdges(path, request.channel);
        if (!read)
            return Fail(ctx, ExitInvalid, read.Why());
        // The exit codes differ: a recording that can't be read is invalid input, while a readable
        // one that yields no plant is a failure.
        const Identification id = IdentifyPlant(*read);
        if (!id.plant)
            return Fail(ctx, ExitFailure,
                        QStringLiteral("--from \"%1\": %2").arg(path, id.problem));
        // Gains tuned to a plant that doesn't explain the board's edges would be wrong with
        // confidence, as identify says.
        if (const QString poor = PoorFitText(*id.plant);
            !poor.isEmpty() && !parser.isSet(acceptPoor))
            return Fail(ctx, ExitFailure,
                        QStringLiteral("--from \"%1\": %2; nothing tuned (--accept-poor-fit to "
                                       "tune with it)")
                            .arg(path, poor));
        return TuneWithPlant(*id.plant, request, ctx);
    }
    // --accept-poor-fit is looked at only on the --from path, so it changes nothing here.
    const Result<IdentifiedPlant> load = ReadPlantFile(parser.value(plantOption));
    if (!load)
        return Fail(ctx, ExitInvalid,
                    QStringLiteral("cannot use the plant file \"%1\": %2")
                        .arg(parser.value(plantOption), load.Why()));
    return TuneWithPlant(*load, request, ctx);
}

} // namespace tornavex::cli
