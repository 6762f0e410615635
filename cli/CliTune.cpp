// tune: a channel's PID tuned in the twin with a plant, written as a parameter set.
#include "CliTune.h"

#include "AnalysisInput.h"
#include "CliNumbers.h"
#include "NumberRules.h"
#include "PlantIdentify.h"
#include "RecordingEdges.h"
#include "StepResponse.h"

#include <QLocale>

#include <bit>
#include <cmath>

namespace tornavex::cli {

namespace {

QString Number(double value) {
    return std::isfinite(value) ? QString::number(value, 'g', 6) : QStringLiteral("-");
}

QString Optional(const std::optional<double> &value) {
    return value ? Number(*value) : QStringLiteral("-");
}

void PrintSet(QTextStream &out, const QString &name, const SetJudgement &j) {
    const LoopMargins &m = j.margins;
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
    if (!parser.isSet(option))
        return std::nullopt;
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

int TuneWithPlant(const IdentifiedPlant &identified, const TuneRequest &request, Context &ctx) {
    const quorlan_model::Plant plant = TwinPlant(identified);
    const int c = request.channel;
    ctx.out << "plant: gain " << Number(plant.gain) << ", resonance "
            << (identified.resonanceHz ? Number(plant.resonanceHz) + " Hz" : QString("none"))
            << ", damping " << (identified.damping ? Number(plant.damping) : QString("none"))
            << ", delay " << plant.delaySamples << " samples\n"
            << "channel " << c + 1 << " at " << Number(BoardRate(request.rateHz))
            << " Hz; targets: phase margin " << Number(request.targets.phaseMarginDeg)
            << " deg, gain margin " << Number(request.targets.gainMarginDb) << " dB, overshoot "
            << Number(request.targets.overshootPct) << " %\n";
    ctx.out.flush();
    const std::optional<TuneResult> result =
        TuneChannel(request.set.words, c, plant, request.rateHz, request.targets);
    if (!result)
        return Fail(ctx, ExitFailure, QStringLiteral("tuning was cancelled"));
    const TuneResult &r = *result;
    ctx.out << "set,kf,kp,ki,kd,closed_loop,phase_margin_deg,crossover_hz,gain_margin_db,"
               "phase_crossover_hz,sensitivity_peak,rise_s,overshoot_pct,settling_s,targets\n";
    PrintSet(ctx.out, QStringLiteral("current"), r.current);
    if (r.ruleFound)
        PrintSet(ctx.out, QStringLiteral("ziegler-nichols"), r.rule);
    PrintSet(ctx.out, QStringLiteral("optimised"), r.optimised);
    ctx.out.flush();
    if (!r.found)
        return Fail(ctx, ExitFailure,
                    r.optimised.settles
                        ? QStringLiteral("no set found that meets the targets; nothing written")
                        : QStringLiteral("no stable set found that settles; nothing written"));

    ParamSet tuned = request.set;
    const ParamWords words = WithGains(tuned.words, c, r.optimised.gains);
    const int first = quorlan_model::Kf1 + 4 * c;
    const QString separator = tuned.separator.isEmpty() ? QStringLiteral(".") : tuned.separator;
    // Rows whose words stay keep their texts.
    for (int row = first; row < first + 4; ++row)
        if (words[size_t(row)] != tuned.words[size_t(row)])
            ApplyRowText(tuned, row,
                         GainText(double(std::bit_cast<float>(words[size_t(row)])), separator));
    if (const QString reason = SaveParamFile(request.outPath, tuned); !reason.isEmpty())
        return Fail(ctx, ExitFailure, SaveFailureText(request.outPath, reason));
    ctx.err << "wrote " << request.outPath << '\n';
    return ExitOk;
}

int TuneCommand(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Tunes one channel's Kp, Ki and Kd in the twin with a plant: the fastest settling step "
        "whose phase margin, gain margin and overshoot meet the targets. Prints the current, "
        "the Ziegler-Nichols and the optimised set as CSV with their margins and step, and "
        "writes the parameter set with the optimised gains. Nothing is sent to a board."));
    const InputOptions input;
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
    const QCommandLineOption out(QStringLiteral("out"),
                                 QStringLiteral("Where to write the tuned parameter set."),
                                 QStringLiteral("FILE"));
    parser.addOptions({plantOption, from, input.params, input.set, input.rate, channel, pm, gm,
                       overshoot, kf, out});
    if (auto done = Parse(parser, args,
                          QStringLiteral("tune (--plant PLANT.json | --from RECORDING) "
                                         "[--params FILE] --channel N [--phase-margin DEG] "
                                         "[--gain-margin DB] [--overshoot PCT] [--tune-kf] "
                                         "--out FILE"),
                          ctx))
        return *done;
    if (!parser.positionalArguments().isEmpty())
        return Fail(ctx, ExitUsage, QStringLiteral("tune takes no arguments"));
    if (parser.isSet(plantOption) == parser.isSet(from))
        return Fail(ctx, ExitUsage, QStringLiteral("tune needs one of --plant and --from"));
    if (!parser.isSet(out))
        return Fail(ctx, ExitUsage, QStringLiteral("tune needs --out FILE"));
    const QString channelText = parser.value(channel);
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
    AnalysisInput in = ReadInput(parser, input, ctx);
    if (!in.set)
        return in.exitCode;
    request.set = std::move(*in.set);
    request.rateHz = in.rateHz;

    if (parser.isSet(from)) {
        // The steps of the channel being tuned tell its plant.
        const QString path = parser.value(from);
        const RecordingEdges read = ReadRecordingEdges(path, request.channel);
        if (!read.edges)
            return Fail(ctx, ExitInvalid, read.problem);
        const Identification id = IdentifyPlant(*read.edges);
        if (!id.plant)
            return Fail(ctx, ExitFailure,
                        QStringLiteral("--from \"%1\": %2").arg(path, id.problem));
        return TuneWithPlant(*id.plant, request, ctx);
    }
    const PlantLoad load = ReadPlantFile(parser.value(plantOption));
    if (!load.plant)
        return Fail(ctx, ExitInvalid,
                    QStringLiteral("cannot use the plant file \"%1\": %2")
                        .arg(parser.value(plantOption), load.problem));
    return TuneWithPlant(*load.plant, request, ctx);
}

} // namespace tornavex::cli
