// A run's measures by the names a limits file gives them, each from the program's existing
// measurements: the run summary's channel figures and frequency rule, the step edges'
// measures, and the golden-run comparison.
#pragma once

#include "analysis/Measurements.h"
#include "analysis/Spectrum.h"
#include "steps/EdgeSummary.h"
#include "verdict/ReferenceCompare.h"
#include "verdict/Verdict.h"

#include <QString>

#include <array>
#include <optional>
#include <vector>

namespace tornavex {

struct RunFigures {
    uint64_t samples = 0;
    double seconds = 0; // from the Test to the run's last tick
    double rateHz = 0;
    std::vector<Measurement> channels; // one per channel of the format, from fromSeconds on
    double fromSeconds = 0;
    std::optional<QString> channelProblem; // why there are no channel figures
    std::optional<int> stepChannel;        // 0 or 1 when the run stepped
    std::vector<EdgeResult> edges;
    // Per edge, in the order of edges, the regular oscillation its codes end in, in hertz.
    std::vector<std::optional<double>> edgeOscillationHz;
    std::optional<QString> stepFailure;
    std::array<std::optional<ChannelComparison>, 2> reference;
    std::optional<QString> referenceProblem; // why there is no comparison
    // Each channel's spectrum from fromSeconds on, when a limit is spectral.
    std::array<Result<Spectrum>, 2> spectra{Problem{}, Problem{}};
    std::optional<QString> spectrumProblem; // why none was taken
};

// The value of one measure in the run, or why there is none.
MeasureValue MeasureOf(const QString &measure, const RunFigures &run);
// The same with the limit's band, which the spectral measures need.
MeasureValue MeasureOf(const Limit &limit, const RunFigures &run);

// Every limit judged, in the file's order.
std::vector<MeasureResult> JudgeRun(const std::vector<Limit> &limits, const RunFigures &run);

} // namespace tornavex
