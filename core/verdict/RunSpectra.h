// A bench run's spectra (analysis/ChannelSpectra from the limits' start on, Hann windows),
// kept only when a limit asks for a band's RMS or its largest spur: their segment, and
// whether any limit asks.
#pragma once

#include "verdict/LimitsFile.h"

#include <optional>

namespace tornavex {

// The segment a run's spectra use: as long as gives about eight averages over the samples
// the run will measure, from 256 to 65536; none below 256 samples.
std::optional<int> RunSpectrumSegment(double measuredSamples);

// Whether any of the limits is spectral.
bool WantsSpectra(const LimitsFile &limits);

} // namespace tornavex
