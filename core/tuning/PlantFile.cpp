/*
 * Turns an identified plant into JSON and back, and into the plant the loop model runs. Saving
 * goes through PlantJson to an atomic write. Reading goes from the file's JSON object to
 * PlantFromJson, which checks format, version, member names and values in turn and stops at the
 * first problem. Null stands for a value that is not there, and null for both resonance and
 * damping marks a static plant. The functions share no changing state, so they can be called in
 * any order.
 */
#include "tuning/PlantFile.h"

#include "params/JsonFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cmath>

namespace tornavex {

namespace {

Problem Refuse(const QString &problem) {
    return {problem};
}

QJsonValue IntervalJson(const std::optional<Interval> &i) {
    if (!i)
        return QJsonValue::Null;
    return QJsonArray{i->low, i->high};
}

QJsonValue OptionalJson(const std::optional<double> &v) {
    return v ? QJsonValue(*v) : QJsonValue(QJsonValue::Null);
}

// A member that must be a finite number within [lo, hi].
Result<double> Number(const QJsonObject &json, const QString &name, double lo, double hi) {
    // An absent key gives an undefined value, not null, which is how the two messages are told
    // apart. A number written as a string is refused, not converted.
    const QJsonValue v = json.value(name);
    if (!v.isDouble())
        return Problem{v.isUndefined() ? QStringLiteral("\"%1\" is missing").arg(name)
                                       : QStringLiteral("\"%1\" is not a number").arg(name)};
    const double x = v.toDouble();
    // Both bounds are allowed, and the negated test also refuses NaN.
    if (!(x >= lo && x <= hi))
        return Problem{
            QStringLiteral("\"%1\" is %2, outside %3 to %4").arg(name).arg(x).arg(lo).arg(hi)};
    return x;
}

// An interval that may be absent (none, or null).
Result<std::optional<Interval>> ReadInterval(const QJsonObject &intervals, const QString &name) {
    const QJsonValue v = intervals.value(name);
    if (v.isUndefined() || v.isNull())
        return std::optional<Interval>();
    // toArray gives an empty array for any other type, so the size test must come before the
    // elements are read. Equal ends pass as an interval of zero width.
    const QJsonArray a = v.toArray();
    if (!v.isArray() || a.size() != 2 || !a[0].isDouble() || !a[1].isDouble() ||
        !(a[0].toDouble() <= a[1].toDouble()))
        return Problem{QStringLiteral("the interval of \"%1\" is not [low, high]").arg(name)};
    return std::optional(Interval{a[0].toDouble(), a[1].toDouble()});
}

} // namespace

quorlan_model::Plant TwinPlant(const IdentifiedPlant &p) {
    quorlan_model::Plant twin;
    twin.gain = p.gain;
    twin.delaySamples = p.delaySamples;
    if (p.resonanceHz && p.damping) {
        twin.resonanceHz = *p.resonanceHz;
        twin.damping = *p.damping;
    } else {
        // Settles within one sample at any rate the plant was measured at.
        twin.resonanceHz = 1000.0 * p.rateHz;
        // At a sampling rate of rateHz, HeldPlant's decay is exp(-0.7 * 2 pi * 1000), about
        // exp(-4398), which underflows to 0: the output is then just the gain times the previous
        // input.
        twin.damping = 0.7;
    }
    return twin;
}

// The member names must match the known set in PlantFromJson: one added only here would make every
// saved file be refused as having an unknown member.
QJsonObject PlantJson(const IdentifiedPlant &p) {
    return {{"format", PlantFormatName},
            {"version", PlantFormatVersion},
            {"gain", p.gain},
            {"resonanceHz", OptionalJson(p.resonanceHz)},
            {"damping", OptionalJson(p.damping)},
            {"delaySamples", p.delaySamples},
            {"rateHz", p.rateHz},
            {"fitPercent", p.fitPercent},
            {"residualRms", p.residualRms},
            {"noiseRms", OptionalJson(p.noiseRms)},
            {"intervals", QJsonObject{{"gain", IntervalJson(p.gainInterval)},
                                      {"resonanceHz", IntervalJson(p.resonanceInterval)},
                                      {"damping", IntervalJson(p.dampingInterval)}}},
            {"source", p.source}};
}

// Without a measured noise there is nothing to judge by, so the text is empty. With noise 6 the
// limit is 2 * 6 = 12 codes: a residual of 96 is reported, one of exactly 12 is not.
QString PoorFitText(const IdentifiedPlant &plant) {
    if (!plant.noiseRms || !(plant.residualRms > PoorFitRatio * *plant.noiseRms))
        return {};
    return QStringLiteral("poor fit: residual %1 codes against noise %2 codes")
        .arg(QString::number(plant.residualRms, 'g', 3), QString::number(*plant.noiseRms, 'g', 2));
}

Result<IdentifiedPlant> PlantFromJson(const QJsonObject &json) {
    if (json.value("format").toString() != QLatin1String(PlantFormatName))
        return Refuse(QStringLiteral("it is not a plant file (\"format\" is not \"%1\")")
                          .arg(PlantFormatName));
    const QJsonValue version = json.value("version");
    if (!version.isDouble() || version.toDouble() != PlantFormatVersion)
        return Refuse(QStringLiteral("plant file version %1 is not one this program reads (%2)")
                          .arg(version.toVariant().toString())
                          .arg(PlantFormatVersion));
    // A member under another name may carry other units ("resonanceRadPerS"): refuse what is
    // not known rather than read a plant without it.
    static const QSet<QString> known = {"format",      "version",      "gain",      "resonanceHz",
                                        "damping",     "delaySamples", "rateHz",    "fitPercent",
                                        "residualRms", "noiseRms",     "intervals", "source"};
    for (const QString &key : json.keys())
        if (!known.contains(key))
            return Refuse(QStringLiteral("unknown member \"%1\"").arg(key));

    IdentifiedPlant p;
    const Result<double> gain = Number(json, "gain", -100, 100);
    if (!gain)
        return Refuse(gain.Why());
    p.gain = *gain;
    const Result<double> rate = Number(json, "rateHz", 1e-3, 1e9);
    if (!rate)
        return Refuse(rate.Why());
    p.rateHz = *rate;
    const Result<double> delay = Number(json, "delaySamples", 0, quorlan_model::MaxDelaySamples);
    if (!delay)
        return Refuse(delay.Why());
    // 2.5 is refused here, as the cast below would cut it to 2. The range check above already
    // keeps the cast within an int.
    if (*delay != std::floor(*delay))
        return Refuse(QStringLiteral("\"delaySamples\" is not a whole number of samples"));
    p.delaySamples = static_cast<int>(*delay);

    // A missing member is undefined, not null, so leaving both out does not make a static plant:
    // Number then reports the first as missing. One null beside a number is refused too.
    const bool staticPlant = json.value("resonanceHz").isNull() && json.value("damping").isNull();
    if (!staticPlant) {
        const Result<double> hz = Number(json, "resonanceHz", 1e-3, 1e9);
        if (!hz)
            return Refuse(hz.Why() + QStringLiteral(" (null for a static plant)"));
        const Result<double> zeta = Number(json, "damping", 0, 1);
        if (!zeta)
            return Refuse(zeta.Why() + QStringLiteral(" (null for a static plant)"));
        // Number lets both ends through, but HeldPlant divides by sqrt(1 - z * z), which is 0 at a
        // damping of 1, and at 0 the ringing would never decay.
        if (*zeta <= 0 || *zeta >= 1)
            return Refuse(
                QStringLiteral("\"damping\" is %1, not strictly between 0 and 1").arg(*zeta));
        p.resonanceHz = *hz;
        p.damping = *zeta;
    }
    if (json.contains("fitPercent")) {
        const Result<double> fit = Number(json, "fitPercent", -1e9, 100);
        if (!fit)
            return Refuse(fit.Why());
        p.fitPercent = *fit;
    }
    // If left out, the residual stays 0 and PoorFitText has nothing to report. An explicit null is
    // refused, unlike for noiseRms.
    if (json.contains("residualRms")) {
        const Result<double> rms = Number(json, "residualRms", 0, 1e9);
        if (!rms)
            return Refuse(rms.Why());
        p.residualRms = *rms;
    }
    if (json.contains("noiseRms") && !json.value("noiseRms").isNull()) {
        const Result<double> rms = Number(json, "noiseRms", 0, 1e9);
        if (!rms)
            return Refuse(rms.Why());
        p.noiseRms = *rms;
    }
    if (json.contains("intervals")) {
        if (!json.value("intervals").isObject())
            return Refuse(QStringLiteral("\"intervals\" is not an object"));
        const QJsonObject intervals = json.value("intervals").toObject();
        // Each name is paired with a pointer to its field in p, so the loop fills the plant
        // directly.
        for (const auto &[name, out] :
             {std::pair{QStringLiteral("gain"), &p.gainInterval},
              std::pair{QStringLiteral("resonanceHz"), &p.resonanceInterval},
              std::pair{QStringLiteral("damping"), &p.dampingInterval}}) {
            const Result<std::optional<Interval>> interval = ReadInterval(intervals, name);
            if (!interval)
                return Refuse(interval.Why());
            *out = *interval;
        }
    }
    // An absent source reads as an empty object, but an explicit null is refused.
    if (json.contains("source") && !json.value("source").isObject())
        return Refuse(QStringLiteral("\"source\" is not an object"));
    p.source = json.value("source").toObject();
    return p;
}

Result<IdentifiedPlant> ReadPlantFile(const QString &path) {
    const Result<QJsonObject> json = ReadJsonObjectFile(path, MaxPlantFileBytes);
    if (!json)
        return Refuse(json.Why());
    return PlantFromJson(*json);
}

// Ranges are checked only on reading, so the plant must already lie within PlantFromJson's limits
// to be read back.
Outcome SavePlantFile(const QString &path, const IdentifiedPlant &plant) {
    return SaveFileAtomically(path, QJsonDocument(PlantJson(plant)).toJson());
}

} // namespace tornavex
