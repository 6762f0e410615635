/*
 * Summarises fixed codes into per-block extremes once, then answers column queries from those
 * blocks plus single codes at the ragged ends. TraceColumns converts edges to sample indices with
 * IndexAt, the same mapping the live channels use, so both line up on one axis. The source shares
 * ownership of the trace, which therefore lives as long as the source does.
 */
#include "plot/TraceColumns.h"

#include "plot/HistoryColumns.h"

#include <algorithm>
#include <limits>

namespace tornavex {

CodeTrace::CodeTrace(std::vector<int32_t> codes, uint64_t offset)
    : codes_(std::move(codes)), offset_(offset) {
    // The last block may be shorter than Block; its extremes cover just the codes present.
    for (size_t at = 0; at < codes_.size(); at += Block) {
        const auto first = codes_.begin() + static_cast<std::ptrdiff_t>(at);
        const auto last =
            codes_.begin() + static_cast<std::ptrdiff_t>(std::min(at + Block, codes_.size()));
        const auto [lo, hi] = std::minmax_element(first, last);
        blockMin_.push_back(*lo);
        blockMax_.push_back(*hi);
    }
}

bool CodeTrace::Range(uint64_t from, uint64_t to, int32_t &min, int32_t &max) const {
    from = std::max(from, Begin());
    to = std::min(to, End());
    if (from >= to)
        return false;
    // Clipping came first, so subtracting the offset cannot wrap below zero.
    size_t a = from - offset_;
    const size_t b = to - offset_;
    min = std::numeric_limits<int32_t>::max();
    max = std::numeric_limits<int32_t>::min();
    auto take = [&](int32_t lo, int32_t hi) {
        min = std::min(min, lo);
        max = std::max(max, hi);
    };
    // Single codes lead up to a block boundary, whole blocks follow, then single codes finish.
    // With offset 0, samples 100 to 999 take codes 100 to 255, blocks 1 and 2, then codes 768 to
    // 999.
    for (; a < b && a % Block != 0; ++a)
        take(codes_[a], codes_[a]);
    for (; a + Block <= b; a += Block)
        take(blockMin_[a / Block], blockMax_[a / Block]);
    for (; a < b; ++a)
        take(codes_[a], codes_[a]);
    return true;
}

ColumnSource TraceColumns(std::shared_ptr<const CodeTrace> trace, double samplesPerX,
                          const ChannelScale &scale) {
    return [trace = std::move(trace), samplesPerX, scale](std::span<const double> edges,
                                                          std::span<ColumnExtent> extents) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        if (edges.empty())
            return;
        uint64_t from = IndexAt(edges[0], samplesPerX);
        for (size_t i = 0; i < extents.size() && i + 1 < edges.size(); ++i) {
            const uint64_t to = IndexAt(edges[i + 1], samplesPerX);
            extents[i] = {nan, nan};
            int32_t lo = 0, hi = 0;
            if (to > from && trace->Range(from, to, lo, hi)) {
                const double a = scale(lo), b = scale(hi);
                // Code does no bounds check, so the ends are clipped to the trace. Range returning
                // true proves the overlap is not empty, which keeps last at or after first.
                const uint64_t first = std::max(from, trace->Begin());
                const uint64_t last = std::min(to, trace->End()) - 1;
                extents[i] = {std::min(a, b), std::max(a, b), scale(trace->Code(first)),
                              scale(trace->Code(last))};
            }
            from = std::max(from, to);
        }
    };
}

} // namespace tornavex
