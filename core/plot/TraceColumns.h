// A fixed run of codes drawn against a stream's samples, e.g. a reference recording beside
// the live channels: codes[i] lies at sample offset + i.
#pragma once

#include "analysis/Measurements.h"
#include "plot/PlotColumns.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace tornavex {

class CodeTrace {
public:
    CodeTrace(std::vector<int32_t> codes, uint64_t offset);

    uint64_t Begin() const { return offset_; }
    uint64_t End() const { return offset_ + codes_.size(); }
    // Min and max over samples [from, to) clipped to the trace; false when none lie there.
    bool Range(uint64_t from, uint64_t to, int32_t &min, int32_t &max) const;
    int32_t Code(uint64_t index) const { return codes_[index - offset_]; }

private:
    std::vector<int32_t> codes_;
    uint64_t offset_;
    // Min and max per block of Block samples, so a wide column costs its blocks, not its
    // samples.
    static constexpr size_t Block = 256;
    std::vector<int32_t> blockMin_, blockMax_;
};

// As HistoryColumns, for a trace that stays fixed.
ColumnSource TraceColumns(std::shared_ptr<const CodeTrace> trace, double samplesPerX,
                          const ChannelScale &scale);

} // namespace tornavex
