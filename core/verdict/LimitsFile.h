// A limits file: what a bench run measures, for how long, and the bounds each measure must
// keep for the board to pass (docs/limits.md). Read whole and checked before anything runs,
// as parameter files are: a file either loads entirely or is refused with the reason.
#pragma once

#include "base/Result.h"
#include "steps/StepPlan.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

namespace tornavex {

inline constexpr char LimitsFormatName[] = "tornavex-limits";
inline constexpr int LimitsFormatVersion = 1;
inline constexpr qint64 MaxLimitsFileBytes = 1 << 20;
// About 115 days, as a test's --seconds.
inline constexpr double MaxLimitsSeconds = 1e7;

// The frequencies a spectral measure looks at, in hertz: 0 <= fromHz < toHz.
struct LimitBand {
    double fromHz = 0, toHz = 0;
    bool operator==(const LimitBand &) const = default;
};

struct Limit {
    QString measure; // "ch1.peakPeak", "step.ch1.riseS", ...
    std::optional<double> low, high;
    double marginal = 0; // how near a bound a value inside it reads MARGINAL
    // chN.bandRms, chN.spurLevel and chN.spurHz: the band they look at; none for the others.
    std::optional<LimitBand> band = std::nullopt;
};

// Whether a measure needs a "band": the spectral ones.
bool BandMeasure(const QString &measure);
// The measure with its band, as tables show it: "ch1.bandRms 45–55 Hz".
QString LimitName(const Limit &limit);

// The golden run a board's samples are compared with, sample by sample from the Test on.
struct GoldenRun {
    QString recording;               // absolute, or as written when read from bytes alone
    double tolerance = 0;            // codes either side of the reference
    std::optional<double> withinPct; // the least share within it, for channels not limited
};

struct LimitsFile {
    QString name;
    double seconds = 0;
    // Seconds after the Test at which the run's channel figures and the reference comparison
    // start: a Test's first samples are the loop pulling in, not the board at rest.
    double from = 0;
    std::optional<StepPlan> step;
    std::optional<GoldenRun> reference;
    // In the file's order, with the reference's "within" added for each channel it covers
    // that the file does not limit itself.
    std::vector<Limit> limits;
    QJsonObject json; // the file as read, for the test record
};

// Whether name is a measure a limits file may bound.
bool KnownMeasure(const QString &name);

// The limits, or why the file was refused in plain words. baseFolder resolves a relative
// reference recording; empty leaves it as written.
Result<LimitsFile> ReadLimits(const QByteArray &bytes, const QString &baseFolder = {});
// A regular file of at most MaxLimitsFileBytes.
Result<LimitsFile> ReadLimitsFile(const QString &path);
// "Cannot open limits from \"PATH\": PROBLEM."
QString LimitsFailureText(const QString &path, const QString &problem);

} // namespace tornavex
