/*
 * Keeps the newest samples of a run in a ring of raw words and answers range, mean and variance
 * queries from a pyramid of blocks. Consume passes new words to Store, which fills the ring and
 * the extents of the 64-sample blocks; RebuildAbove then carries those extents up the levels.
 * Range and MomentsOf go through Walk, which covers a span with whole blocks and with single
 * samples at the ends. SumsOf computes a block's sums when first needed, about a reference key
 * taken from the first sample.
 */
#include "stream/SampleHistory.h"

#include "stream/BlockExtents.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace tornavex {

namespace {

// Blocks of 64 samples at the bottom, eight of those per block above.
constexpr int FirstShift = 6;
constexpr int FanShift = 3;
// Pages of 2^16 samples and of 2^10 nodes: a page of samples holds exactly the blocks of a
// page of bottom nodes, and a parent's children always share a page.
constexpr int WordPageLog2 = 16;
constexpr int NodePageLog2 = WordPageLog2 - FirstShift;

} // namespace

SampleHistory::SampleHistory(int capacityLog2) : capacityLog2_(capacityLog2) {
    if (capacityLog2 < FirstShift || capacityLog2 > 30)
        throw std::invalid_argument("History capacity out of range");
    words_ = PagedArray<uint32_t>(capacityLog2, WordPageLog2, std::nullopt);
    // The default 2^25 samples give block shifts 6, 9, 12, 15, 18, 21 and 24, so seven levels, the
    // top one with two slots.
    for (int shift = FirstShift; shift <= capacityLog2; shift += FanShift) {
        const int slotsLog2 = capacityLog2 - shift;
        // No sample index reaches this block number, so an untouched slot never passes for
        // computed sums.
        const Level::Sums none{UINT64_MAX, 0, 0};
        levels_.push_back(
            Level{shift,
                  {{slotsLog2, NodePageLog2}, {slotsLog2, NodePageLog2}},
                  {{slotsLog2, NodePageLog2, none}, {slotsLog2, NodePageLog2, none}}});
    }
}

SampleHistory::~SampleHistory() {
    Detach();
}

void SampleHistory::AttachTo(SampleStream &stream) {
    Detach();
    stream_ = &stream;
    Restart(stream.Run());
    // The stream may be in the middle of a run: samples before Next() were never received, so the
    // kept range starts empty there and not at 0.
    end_ = base_ = stream.Next();
    stream.Attach(this);
}

void SampleHistory::Detach() {
    if (stream_ != nullptr)
        stream_->Detach(this);
    stream_ = nullptr;
}

// Sums must go along with the samples: a cached entry is recognised by its block number alone, and
// block 0 of a new run would otherwise get the old run's sums. Run, events and generation stay,
// since Consume also calls this at a gap.
void SampleHistory::Clear() {
    words_.Clear();
    for (Level &level : levels_)
        for (int ch = 0; ch < 2; ++ch) {
            level.nodes[ch].Clear();
            level.sums[ch].Clear();
        }
    base_ = end_ = 0;
    haveReference_ = false;
}

void SampleHistory::Restart(const RunInfo &run) {
    Clear();
    run_ = run;
    // Flipping the top bit makes unsigned order follow signed order: -32768 becomes 0, -1 becomes
    // 0x7FFF, 0 becomes 0x8000 and 32767 becomes 0xFFFF.
    keyFlip_ = run.format == SampleFormat::Signed16x2 ? 0x8000 : 0;
    lastCount_ = 0;
    events_.clear();
    ++generation_;
}

void SampleHistory::TickEnd(uint32_t count) {
    lastCount_ = count;
}

// Fewer samples than the capacity may have arrived since base_. With a capacity of 64 and base_
// 100, an end_ of 150 gives 100 and an end_ of 200 gives 136.
uint64_t SampleHistory::Begin() const {
    return end_ - std::min(end_ - base_, Capacity());
}

size_t SampleHistory::Bytes() const {
    size_t bytes = words_.Bytes();
    for (const Level &level : levels_)
        for (int ch = 0; ch < 2; ++ch)
            bytes += level.nodes[ch].Bytes() + level.sums[ch].Bytes();
    return bytes;
}

uint32_t SampleHistory::Key(int channel, uint32_t word) const {
    if (run_.format == SampleFormat::Unsigned32)
        return channel == 0 ? word : 0;
    return channel == 0 ? HighKey(word, keyFlip_ != 0) : LowKey(word, keyFlip_ != 0);
}

uint32_t SampleHistory::Word(uint64_t index) const {
    return words_[index & (Capacity() - 1)];
}

