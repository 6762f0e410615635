// identify: the plant identified from a recording of reference steps (docs/identify.md).
#include "Commands.h"
#include "steps/RecordingEdges.h"
#include "tuning/PlantIdentify.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

namespace tornavex::cli {

namespace {

// Shared by the --help text and the wrong-argument message in IdentifyCommand, so the two can't
// drift apart.
const QString Usage =
    QStringLiteral("identify RECORDING [--channel N] [--json] [--out PLANT.json] [--accept-poor-fit]");

// Six significant digits, switching to an exponent for large or tiny values: 0.0123456789 prints
// as 0.0123457, 1234567 as 1.23457e+06.
QString Number(double v) {
    return QString::number(v, 'g', 6);
}

// A missing interval means the data set no bounds on the value, so it is spelled out instead of
// printing made-up limits.
QString IntervalText(const std::optional<Interval> &i) {
    return i ? QStringLiteral("[%1, %2]").arg(Number(i->low), Number(i->high))
             : QStringLiteral("(unbounded)");
}

// Needs id.plant to hold a value, because it is dereferenced without a test; IdentifyCommand calls
// this only in the branch where the plant exists.
void PrintText(const Identification &id, QTextStream &out) {
    const IdentifiedPlant &p = *id.plant;
    out << "K      " << Number(p.gain) << " V/V  95 % " << IntervalText(p.gainInterval) << '\n';
    // Frequency and damping describe one resonance, so both must be present. With either missing,
    // the f0 line carries the static note instead and no zeta line is printed.
    if (p.resonanceHz && p.damping) {
        out << "f0     " << Number(*p.resonanceHz) << " Hz  95 % "
            << IntervalText(p.resonanceInterval) << '\n';
        out << "zeta   " << Number(*p.damping) << "  95 % " << IntervalText(p.dampingInterval)
            << '\n';
    } else {
        out << "f0     " << id.staticNote << '\n';
    }
    out << "delay  " << p.delaySamples << (p.delaySamples == 1 ? " sample" : " samples")
        << "  95 % " << IntervalText(id.delayInterval) << '\n';
    out << "fit    " << QString::number(p.fitPercent, 'f', 2) << " %, residual RMS "
        << QString::number(p.residualRms, 'f', 2) << " codes";
    // The noise figure is optional; without it the fit line ends after the residual, which then
    // has nothing to be compared with.
    if (p.noiseRms)
        out << " against noise " << QString::number(*p.noiseRms, 'f', 2) << " codes";
    out << '\n';
    if (const QString poor = PoorFitText(p); !poor.isEmpty())
        out << poor << ": the twin does not explain these edges; intervals widened by the ratio\n";
}

// Works on a failed identification too: it reads only the edge lists, never the plant, so the user
// can see which edges were rejected and why.
void PrintEdges(const Identification &id, QTextStream &out) {
    QStringList used;
    for (int e : id.edgesUsed)
        used << QString::number(e);
    out << "edges used: " << (used.isEmpty() ? QStringLiteral("none") : used.join(u", ")) << '\n';
    for (const LeftOutEdge &e : id.edgesLeftOut)
        out << "edge " << e.edge << " left out: " << e.why << '\n';
}

// The object has either "plant" or "error", never both, so a script can tell the outcome by which
// key is there. The edge lists are present in both cases, as empty arrays when there is nothing to
// list.
QJsonObject JsonOut(const Identification &id) {
    QJsonObject json;
    if (id.plant)
        json.insert(QStringLiteral("plant"), PlantJson(*id.plant));
    else
        json.insert(QStringLiteral("error"), id.problem);
    QJsonArray used, left;
    for (int e : id.edgesUsed)
        used.append(e);
    for (const LeftOutEdge &e : id.edgesLeftOut)
        left.append(QJsonObject{{QStringLiteral("edge"), e.edge}, {QStringLiteral("why"), e.why}});
    json.insert(QStringLiteral("edgesUsed"), used);
    json.insert(QStringLiteral("edgesLeftOut"), left);
    // An absent interval becomes a JSON null, so the key exists in every result.
    json.insert(QStringLiteral("delayInterval"),
                id.delayInterval
                    ? QJsonValue(QJsonArray{id.delayInterval->low, id.delayInterval->high})
                    : QJsonValue());
    return json;
}

} // namespace

// Prints before it judges the fit: a poor fit still shows its numbers and edges although the exit
// code reports failure. The plant file is saved last, once nothing else can refuse it.
int IdentifyCommand(const QStringList &args, Context &ctx) {
    QCommandLineParser parser;
    const QCommandLineOption channelOption(QStringLiteral("channel"),
                                           QStringLiteral("Channel 1 or 2 (default: the one the "
                                                          "steps write)."),
                                           QStringLiteral("N"));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("The plant file's JSON and the edges."));
    const QCommandLineOption outOption(QStringLiteral("out"),
                                       QStringLiteral("Write the plant file."),
                                       QStringLiteral("PLANT.json"));
    const QCommandLineOption acceptOption(
        QStringLiteral("accept-poor-fit"),
        QStringLiteral("Exit 0 and write the plant file even when the fit is poor."));
    parser.addOptions({channelOption, jsonOption, outOption, acceptOption});
    parser.addPositionalArgument(QStringLiteral("RECORDING"),
                                 QStringLiteral("A recording whose sidecar lists step events."));
    if (auto done = Parse(parser, args, Usage, ctx))
        return *done;
    if (parser.positionalArguments().size() != 1)
        return Fail(ctx, ExitUsage,
                    QStringLiteral("identify takes one recording. Usage: "
                                   "tornavex-cli %1")
                        .arg(Usage));
    // -1 asks ReadRecordingEdges for the channel the steps write; the channel it settled on comes
    // back in read->channel.
    int channel = -1;
    if (parser.isSet(channelOption)) {
        const QString text = parser.value(channelOption);
        // Compared as text, so "01", "+1" and " 1" are refused along with 0 and 3. The user counts
        // from 1 and the code from 0: "2" becomes channel 1 here, and the heading below adds the 1
        // back.
        if (text != u"1" && text != u"2")
            return Fail(ctx, ExitUsage, QStringLiteral("--channel \"%1\" is not 1 or 2").arg(text));
        channel = text.toInt() - 1;
    }
    try {
        const QString path = parser.positionalArguments().front();
        const auto read = ReadRecordingEdges(path, channel);
        if (!read)
            return Fail(ctx, ExitInvalid, read.Why());
        const Identification id = IdentifyPlant(*read);
        // With --json the same object is written whether or not a plant was found; the exit code
        // is settled further down, the same way for both formats.
        if (parser.isSet(jsonOption)) {
            ctx.out << QJsonDocument(JsonOut(id)).toJson(QJsonDocument::Indented);
        } else if (id.plant) {
            ctx.out << path << ", channel " << read->channel + 1 << '\n';
            PrintText(id, ctx.out);
            PrintEdges(id, ctx.out);
        } else {
            PrintEdges(id, ctx.out);
        }
        // Pushes the report out before any of the failure messages below.
        ctx.out.flush();
        if (!id.plant)
            return Fail(ctx, ExitFailure, id.problem);
        // An empty text means the fit is good enough. A poor one fails the command even without
        // --out, so a script that looks only at the exit code doesn't take the plant for a good
        // one.
        if (const QString poor = PoorFitText(*id.plant);
            !poor.isEmpty() && !parser.isSet(acceptOption))
            return Fail(ctx, ExitFailure,
                        QStringLiteral("%1; no plant file written (--accept-poor-fit to keep it)")
                            .arg(poor));
        if (parser.isSet(outOption))
            if (const Outcome saved = SavePlantFile(parser.value(outOption), *id.plant); !saved)
                return Fail(ctx, ExitFailure,
                            QStringLiteral("%1 cannot be written: %2")
                                .arg(parser.value(outOption), saved.Why()));
        return ExitOk;
    } catch (const std::exception &e) {
        return Fail(ctx, ExitFailure, QStringLiteral("identification failed: %1").arg(e.what()));
    }
}

} // namespace tornavex::cli
