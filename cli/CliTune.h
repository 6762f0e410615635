// tune's path once a plant is known, whether read from a file or identified from a
// recording (--from): both end in TuneWithPlant.
#pragma once

#include "Commands.h"
#include "params/ParamFile.h"
#include "tuning/PlantFile.h"
#include "tuning/Tuner.h"

#include <optional>

namespace tornavex::cli {

struct TuneRequest {
    ParamSet set;                 // the set whose channel is tuned; the rest is written as it is
    bool setFromFile = false;     // --params brought it, rate and all
    std::optional<double> rateHz; // --rate; otherwise the plant's
    int channel = 0;              // 0 or 1
    TuneTargets targets;
    QString outPath;
};

// Tunes at --rate or else the plant's rate, prints the three sets and writes the tuned set
// with that rate. Exit codes: 0 written, 1 no set meets the targets (nothing written) or
// the file cannot be written.
int TuneWithPlant(const IdentifiedPlant &plant, const TuneRequest &request, Context &ctx);

} // namespace tornavex::cli
