// An identified plant and its file (docs/identify.md): what the twin needs to stand in for
// the board's plant, with how well the measurement pinned it down. QtCore only.
#pragma once

#include "base/Result.h"
#include "model/Loop.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace tornavex {

inline constexpr char PlantFormatName[] = "tornavex-plant";
inline constexpr int PlantFormatVersion = 1;
inline constexpr qint64 MaxPlantFileBytes = 1 << 20;

// A 95 % interval.
struct Interval {
    double low = 0;
    double high = 0;
    bool operator==(const Interval &) const = default;
};

struct IdentifiedPlant {
    double gain = 0; // DC gain, V/V
    // None: a static plant at this rate, its resonance too fast to be seen.
    std::optional<double> resonanceHz;
    std::optional<double> damping;
    int delaySamples = 0;
    double rateHz = 0;      // the rate of the measurement
    double fitPercent = 0;  // 100 (1 - |y - fit| / |y - mean y|)
    double residualRms = 0; // codes
    // The sensor noise on the edges' settled tails, codes; none when not measured.
    std::optional<double> noiseRms;
    std::optional<Interval> gainInterval, resonanceInterval, dampingInterval;
    QJsonObject source; // where it was measured: free-form, kept as read
    bool operator==(const IdentifiedPlant &) const = default;
};

// A fit whose residual is over this many times the noise does not explain its edges.
inline constexpr double PoorFitRatio = 2;
// "poor fit: residual 96 codes against noise 6 codes" when the fit does not explain its
// edges, else empty.
QString PoorFitText(const IdentifiedPlant &plant);

// The plant the loop model runs for it. A static plant's resonance is put far above the rate,
// where a sampled second-order plant is a gain.
quorlan_model::Plant TwinPlant(const IdentifiedPlant &plant);

QJsonObject PlantJson(const IdentifiedPlant &plant);

// A plant read and checked whole, or the first problem in plain words (no file name, no
// full stop).
Result<IdentifiedPlant> PlantFromJson(const QJsonObject &json);
Result<IdentifiedPlant> ReadPlantFile(const QString &path);

// Writes the file atomically; the problem is the reason it could not.
Outcome SavePlantFile(const QString &path, const IdentifiedPlant &plant);

} // namespace tornavex
