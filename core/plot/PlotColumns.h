// How a plotted series hands its data to a plot: one min/max pair per pixel column.
#pragma once

#include <functional>
#include <limits>
#include <span>
#include <vector>

namespace tornavex {

// What a series takes on over one column's x interval; both NaN when it has no point there.
struct ColumnExtent {
    double min;
    double max;
    // The column's first and last point, which the trace joins to its neighbours' as a scope
    // draws it; NaN when a source gives only the extent, whose neighbours are then joined
    // where they don't overlap.
    double first = std::numeric_limits<double>::quiet_NaN();
    double last = std::numeric_limits<double>::quiet_NaN();
};

// Fills extents[i] for the x interval [edges[i], edges[i + 1]); edges.size() is
// extents.size() + 1, edges ascending.
using ColumnSource =
    std::function<void(std::span<const double> edges, std::span<ColumnExtent> extents)>;

// A curve through computed points (x ascending, same length as y), joined by straight
// lines: each column covers the points inside it and the line's values at its edges, so a
// few points over a wide plot still draw as one unbroken line. Non-finite points break it.
ColumnSource CurveColumns(std::vector<double> x, std::vector<double> y);

} // namespace tornavex
