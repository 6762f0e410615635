/*
 * Turns column edges into sample index ranges and asks the history for each range's extremes and
 * end samples. IndexAt does the conversion for both edges of a column, so neighbouring columns
 * meet at the same index. The returned source holds a reference to the history but its own copy of
 * the scale, and reads the history anew on each call.
 */
#include "plot/HistoryColumns.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tornavex {

uint64_t IndexAt(double x, double samplesPerX) {
    const double index = std::ceil(x * samplesPerX);
    constexpr double Top = 4611686018427387904.0; // 2^62
    // The negated test also sends NaN to 0, which must not reach the integer cast.
    if (!(index > 0))
        return 0;
    return index >= Top ? uint64_t{1} << 62 : static_cast<uint64_t>(index);
}

ColumnSource HistoryColumns(const SampleHistory &history, int channel, double samplesPerX,
                            const ChannelScale &scale, uint64_t end) {
    return [&history, channel, samplesPerX, scale, end](std::span<const double> edges,
                                                        std::span<ColumnExtent> extents) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        if (edges.empty())
            return;
        uint64_t from = std::min(IndexAt(edges[0], samplesPerX), end);
        for (size_t i = 0; i < extents.size() && i + 1 < edges.size(); ++i) {
            const uint64_t to = std::min(IndexAt(edges[i + 1], samplesPerX), end);
            // A column narrower than the sample spacing may hold no sample and then stays NaN.
            extents[i] = {nan, nan};
            if (to > from)
                if (const auto range = history.Range(channel, from, to)) {
                    const double a = scale(static_cast<double>(range->min));
                    const double b = scale(static_cast<double>(range->max));
                    // Range clipped to what is kept, so both ends are kept samples too.
                    const uint64_t lo = std::max(from, history.Begin());
                    const uint64_t hi = std::min(to, history.End()) - 1;
                    // A scale with a negative factor swaps the extremes, so they are ordered again
                    // after scaling.
                    extents[i] = {std::min(a, b), std::max(a, b),
                                  scale(static_cast<double>(history.Code(channel, lo))),
                                  scale(static_cast<double>(history.Code(channel, hi)))};
                }
            // Starting where the last column ended counts each sample once; the maximum keeps from
            // from moving backwards.
            from = std::max(from, to);
        }
    };
}

} // namespace tornavex
