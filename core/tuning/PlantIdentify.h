// The plant identified from measured reference edges: gain, resonance, damping and a whole
// number of samples of delay, fitted so that the loop model (the twin, noise-free, with the
// board's words) reproduces the measured codes of all edges together. Levenberg-Marquardt
// (Eigen) for the three real parameters at each delay (docs/identify.md).
#pragma once

#include "steps/StepEdges.h"
#include "tuning/PlantFile.h"

#include <QString>

#include <optional>
#include <vector>

namespace tornavex {

struct Identification {
    std::optional<IdentifiedPlant> plant;  // none: failed, see problem
    QString problem;                       // why it failed, one sentence
    std::optional<Interval> delayInterval; // the delays the data cannot tell from the best
    // "resonance above N Hz, not visible at this rate" for a static plant, else empty.
    QString staticNote;
    std::vector<int> edgesUsed;            // edge numbers
    std::vector<LeftOutEdge> edgesLeftOut; // with why
    int evaluations = 0;                   // loop model runs
};

// Identifies the plant from edges. Never throws for bad data: the problem says what was
// wrong ("no steps to identify: record a step test", a flat recording, every edge clipped,
// an unstable loop, words that are not numbers).
Identification IdentifyPlant(const StepEdges &edges);

// The plant file's "source" member for an identification of edges.
QJsonObject PlantSource(const StepEdges &edges, const Identification &id);

} // namespace tornavex