int64_t SampleHistory::Code(int channel, uint64_t index) const {
    const ChannelCodes codes = Decode(run_.format, Word(index));
    return channel == 0 ? codes.ch1 : codes.ch2;
}

uint32_t *SampleHistory::SlotFor(uint64_t index) {
    return &words_.At(index & (Capacity() - 1));
}

SampleHistory::Node &SampleHistory::NodeAt(size_t level, int channel, uint64_t block) {
    Level &l = levels_[level];
    return l.nodes[channel].At(block & ((Capacity() >> l.shift) - 1));
}

void SampleHistory::Consume(uint64_t first, std::span<const uint32_t> words) {
    if (words.empty())
        return;
    // The first sample becomes the reference. While the signal stays near it, the squares stay
    // small and the variance isn't lost in the difference of two huge numbers.
    if (!haveReference_) {
        reference_[0] = Key(0, words[0]);
        reference_[1] = Key(1, words[0]);
        haveReference_ = true;
    }
    // A gap (the stream never leaves one within a run) starts the history afresh there.
    if (first != end_) {
        const auto reference = std::to_array(reference_);
        Clear();
        std::copy(reference.begin(), reference.end(), reference_);
        // Clear dropped the flag. Were it left down, the next block would pick a new reference
        // while sums cached meanwhile were taken about this one.
        haveReference_ = true;
        base_ = end_ = first;
    }
    // Of a block larger than the history only its newest part can be kept.
    if (words.size() > Capacity()) {
        const size_t skip = words.size() - Capacity();
        first += skip;
        words = words.subspan(skip);
        base_ = end_ = first;
    }
    Store(first, words);
}

void SampleHistory::Store(uint64_t first, std::span<const uint32_t> words) {
    const uint64_t last = first + words.size();
    const uint64_t pageMask = words_.PageSize() - 1;
    // A part-filled block at either end, whole blocks between, in runs that stay within
    // one page of samples (so within one page of nodes too).
    const uint64_t blockSize = uint64_t{1} << FirstShift;
    uint64_t i = first;
    while (i < last) {
        const uint32_t *src = words.data() + (i - first);
        if ((i & (blockSize - 1)) != 0 || last - i < blockSize) {
            const size_t n = static_cast<size_t>(std::min(last - i, (i | (blockSize - 1)) + 1 - i));
            std::memcpy(SlotFor(i), src, n * sizeof(uint32_t));
            FillFirstLevel(i, src, n);
            i += n;
            continue;
        }
        const uint64_t block = i >> FirstShift;
        // Stops at the page end too, since dst and the node pointers run on only within a page:
        // with pages of 65536 samples, i = 65408 leaves 128 samples, two blocks.
        const uint64_t blocks =
            std::min((last - i) >> FirstShift, (pageMask + 1 - (i & pageMask)) >> FirstShift);
        uint32_t *dst = SlotFor(i);
        if (run_.format == SampleFormat::Unsigned32) {
            std::memcpy(dst, src, (blocks << FirstShift) * sizeof(uint32_t));
            for (uint64_t b = 0; b < blocks; ++b)
                FillFirstLevel(i + (b << FirstShift), src + (b << FirstShift), blockSize);
        } else {
            CopyBlockExtents(src, dst, blocks, keyFlip_ != 0, &NodeAt(0, 0, block),
                             &NodeAt(0, 1, block));
        }
        i += blocks << FirstShift;
    }
    end_ = last;
    RebuildAbove(first, last);
}

// The samples must lie in one bottom block. When the first of them opens the block, the extent
// replaces what the slot kept from an older block; later pieces merge into it. A block joined in
// the middle, as after attaching mid-run, merges with whatever the slot held, but Walk uses a node
// only when its block is kept whole.
void SampleHistory::FillFirstLevel(uint64_t first, const uint32_t *words, size_t n) {
    const uint64_t block = first >> FirstShift;
    const bool fresh = (first & ((uint64_t{1} << FirstShift) - 1)) == 0;
    auto put = [&](int channel, const Node &seg) {
        Node &node = NodeAt(0, channel, block);
        node = fresh ? seg : Node{std::min(node.lo, seg.lo), std::max(node.hi, seg.hi)};
    };
    if (run_.format == SampleFormat::Unsigned32) {
        const auto [lo, hi] = std::minmax_element(words, words + n);
        put(0, Node{*lo, *hi});
        return;
    }
    Node n1{0xFFFF, 0}, n2{0xFFFF, 0};
    for (size_t k = 0; k < n; ++k) {
        const uint32_t a = HighKey(words[k], keyFlip_ != 0), b = LowKey(words[k], keyFlip_ != 0);
        n1 = {std::min(n1.lo, a), std::max(n1.hi, a)};
        n2 = {std::min(n2.lo, b), std::max(n2.hi, b)};
    }
    put(0, n1);
    put(1, n2);
}

