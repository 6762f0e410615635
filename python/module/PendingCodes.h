// The samples polled that no read() has taken yet, decoded once into the memory a numpy
// array then owns: (n, 2) int32 codes, row by row. Nothing else copies a sample on the way
// from the board to the array, so the only cost over the poll itself is that one store.
#pragma once

#include "stream/SampleStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace tornavex::python {

// malloc'ed (n, 2) int32 codes; Release() hands the memory to whoever frees it.
class CodeBuffer {
public:
    CodeBuffer() = default;
    ~CodeBuffer() { std::free(data_); }
    CodeBuffer(CodeBuffer &&other) noexcept;
    CodeBuffer &operator=(CodeBuffer &&other) noexcept;
    CodeBuffer(const CodeBuffer &) = delete;
    CodeBuffer &operator=(const CodeBuffer &) = delete;

    uint64_t Size() const { return size_; } // samples, two codes each
    uint64_t Capacity() const { return capacity_; }
    const int32_t *Data() const { return data_; }
    // Room for at least n samples in all; throws std::bad_alloc.
    void Reserve(uint64_t n);
    // Where the next n samples go; they count once written, by Grow(n).
    int32_t *End() { return data_ + 2 * size_; }
    void Grow(uint64_t n) { size_ += n; }
    // Counts only the first n samples; the memory stays.
    void Shrink(uint64_t n) { size_ = std::min(size_, n); }
    // The memory for std::free, or null when empty; the buffer is empty after.
    int32_t *Release();

private:
    int32_t *data_ = nullptr;
    uint64_t size_ = 0, capacity_ = 0;
};

// Decodes one block of words into out: channel 1 then channel 2 of each.
void DecodeCodes(SampleFormat format, std::span<const uint32_t> words, int32_t *out);

class PendingCodes : public SampleSink {
public:
    // At most limit samples wait; the rest of a run is counted as dropped until read.
    explicit PendingCodes(uint64_t limit) : limit_(limit) {}

    uint64_t Size() const { return codes_.Size(); }
    // The stream index of the first sample waiting.
    uint64_t First() const { return first_; }
    // Samples polled but not kept since the last take, and the index of the first of them.
    uint64_t Dropped() const { return dropped_; }
    uint64_t DroppedFrom() const { return droppedFrom_; }
    // Room for n waiting samples, so that a read whose size is known is written in place.
    void Reserve(uint64_t n) { codes_.Reserve(std::min(n, limit_)); }
    // The first n samples waiting (all of them when n is larger), as a buffer of their own;
    // the rest go on waiting. Forgets what was dropped.
    CodeBuffer Take(uint64_t n);

    void Consume(uint64_t first, std::span<const uint32_t> words) override;
    void Restart(const RunInfo &run) override;

private:
    const uint64_t limit_;
    SampleFormat format_ = SampleFormat::Signed16x2;
    CodeBuffer codes_;
    uint64_t first_ = 0;
    uint64_t dropped_ = 0, droppedFrom_ = 0;
};

} // namespace tornavex::python
