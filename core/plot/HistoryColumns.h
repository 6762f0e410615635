// A history channel as a plot series: each column's min/max from the pyramid.
#pragma once

#include "analysis/Measurements.h"
#include "plot/PlotColumns.h"
#include "stream/SampleHistory.h"

#include <cstdint>

namespace tornavex {

// x is the sample index divided by samplesPerX (the rate for seconds, 1 for samples);
// a column covers the samples whose x lies in its interval. The history must outlive
// the source; scale turns codes into the unit shown. Samples from index end on are left
// out, so a paused picture stays as it was while the history grows.
ColumnSource HistoryColumns(const SampleHistory &history, int channel, double samplesPerX,
                            const ChannelScale &scale, uint64_t end = UINT64_MAX);

// The first sample index at or after x, clamped to [0, 2^62].
uint64_t IndexAt(double x, double samplesPerX);

} // namespace tornavex
