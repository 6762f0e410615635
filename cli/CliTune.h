// tune's path once a plant is known, whether read from a file or identified from a
// recording (--from): both end in TuneWithPlant.
#pragma once

#include "Commands.h"
#include "ParamFile.h"
#include "PlantFile.h"
#include "Tuner.h"

namespace tornavex::cli {

struct TuneRequest {
    ParamSet set;      // the set whose channel is tuned; the rest is written as it is
    double rateHz = 0; // the rate the loop runs at
    int channel = 0;   // 0 or 1
    TuneTargets targets;
    QString outPath;
};

// Tunes, prints the three sets and writes the tuned set. Exit codes: 0 written, 1 no set
// meets the targets (nothing written) or the file cannot be written.
int TuneWithPlant(const IdentifiedPlant &plant, const TuneRequest &request, Context &ctx);

} // namespace tornavex::cli
