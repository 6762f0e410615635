/*
 * Turns a JSON limits file into a LimitsFile, or refuses it with the first problem found.
 * ReadLimits and ReadLimitsFile differ in where the bytes and the base folder come from, and both
 * end in LimitsFromJson. That reads the times, the step and the reference before the list of
 * limits, because a limit on a step or reference measure is checked against them. The helpers
 * return a value or a message naming the key at fault, which each caller passes up. Checks that
 * depend on the board's rate are left until a run starts.
 */
#include "verdict/LimitsFile.h"

#include "RegTable.h"
#include "params/JsonFile.h"
#include "params/RowRules.h"
#include "steps/EdgePrediction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cmath>

namespace tornavex {

namespace {

Problem Refuse(const QString &problem) {
    return {problem};
}

const QRegularExpression &MeasurePattern() {
    static const QRegularExpression pattern(
        QStringLiteral("^(samplesPerSecond|rateRatio|"
                       "ch[12]\\.(mean|min|max|peakPeak|rms|frequencyHz|bandRms|spurLevel|spurHz)|"
                       "step\\.ch[12]\\.(riseS|overshootPct|settlingS|final)|"
                       "reference\\.ch[12]\\.(withinPct|rmsDiff))$"));
    return pattern;
}

// A finite JSON number, or why not. what names it in the message.
Result<double> Number(const QJsonValue &value, const QString &what) {
    // A missing key arrives as an undefined value and is refused here too, as is a number written
    // as a text, such as "5".
    if (!value.isDouble())
        return Problem{QStringLiteral("%1 is not a number").arg(what)};
    return value.toDouble();
}

// A level as tornavex-cli step takes it: a text (or a JSON number) read by the reference
// row's rule in the C locale.
Result<uint32_t> Level(const QJsonValue &value, int row, const QString &what) {
    QString text;
    // A number is shown as the file wrote it, not as the 300 digits of 1e300.
    QString shown;
    if (value.isString()) {
        text = shown = value.toString();
    } else if (value.isDouble()) {
        // Fixed notation with the shortest digits gives the row's rule a plain decimal: 1e-5
        // becomes "0.00001".
        text = QString::number(value.toDouble(), 'f', QLocale::FloatingPointShortest);
        shown = QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    } else
        return Problem{QStringLiteral("%1 is neither a text nor a number").arg(what)};
    if (const auto word = ReadRowText(row, text, u"."))
        return *word;
    // The text is checked a second time only to learn the reason for the refusal.
    return Problem{
        QStringLiteral("%1 \"%2\" as row %3 \"%4\": %5")
            .arg(what, shown)
            .arg(row)
            .arg(QLatin1String(RegTable[size_t(row)].Name), CheckRowText(row, text, u".").Why())};
}

Result<StepPlan> ReadStep(const QJsonValue &value) {
    if (!value.isObject())
        return Problem{QStringLiteral("\"step\" is not an object")};
    const QJsonObject step = value.toObject();
    StepPlan plan;
    const QJsonValue channel = step.value(QLatin1String("channel"));
    // Comparing JSON values refuses a missing key, 1.5 and the text "1" in one test.
    if (channel != QJsonValue(1) && channel != QJsonValue(2))
        return Problem{QStringLiteral("\"step\": \"channel\" is neither 1 nor 2")};
    // The file counts channels from 1, the plan from 0. The channel has to be known first, because
    // it selects the row whose rule reads both levels.
    plan.channel = channel.toInt() - 1;
    const int row = ReferenceRow(plan.channel);
    const Result<uint32_t> low =
        Level(step.value(QLatin1String("low")), row, QStringLiteral("\"step\": \"low\""));
    if (!low)
        return Problem{low.Why()};
    const Result<uint32_t> high =
        Level(step.value(QLatin1String("high")), row, QStringLiteral("\"step\": \"high\""));
    if (!high)
        return Problem{high.Why()};
    plan.lowWord = *low;
    plan.highWord = *high;
    const Result<double> dwell =
        Number(step.value(QLatin1String("dwell")), QStringLiteral("\"step\": \"dwell\""));
    if (!dwell)
        return Problem{dwell.Why()};
    plan.dwellSeconds = *dwell;
    const QJsonValue edges = step.value(QLatin1String("edges"));
    // 3.0 counts as whole, 2.5 does not.
    if (!edges.isDouble() || edges.toDouble() != std::floor(edges.toDouble()))
        return Problem{QStringLiteral("\"step\": \"edges\" is not a whole number")};
    // The range is tested on the double, because toInt falls back to 0 for a number that does not
    // fit an int.
    if (edges.toDouble() < 1 || edges.toDouble() > MaxStepEdges)
        return Problem{QStringLiteral("\"step\": \"edges\" is not from 1 to %1").arg(MaxStepEdges)};
    plan.edges = edges.toInt();
    // The rate is checked when the run starts; everything else here, as step does.
    if (const Outcome fit = CheckStepPlan(plan, std::nullopt); !fit) {
        QString why = fit.Why();
        // The sentence goes inside the file's message, which ends it.
        if (why.endsWith(u'.'))
            why.chop(1);
        return Problem{QStringLiteral("\"step\": ") + why};
    }
    return plan;
}

Result<GoldenRun> ReadReference(const QJsonValue &value, const QString &baseFolder) {
    if (!value.isObject())
        return Problem{QStringLiteral("\"reference\" is not an object")};
    const QJsonObject json = value.toObject();
    GoldenRun golden;
    golden.recording = json.value(QLatin1String("recording")).toString();
    // toString gives an empty text for a missing key or a value of another type, so this covers
    // those cases as well.
    if (golden.recording.isEmpty())
        return Problem{QStringLiteral("\"reference\": \"recording\" names no file")};
    // An absolute path passes through unchanged. With no base folder the name is kept as written.
    if (!baseFolder.isEmpty())
        golden.recording = QDir(baseFolder).absoluteFilePath(golden.recording);
    const Result<double> tolerance = Number(json.value(QLatin1String("tolerance")),
                                            QStringLiteral("\"reference\": \"tolerance\""));
    if (!tolerance)
        return Problem{tolerance.Why()};
    if (*tolerance < 0)
        return Problem{QStringLiteral("\"reference\": \"tolerance\" is below 0")};
    golden.tolerance = *tolerance;
    // Optional, unlike the tolerance. It only gets its effect in LimitsFromJson, which turns it
    // into a limit for each channel.
    if (json.contains(QLatin1String("within"))) {
        const Result<double> within = Number(json.value(QLatin1String("within")),
                                             QStringLiteral("\"reference\": \"within\""));
        if (!within)
            return Problem{within.Why()};
        golden.withinPct = *within;
        if (*golden.withinPct < 0 || *golden.withinPct > 100)
            return Problem{
                QStringLiteral("\"reference\": \"within\" is not a percentage from 0 to 100")};
    }
    return golden;
}

// "band": [f1, f2] in hertz, 0 <= f1 < f2; half the rate is checked when the run starts.
Result<LimitBand> ReadBand(const QJsonValue &value, const QString &named) {
    // toArray gives an empty array for any other type, so the tests below can look at ends without
    // a check of their own.
    const QJsonArray ends = value.toArray();
    if (!value.isArray() || ends.size() != 2 || !ends[0].isDouble() || !ends[1].isDouble())
        return Problem{named + QStringLiteral(": \"band\" is not [f1, f2], two numbers in hertz")};
    const LimitBand band{ends[0].toDouble(), ends[1].toDouble()};
    // Written as negated comparisons, so that a value that compares false with everything is
    // refused too. [0, 50] passes; [50, 50] has no width and is refused.
    if (!(band.fromHz >= 0) || !(band.toHz > band.fromHz))
        return Problem{QStringLiteral("%1: \"band\" [%2, %3] is not 0 <= f1 < f2")
                           .arg(named)
                           .arg(band.fromHz, 0, 'g', 17)
                           .arg(band.toHz, 0, 'g', 17)};
    return band;
}

Result<Limit> ReadLimit(const QJsonValue &value, int index) {
    // Messages count limits from 1, as a reader of the file would.
    const QString where = QStringLiteral("limit %1").arg(index + 1);
    if (!value.isObject())
        return Problem{where + QStringLiteral(" is not an object")};
    const QJsonObject json = value.toObject();
    Limit limit;
    if (!json.value(QLatin1String("measure")).isString())
        return Problem{where + QStringLiteral(": \"measure\" is missing or not a text")};
    limit.measure = json.value(QLatin1String("measure")).toString();
    // Checked before the keys, because the rules for "band" depend on the measure, and the later
    // messages quote its name.
    if (!KnownMeasure(limit.measure))
        return Problem{QStringLiteral("%1: unknown measure \"%2\"").arg(where, limit.measure)};
    const QString named = QStringLiteral("%1 (%2)").arg(where, limit.measure);
    // A key misspelt would otherwise leave a bound or a band silently unset.
    for (const QString &key : json.keys())
        if (!QStringList{QStringLiteral("measure"), QStringLiteral("low"), QStringLiteral("high"),
                         QStringLiteral("marginal"), QStringLiteral("band")}
                 .contains(key))
            return Problem{QStringLiteral("%1: unknown key \"%2\"").arg(named, key)};
    // The inequality catches both mistakes at once: ch1.bandRms without a band, and ch1.rms with
    // one.
    if (BandMeasure(limit.measure) != json.contains(QLatin1String("band")))
        return Problem{named +
                       (BandMeasure(limit.measure)
                            ? QStringLiteral(": \"band\" is missing")
                            : QStringLiteral(": only a spectral measure takes a \"band\""))};
    if (json.contains(QLatin1String("band"))) {
        const Result<LimitBand> band = ReadBand(json.value(QLatin1String("band")), named);
        if (!band)
            return Problem{band.Why()};
        limit.band = *band;
    }
    // Each key is paired with the field it fills, so both bounds go through the same checks.
    for (const auto &[key, bound] : {std::pair{QStringLiteral("low"), &limit.low},
                                     std::pair{QStringLiteral("high"), &limit.high}}) {
        // A null bound counts as not given, so a file may list both keys and use one.
        if (!json.contains(key) || json.value(key).isNull())
            continue;
        const Result<double> number =
            Number(json.value(key), QStringLiteral("%1: \"%2\"").arg(named, key));
        if (!number)
            return Problem{number.Why()};
        *bound = *number;
    }
    // Reached also when both keys are present but null. Such a limit could not fail.
    if (!limit.low && !limit.high)
        return Problem{named + QStringLiteral(": neither \"low\" nor \"high\" is given")};
    // Equal bounds are allowed and ask for one exact value.
    if (limit.low && limit.high && *limit.low > *limit.high)
        return Problem{QStringLiteral("%1: low %2 is above high %3")
                           .arg(named)
                           .arg(*limit.low, 0, 'g', 17)
                           .arg(*limit.high, 0, 'g', 17)};
    // Here null is not taken as absent, as it is for the bounds: it is refused as not a number.
    if (json.contains(QLatin1String("marginal"))) {
        const Result<double> marginal =
            Number(json.value(QLatin1String("marginal")), named + QStringLiteral(": \"marginal\""));
        if (!marginal)
            return Problem{marginal.Why()};
        if (*marginal < 0)
            return Problem{named + QStringLiteral(": \"marginal\" is below 0")};
        limit.marginal = *marginal;
    }
    return limit;
}

} // namespace

bool KnownMeasure(const QString &name) {
    return MeasurePattern().match(name).hasMatch();
}

// Expects a name KnownMeasure accepts, since it tests only the start and the end. The "ch" prefix
// keeps step and reference measures out.
bool BandMeasure(const QString &measure) {
    return measure.startsWith(u"ch") &&
           (measure.endsWith(u".bandRms") || measure.endsWith(u".spurLevel") ||
            measure.endsWith(u".spurHz"));
}

// Serves as the key for finding duplicates as well as for messages. The band's ends have six
// significant digits, so bands that agree to that many count as the same limit.
QString LimitName(const Limit &limit) {
    if (!limit.band)
        return limit.measure;
    return QStringLiteral("%1 %2\u2013%3 Hz")
        .arg(limit.measure, QString::number(limit.band->fromHz, 'g', 6),
             QString::number(limit.band->toHz, 'g', 6));
}

// The object, checked whole; baseFolder resolves a relative reference recording.
static Result<LimitsFile> LimitsFromJson(const QJsonObject &json, const QString &baseFolder);

// The size cap is handed to the reader, so an oversized input is refused there, before any key is
// looked at.
Result<LimitsFile> ReadLimits(const QByteArray &bytes, const QString &baseFolder) {
    const Result<QJsonObject> read = ReadJsonObject(bytes, MaxLimitsFileBytes);
    if (!read)
        return Refuse(read.Why());
    return LimitsFromJson(*read, baseFolder);
}

static Result<LimitsFile> LimitsFromJson(const QJsonObject &json, const QString &baseFolder) {
    // The format and version come first, so another kind of file is refused for what it is and not
    // for some missing key. A missing key fails both tests.
    if (json.value(QLatin1String("format")).toString() != QLatin1String(LimitsFormatName))
        return Refuse(QStringLiteral("\"format\" is not \"%1\"").arg(LimitsFormatName));
    if (json.value(QLatin1String("version")) != QJsonValue(LimitsFormatVersion))
        return Refuse(QStringLiteral("\"version\" is not %1").arg(LimitsFormatVersion));

    LimitsFile file;
    file.json = json;
    file.name = json.value(QLatin1String("name")).toString();
    // toString has already turned a value of another type into an empty text, so the type is
    // tested on the JSON itself. An empty name is accepted.
    if (!json.value(QLatin1String("name")).isString())
        return Refuse(QStringLiteral("\"name\" is missing or not a text"));
    if (!json.contains(QLatin1String("seconds")))
        return Refuse(QStringLiteral("\"seconds\" is missing"));
    const Result<double> seconds =
        Number(json.value(QLatin1String("seconds")), QStringLiteral("\"seconds\""));
    if (!seconds)
        return Refuse(seconds.Why());
    // 0 is refused and the maximum itself is allowed.
    if (!(*seconds > 0) || *seconds > MaxLimitsSeconds)
        return Refuse(QStringLiteral("\"seconds\" is not above 0 and at most %1")
                          .arg(MaxLimitsSeconds, 0, 'f', 0));
    file.seconds = *seconds;
    if (json.contains(QLatin1String("from"))) {
        const Result<double> from =
            Number(json.value(QLatin1String("from")), QStringLiteral("\"from\""));
        if (!from)
            return Refuse(from.Why());
        // Needs file.seconds, so "seconds" must be read first. With 10 seconds, a "from" of 9.5
        // passes and one of 10 is refused.
        if (!(*from >= 0) || *from >= file.seconds)
            return Refuse(QStringLiteral("\"from\" %1 is not from 0 up to \"seconds\" %2: "
                                         "nothing would be measured")
                              .arg(*from, 0, 'g', 17)
                              .arg(file.seconds, 0, 'g', 17));
        file.from = *from;
    }
    if (json.contains(QLatin1String("step"))) {
        const Result<StepPlan> step = ReadStep(json.value(QLatin1String("step")));
        if (!step)
            return Refuse(step.Why());
        file.step = *step;
    }
    if (json.contains(QLatin1String("reference"))) {
        const Result<GoldenRun> reference =
            ReadReference(json.value(QLatin1String("reference")), baseFolder);
        if (!reference)
            return Refuse(reference.Why());
        file.reference = *reference;
    }
    const QJsonValue limits = json.value(QLatin1String("limits"));
    if (!limits.isArray())
        return Refuse(QStringLiteral("\"limits\" is missing or not a list"));
    // Holds the names from LimitName, so ch1.bandRms over 10 to 20 Hz and over 20 to 40 Hz are two
    // entries.
    QSet<QString> seen;
    const QJsonArray list = limits.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const Result<Limit> limit = ReadLimit(list[i], int(i));
        if (!limit)
            return Refuse(limit.Why());
        // A spectral measure may be limited once in each of several bands.
        if (seen.contains(LimitName(*limit)))
            return Refuse(QStringLiteral("limit %1: \"%2\" is limited twice")
                              .arg(i + 1)
                              .arg(LimitName(*limit)));
        seen.insert(LimitName(*limit));
        // mid(5, 3) takes "ch1" out of "step.ch1.riseS". The plan's channel 0 is named ch1, hence
        // the + 1; a step on one channel cannot serve a limit on the other.
        if (limit->measure.startsWith(u"step.") &&
            (!file.step ||
             limit->measure.mid(5, 3) != QStringLiteral("ch%1").arg(file.step->channel + 1)))
            return Refuse(QStringLiteral("limit %1: \"%2\" needs a \"step\" of that channel, and "
                                         "the file asks for %3")
                              .arg(i + 1)
                              .arg(limit->measure,
                                   file.step
                                       ? QStringLiteral("channel %1").arg(file.step->channel + 1)
                                       : QStringLiteral("none")));
        if (limit->measure.startsWith(u"reference.") && !file.reference)
            return Refuse(QStringLiteral("limit %1: \"%2\" needs a \"reference\", and the file "
                                         "has none")
                              .arg(i + 1)
                              .arg(limit->measure));
        file.limits.push_back(*limit);
    }
    // "within" is shorthand for a limit on both channels. An explicit reference.ch1.withinPct in
    // the list takes precedence, and ch2 then still gets the shorthand.
    if (file.reference && file.reference->withinPct)
        for (const QString &channel : {QStringLiteral("ch1"), QStringLiteral("ch2")}) {
            const QString measure = QStringLiteral("reference.%1.withinPct").arg(channel);
            if (!seen.contains(measure))
                file.limits.push_back({measure, file.reference->withinPct, std::nullopt, 0});
        }
    // Tested only after the shorthand is expanded, so an empty list is accepted when the
    // reference's "within" supplies the limits.
    if (file.limits.empty())
        return Refuse(QStringLiteral("\"limits\" is empty: nothing would be judged"));
    return file;
}

// The file's own folder is the base, so a relative recording is found beside the limits file
// whatever the working directory is.
Result<LimitsFile> ReadLimitsFile(const QString &path) {
    const Result<QJsonObject> read = ReadJsonObjectFile(path, MaxLimitsFileBytes);
    if (!read)
        return Refuse(read.Why());
    return LimitsFromJson(*read, QFileInfo(path).absolutePath());
}

// Adds the closing full stop itself, so problem must come without one; ReadStep trims its reason
// to fit.
QString LimitsFailureText(const QString &path, const QString &problem) {
    return QStringLiteral("Cannot open limits from \"%1\": %2.")
        .arg(QDir::toNativeSeparators(path), problem);
}

} // namespace tornavex