namespace {

inline Extent Merge(Extent a, Extent b) {
    return {std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
}

// A whole parent's eight children as a tree, not a chain, so the merges overlap.
inline Extent MergeEight(const Extent *c) {
    return Merge(Merge(Merge(c[0], c[1]), Merge(c[2], c[3])),
                 Merge(Merge(c[4], c[5]), Merge(c[6], c[7])));
}

} // namespace

// Needs from < to. Goes bottom up, since each level reads the one below it, and recomputes a
// parent from its children instead of widening it, because the parent's slot may still hold an
// older block.
void SampleHistory::RebuildAbove(uint64_t from, uint64_t to) {
    const int channels = Channels();
    for (size_t level = 1; level < levels_.size(); ++level) {
        const int shift = levels_[level].shift;
        const int childShift = levels_[level - 1].shift;
        const uint64_t firstBlock = from >> shift, lastBlock = (to - 1) >> shift;
        const uint64_t childMask = (Capacity() >> childShift) - 1;
        for (int channel = 0; channel < channels; ++channel) {
            // A parent's children share a page, made when the first of them was written.
            const PagedArray<Node> &children = levels_[level - 1].nodes[channel];
            for (uint64_t block = firstBlock; block <= lastBlock; ++block) {
                const uint64_t firstChild = (block << shift) >> childShift;
                // Children past to may still describe samples a whole capacity older, so a parent
                // in progress merges only those reached. For 512-sample block 1 and to = 700,
                // children 8 to 10 are read.
                const uint64_t lastChild =
                    (std::min((block + 1) << shift, to) - 1) >> childShift; // inclusive
                const Node *c = &children[firstChild & childMask];
                const uint64_t n = lastChild - firstChild + 1;
                Node total = n == (uint64_t{1} << FanShift) ? MergeEight(c) : c[0];
                for (uint64_t k = 1; k < n && n != (uint64_t{1} << FanShift); ++k)
                    total = Merge(total, c[k]);
                NodeAt(level, channel, block) = total;
            }
        }
    }
}

// Clips the span, then calls node and key in index order. From 100 to 1100 it visits 28 samples,
// six blocks of 64, one of 512, one of 64 and 12 samples. The channel must be valid, which the
// callers check. Only whole kept blocks reach node, a rule SumsOf depends on.
template <class OnNode, class OnKey>
void SampleHistory::Walk(int channel, uint64_t from, uint64_t to, OnNode &&node,
                         OnKey &&key) const {
    from = std::max(from, Begin());
    to = std::min(to, end_);
    const uint64_t blockMask = (uint64_t{1} << FirstShift) - 1;
    const int top = static_cast<int>(levels_.size()) - 1;
    const bool whole = run_.format == SampleFormat::Unsigned32;
    const int halfShift = channel == 0 ? 16 : 0;
    uint64_t i = from;
    while (i < to) {
        const uint64_t left = to - i;
        if ((i & blockMask) != 0 || left <= blockMask) {
            // Single samples up to the next bottom block; a page never ends inside one.
            const uint64_t n = std::min(left, blockMask + 1 - (i & blockMask));
            const uint32_t *w = &words_[i & (Capacity() - 1)];
            for (uint64_t k = 0; k < n; ++k)
                key(whole ? w[k] : ((w[k] >> halfShift) & 0xFFFF) ^ keyFlip_);
            i += n;
            continue;
        }
        // The largest block that starts here and ends by to.
        const int align = i == 0 ? 63 : std::countr_zero(i);
        const int fit = std::bit_width(left) - 1;
        // Both limits are at least 6 here. At i = 512 with 588 samples left, alignment and fit are
        // both 9, and (9 - 6) / 3 picks level 1, blocks of 512.
        const int level = std::min((std::min(align, fit) - FirstShift) / FanShift, top);
        const Level &l = levels_[static_cast<size_t>(level)];
        node(static_cast<size_t>(level), i >> l.shift,
             l.nodes[channel][(i >> l.shift) & ((Capacity() >> l.shift) - 1)]);
        i += uint64_t{1} << l.shift;
    }
}

std::optional<SampleHistory::CodeRange> SampleHistory::Range(int channel, uint64_t from,
                                                             uint64_t to) const {
    if (channel < 0 || channel >= Channels())
        return std::nullopt;
    uint32_t lo = UINT32_MAX, hi = 0;
    bool any = false;
    Walk(
        channel, from, to,
        [&](size_t, uint64_t, const Node &n) {
            lo = std::min(lo, n.lo);
            hi = std::max(hi, n.hi);
            any = true;
        },
        [&](uint32_t k) {
            lo = std::min(lo, k);
            hi = std::max(hi, k);
            any = true;
        });
    if (!any)
        return std::nullopt;
    // Keys turn back into codes only after the comparing: subtracting 0x8000 undoes the flip, so
    // key 0x7FFF becomes -1.
    const int64_t shift = keyFlip_ != 0 ? -0x8000 : 0;
    return CodeRange{int64_t{lo} + shift, int64_t{hi} + shift};
}

// The block must be kept whole: its samples then no longer change, so the cached sums hold until
// the slot passes to a block one capacity later. Though const, this writes the cache, so calls
// from several threads need outside locking.
SampleHistory::Level::Sums SampleHistory::SumsOf(size_t level, int channel, uint64_t block) const {
    const Level &l = levels_[level];
    // Pages never move, so the slot stays put while the children are summed.
    Level::Sums &kept = l.sums[channel].At(block & ((Capacity() >> l.shift) - 1));
    if (kept.block == block)
        return kept;
    Level::Sums total{block, 0, 0};
    if (level == 0) {
        const uint64_t first = block << l.shift;
        const int64_t ref = reference_[channel];
        const uint32_t *w = &words_[first & (Capacity() - 1)];
        const uint64_t n = uint64_t{1} << l.shift;
        if (run_.format == SampleFormat::Unsigned32) {
            // The one 32-bit channel squares in double.
            for (uint64_t k = 0; k < n; ++k) {
                const int64_t d = int64_t{Key(channel, w[k])} - ref;
                total.sum += d;
                total.sq += static_cast<double>(d) * static_cast<double>(d);
            }
        } else {
            // Exact in 64 bits for 16-bit codes, and the format and channel chosen once, not
            // for each sample: a live scope sums each new block from its samples.
            const bool flip = keyFlip_ != 0;
            uint64_t sq = 0;
            const auto add = [&](auto key) {
                for (uint64_t k = 0; k < n; ++k) {
                    const int64_t d = int64_t{key(w[k])} - ref;
                    total.sum += d;
                    sq += static_cast<uint64_t>(d * d);
                }
            };
            if (channel == 0)
                add([flip](uint32_t word) { return HighKey(word, flip); });
            else
                add([flip](uint32_t word) { return LowKey(word, flip); });
            // Differences stay below 2^16, so 64 squares stay below 2^38 and the double holds
            // their sum exactly.
            total.sq = static_cast<double>(sq);
        }
    } else {
        const uint64_t childShift = levels_[level - 1].shift;
        const uint64_t firstChild = (block << l.shift) >> childShift;
        for (uint64_t c = 0; c < (uint64_t{1} << FanShift); ++c) {
            const Level::Sums child = SumsOf(level - 1, channel, firstChild + c);
            total.sum += child.sum;
            total.sq += child.sq;
        }
    }
    kept = total;
    return total;
}

// Works on offsets d from the reference: the mean is the reference plus the average d, the
// variance the average of d squared less the square of the average d. Signed codes 10 and 12 about
// reference code 10 give offsets 0 and 2: mean 10 + 1 = 11, variance 4 / 2 - 1 = 1.
SampleHistory::Moments SampleHistory::MomentsOf(int channel, uint64_t from, uint64_t to) const {
    Moments m;
    if (channel < 0 || channel >= Channels())
        return m;
    double sum = 0, sq = 0;
    const int64_t ref = reference_[channel];
    Walk(
        channel, from, to,
        [&](size_t level, uint64_t block, const Node &) {
            const Level::Sums sums = SumsOf(level, channel, block);
            sum += static_cast<double>(sums.sum);
            sq += sums.sq;
        },
        [&](uint32_t k) {
            const double d = static_cast<double>(int64_t{k} - ref);
            sum += d;
            sq += d * d;
        });
    // Walk clipped its own copies, so the same clipping is repeated to count the samples it
    // visited.
    from = std::max(from, Begin());
    to = std::min(to, end_);
    if (to <= from)
        return m;
    m.count = to - from;
    const double n = static_cast<double>(m.count);
    const double meanOffset = sum / n;
    m.mean = static_cast<double>(ref + (keyFlip_ != 0 ? -0x8000 : 0)) + meanOffset;
    // Rounding can leave a tiny negative difference for a flat signal.
    m.variance = std::max(0.0, sq / n - meanOffset * meanOffset);
    return m;
}

} // namespace tornavex
