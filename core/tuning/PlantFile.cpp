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
std::optional<double> Number(const QJsonObject &json, const QString &name, double lo, double hi,
                             QString &problem) {
    const QJsonValue v = json.value(name);
    if (!v.isDouble()) {
        problem = v.isUndefined() ? QStringLiteral("\"%1\" is missing").arg(name)
                                  : QStringLiteral("\"%1\" is not a number").arg(name);
        return std::nullopt;
    }
    const double x = v.toDouble();
    if (!(x >= lo && x <= hi)) {
        problem = QStringLiteral("\"%1\" is %2, outside %3 to %4").arg(name).arg(x).arg(lo).arg(hi);
        return std::nullopt;
    }
    return x;
}

bool ReadInterval(const QJsonObject &intervals, const QString &name, std::optional<Interval> &out,
                  QString &problem) {
    const QJsonValue v = intervals.value(name);
    if (v.isUndefined() || v.isNull())
        return true;
    const QJsonArray a = v.toArray();
    if (!v.isArray() || a.size() != 2 || !a[0].isDouble() || !a[1].isDouble() ||
        !(a[0].toDouble() <= a[1].toDouble())) {
        problem = QStringLiteral("the interval of \"%1\" is not [low, high]").arg(name);
        return false;
    }
    out = Interval{a[0].toDouble(), a[1].toDouble()};
    return true;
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
        twin.damping = 0.7;
    }
    return twin;
}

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
    static const QSet<QString> known = {"format",      "version",      "gain",   "resonanceHz",
                                        "damping",     "delaySamples", "rateHz", "fitPercent",
                                        "residualRms", "noiseRms",     "intervals",
                                        "source"};
    for (const QString &key : json.keys())
        if (!known.contains(key))
            return Refuse(QStringLiteral("unknown member \"%1\"").arg(key));

    QString problem;
    IdentifiedPlant p;
    const auto gain = Number(json, "gain", -100, 100, problem);
    if (!gain)
        return Refuse(problem);
    p.gain = *gain;
    const auto rate = Number(json, "rateHz", 1e-3, 1e9, problem);
    if (!rate)
        return Refuse(problem);
    p.rateHz = *rate;
    const auto delay = Number(json, "delaySamples", 0, quorlan_model::MaxDelaySamples, problem);
    if (!delay)
        return Refuse(problem);
    if (*delay != std::floor(*delay))
        return Refuse(QStringLiteral("\"delaySamples\" is not a whole number of samples"));
    p.delaySamples = static_cast<int>(*delay);

    const bool staticPlant = json.value("resonanceHz").isNull() && json.value("damping").isNull();
    if (!staticPlant) {
        const auto hz = Number(json, "resonanceHz", 1e-3, 1e9, problem);
        if (!hz)
            return Refuse(problem + QStringLiteral(" (null for a static plant)"));
        const auto zeta = Number(json, "damping", 0, 1, problem);
        if (!zeta)
            return Refuse(problem + QStringLiteral(" (null for a static plant)"));
        if (*zeta <= 0 || *zeta >= 1)
            return Refuse(
                QStringLiteral("\"damping\" is %1, not strictly between 0 and 1").arg(*zeta));
        p.resonanceHz = *hz;
        p.damping = *zeta;
    }
    if (json.contains("fitPercent")) {
        const auto fit = Number(json, "fitPercent", -1e9, 100, problem);
        if (!fit)
            return Refuse(problem);
        p.fitPercent = *fit;
    }
    if (json.contains("residualRms")) {
        const auto rms = Number(json, "residualRms", 0, 1e9, problem);
        if (!rms)
            return Refuse(problem);
        p.residualRms = *rms;
    }
    if (json.contains("noiseRms") && !json.value("noiseRms").isNull()) {
        const auto rms = Number(json, "noiseRms", 0, 1e9, problem);
        if (!rms)
            return Refuse(problem);
        p.noiseRms = *rms;
    }
    if (json.contains("intervals")) {
        if (!json.value("intervals").isObject())
            return Refuse(QStringLiteral("\"intervals\" is not an object"));
        const QJsonObject intervals = json.value("intervals").toObject();
        if (!ReadInterval(intervals, "gain", p.gainInterval, problem) ||
            !ReadInterval(intervals, "resonanceHz", p.resonanceInterval, problem) ||
            !ReadInterval(intervals, "damping", p.dampingInterval, problem))
            return Refuse(problem);
    }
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

Outcome SavePlantFile(const QString &path, const IdentifiedPlant &plant) {
    return SaveFileAtomically(path, QJsonDocument(PlantJson(plant)).toJson());
}

} // namespace tornavex
