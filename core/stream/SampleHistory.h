// The newest samples of a run, decoded per channel on demand, with a min/max pyramid kept
// as samples arrive and a sum pyramid filled in when first asked, so that any span's
// extent and moments come from a few stored values.
#pragma once

#include "stream/BlockExtents.h"
#include "stream/PagedArray.h"
#include "stream/SampleStream.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tornavex {

class SampleHistory : public SampleSink {
public:
    // 2^25 samples: 67 s at 500 kHz. Memory is taken as the history fills.
    static constexpr int DefaultCapacityLog2 = 25;
    // capacityLog2 from 6 (tests use small histories) to 30.
    explicit SampleHistory(int capacityLog2 = DefaultCapacityLog2);
    ~SampleHistory() override;
    SampleHistory(const SampleHistory &) = delete;
    SampleHistory &operator=(const SampleHistory &) = delete;

    // Takes the stream's current run and every sample it feeds from now on.
    void AttachTo(SampleStream &stream);
    void Detach();

    void Consume(uint64_t first, std::span<const uint32_t> words) override;
    // A new run: everything kept is dropped and its memory given back.
    void Restart(const RunInfo &run) override;
    void TickEnd(uint32_t count) override;
    void Event(const StreamEvent &event) override { events_.push_back(event); }
    void StreamGone() override { stream_ = nullptr; }

    const RunInfo &Run() const { return run_; }
    int Channels() const { return ChannelCount(run_.format); }
    uint64_t Capacity() const { return uint64_t{1} << capacityLog2_; }
    // The samples kept are the indices [Begin, End); End is the index the next one gets.
    uint64_t Begin() const;
    uint64_t End() const { return end_; }
    uint64_t Size() const { return end_ - Begin(); }
    // Counts every Restart, so a viewer can tell a new run from more of the same one.
    uint64_t Generation() const { return generation_; }
    // The live writes of the run, oldest first (some may lie before Begin).
    const std::vector<StreamEvent> &Events() const { return events_; }
    // What the board reported waiting at the end of the last poll tick.
    uint32_t LastCount() const { return lastCount_; }
    // Memory held for samples and pyramid.
    size_t Bytes() const;

    // One block's extent; keys are codes shifted to be unsigned and ordered.
    using Node = Extent;

    // A kept sample's value in codes; channel 0 or 1.
    int64_t Code(int channel, uint64_t index) const;

    struct CodeRange {
        int64_t min;
        int64_t max;
    };
    // Smallest and largest code over [from, to) clipped to what is kept; nullopt when empty.
    std::optional<CodeRange> Range(int channel, uint64_t from, uint64_t to) const;

    struct Moments {
        uint64_t count = 0;
        double mean = 0;
        double variance = 0; // about the mean, in codes squared
    };
    Moments MomentsOf(int channel, uint64_t from, uint64_t to) const;

    // Calls f(code) for each kept sample of [from, to) in order.
    template <class F> void ForEachCode(int channel, uint64_t from, uint64_t to, F &&f) const;

private:
    struct Level {
        int shift;                 // block size 2^shift
        PagedArray<Node> nodes[2]; // per channel, by block number modulo slots
        // Sums of (key - reference) and their squares, by slot, for the block named.
        struct Sums {
            uint64_t block;
            int64_t sum;
            double sq;
        };
        mutable PagedArray<Sums> sums[2];
    };

    void Clear();
    uint32_t *SlotFor(uint64_t index);
    uint32_t Word(uint64_t index) const;
    uint32_t Key(int channel, uint32_t word) const;
    void Store(uint64_t first, std::span<const uint32_t> words);
    void FillFirstLevel(uint64_t first, const uint32_t *words, size_t n);
    void RebuildAbove(uint64_t from, uint64_t to);
    Node &NodeAt(size_t level, int channel, uint64_t block);
    // A whole kept block's sums, computed from its children or its samples when first
    // asked and then kept until the slot holds another block.
    Level::Sums SumsOf(size_t level, int channel, uint64_t block) const;
    // Visits whole blocks and single samples covering [from, to).
    template <class OnNode, class OnKey>
    void Walk(int channel, uint64_t from, uint64_t to, OnNode &&node, OnKey &&key) const;

    int capacityLog2_;
    PagedArray<uint32_t> words_; // by index modulo capacity
    std::vector<Level> levels_;
    RunInfo run_;
    uint64_t base_ = 0; // the first index this history received
    uint64_t end_ = 0;
    uint64_t generation_ = 0;
    uint32_t lastCount_ = 0;
    uint32_t keyFlip_ = 0;       // turns a signed half into an ordered unsigned key
    uint32_t reference_[2] = {}; // keys the sums are taken about, against cancellation
    bool haveReference_ = false;
    SampleStream *stream_ = nullptr;
    std::vector<StreamEvent> events_;
};

template <class F>
void SampleHistory::ForEachCode(int channel, uint64_t from, uint64_t to, F &&f) const {
    from = std::max(from, Begin());
    to = std::min(to, end_);
    const uint64_t pageSize = words_.PageSize();
    while (from < to) {
        const uint64_t slot = from & (Capacity() - 1);
        const uint32_t *chunk = &words_[slot];
        const uint64_t n = std::min(to - from, pageSize - (slot & (pageSize - 1)));
        // The format's choice made once per page, not per sample.
        if (run_.format == SampleFormat::Unsigned32)
            for (uint64_t k = 0; k < n; ++k)
                f(channel == 0 ? int64_t{chunk[k]} : 0);
        else if (run_.format == SampleFormat::Unsigned16x2)
            for (uint64_t k = 0; k < n; ++k)
                f(int64_t{channel == 0 ? chunk[k] >> 16 : chunk[k] & 0xFFFF});
        else
            for (uint64_t k = 0; k < n; ++k)
                f(int64_t{static_cast<int16_t>(channel == 0 ? chunk[k] >> 16 : chunk[k])});
        from += n;
    }
}

} // namespace tornavex
