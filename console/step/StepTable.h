// The step window's edge table and plot, as its units share them: the table's columns and
// the plot's series after the kept edges.
#pragma once

#include "steps/EdgeSummary.h"

#include <iterator>

namespace tornavex::steptable {

const char *const Columns[] = {"Edge",
                               "Direction",
                               "From",
                               "To",
                               "Delay",
                               "Rise (s)",
                               "Overshoot (%)",
                               "Settling (s)",
                               "Final",
                               "Predicted\nrise (s)",
                               "Predicted\novershoot (%)",
                               "Predicted\nsettling (s)"};
constexpr int ColumnCount = int(std::size(Columns));
// The series after the kept edges' curves.
constexpr int MeanSeries = OverlayKeptCurves;
constexpr int PredictedSeries = OverlayKeptCurves + 1;

} // namespace tornavex::steptable
