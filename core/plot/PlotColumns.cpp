/*
 * Holds a computed curve and reduces it to one extent per column on request. Each column merges
 * the interpolated values at its two edges with the points between them, so neighbouring columns
 * share the value at their common edge. NaN stands for "nothing here" throughout, and Widen lets
 * such values drop out.
 */
#include "plot/PlotColumns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace tornavex {

namespace {

struct Curve {
    std::vector<double> x, y;

    // The line's value at v, or NaN outside the points or across a broken segment.
    double At(double v) const {
        // The search below finds nothing beyond the last point, so that point is answered here.
        if (!x.empty() && v == x.back())
            return y.back();
        const auto it = std::upper_bound(x.begin(), x.end(), v);
        if (it == x.begin() || it == x.end())
            return std::numeric_limits<double>::quiet_NaN();
        const size_t i = static_cast<size_t>(it - x.begin());
        const double x0 = x[i - 1], x1 = x[i], y0 = y[i - 1], y1 = y[i];
        if (!(x1 > x0))
            return y0;
        // A NaN in either y carries through, which leaves the whole segment blank. Otherwise,
        // points (0, 10) and (4, 30) give 15 at v = 1.
        return y0 + (y1 - y0) * ((v - x0) / (x1 - x0));
    }
};

void Widen(ColumnExtent &e, double v) {
    if (!std::isfinite(v))
        return;
    // A NaN minimum marks an extent that is still empty; the first finite value sets both ends.
    if (std::isnan(e.min)) {
        e = {v, v};
        return;
    }
    e.min = std::min(e.min, v);
    e.max = std::max(e.max, v);
}

} // namespace

ColumnSource CurveColumns(std::vector<double> x, std::vector<double> y) {
    // Copies of the returned function share this one curve instead of duplicating its points.
    auto curve = std::make_shared<Curve>();
    const size_t n = std::min(x.size(), y.size());
    x.resize(n);
    y.resize(n);
    // Points with a non-finite x can't be placed; they are dropped.
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite(x[i])) {
            curve->x.push_back(x[i]);
            curve->y.push_back(y[i]);
        }
    return [curve](std::span<const double> edges, std::span<ColumnExtent> extents) {
        const Curve &c = *curve;
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (size_t i = 0; i < extents.size() && i + 1 < edges.size(); ++i) {
            ColumnExtent e{nan, nan};
            Widen(e, c.At(edges[i]));
            Widen(e, c.At(edges[i + 1]));
            auto k = std::lower_bound(c.x.begin(), c.x.end(), edges[i]);
            for (; k != c.x.end() && *k < edges[i + 1]; ++k)
                Widen(e, c.y[static_cast<size_t>(k - c.x.begin())]);
            extents[i] = e;
        }
    };
}

} // namespace tornavex
