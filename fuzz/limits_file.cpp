// Fuzz target of the limits-file reader. Input: the file's bytes.
// The reader must never crash or hang; a refusal names its problem; and any file it accepts
// holds what the checks ask, written out here independently of the reader: the format and
// version, seconds above 0, each limit a known measure with a bound, low at most high, a
// marginal of at least 0, each measure once, and step and reference measures only with a
// step of their channel or a reference.
#include "verdict/LimitsFile.h"

#include <QJsonObject>
#include <QSet>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "MISMATCH: accepted a limits file that fails the checks: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace tornavex;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const Result<LimitsFile> load = ReadLimits(bytes);
    if (!load) {
        Check(!load.Why().isEmpty(), "a refusal names its problem");
        return 0;
    }
    const LimitsFile &f = *load;
    Check(load.Why().isEmpty(), "accepted cleanly");
    Check(f.json.value(QLatin1String("format")).toString() == QLatin1String(LimitsFormatName),
          "format");
    Check(f.json.value(QLatin1String("version")).toDouble() == LimitsFormatVersion, "version");
    Check(f.seconds > 0 && f.seconds <= MaxLimitsSeconds, "seconds");
    if (f.step) {
        Check(f.step->channel == 0 || f.step->channel == 1, "step channel");
        Check(f.step->lowWord != f.step->highWord, "a step steps");
        Check(f.step->dwellSeconds >= MinDwellSeconds && f.step->dwellSeconds <= MaxDwellSeconds,
              "dwell");
        Check(f.step->edges >= 1 && f.step->edges <= MaxStepEdges, "edges");
    }
    if (f.reference)
        Check(!f.reference->recording.isEmpty() && f.reference->tolerance >= 0, "reference");
    Check(!f.limits.empty(), "something is judged");
    QSet<QString> seen;
    for (const Limit &l : f.limits) {
        Check(KnownMeasure(l.measure), "known measure");
        Check(!seen.contains(l.measure), "each measure once");
        seen.insert(l.measure);
        Check(l.low || l.high, "a bound");
        Check(!l.low || std::isfinite(*l.low), "finite low");
        Check(!l.high || std::isfinite(*l.high), "finite high");
        Check(!(l.low && l.high) || *l.low <= *l.high, "low at most high");
        Check(l.marginal >= 0 && std::isfinite(l.marginal), "marginal");
        if (l.measure.startsWith(QLatin1String("step.")))
            Check(f.step && l.measure.mid(5, 3) == QStringLiteral("ch%1").arg(f.step->channel + 1),
                  "step measure of the step's channel");
        if (l.measure.startsWith(QLatin1String("reference.")))
            Check(f.reference.has_value(), "reference measure with a reference");
    }
    return 0;
}
