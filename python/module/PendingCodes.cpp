#include "PendingCodes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include <emmintrin.h>

namespace tornavex::python {

CodeBuffer::CodeBuffer(CodeBuffer &&other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

CodeBuffer &CodeBuffer::operator=(CodeBuffer &&other) noexcept {
    if (this != &other) {
        std::free(data_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void CodeBuffer::Reserve(uint64_t n) {
    if (n <= capacity_)
        return;
    // realloc moves large blocks by remapping pages, not by copying them.
    void *grown = std::realloc(data_, n * 2 * sizeof(int32_t));
    if (grown == nullptr)
        throw std::bad_alloc();
    data_ = static_cast<int32_t *>(grown);
    capacity_ = n;
}

int32_t *CodeBuffer::Release() {
    size_ = capacity_ = 0;
    return std::exchange(data_, nullptr);
}

namespace {

// The two's-complement halves of each word, both sign-extended, written past the cache: the
// array is read later, if at all, and a plain store would first read every line it fills.
void DecodeSigned(std::span<const uint32_t> words, int32_t *out) {
    size_t i = 0;
    for (; i < words.size() && (reinterpret_cast<uintptr_t>(out + 2 * i) & 15) != 0; ++i) {
        out[2 * i] = static_cast<int16_t>(words[i] >> 16);
        out[2 * i + 1] = static_cast<int16_t>(words[i] & 0xFFFF);
    }
    for (; i + 4 <= words.size(); i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i *>(words.data() + i));
        const __m128i high = _mm_srai_epi32(w, 16);
        const __m128i low = _mm_srai_epi32(_mm_slli_epi32(w, 16), 16);
        _mm_stream_si128(reinterpret_cast<__m128i *>(out + 2 * i), _mm_unpacklo_epi32(high, low));
        _mm_stream_si128(reinterpret_cast<__m128i *>(out + 2 * i + 4),
                         _mm_unpackhi_epi32(high, low));
    }
    for (; i < words.size(); ++i) {
        out[2 * i] = static_cast<int16_t>(words[i] >> 16);
        out[2 * i + 1] = static_cast<int16_t>(words[i] & 0xFFFF);
    }
    _mm_sfence();
}

} // namespace

void DecodeCodes(SampleFormat format, std::span<const uint32_t> words, int32_t *out) {
    // One loop per format, so that each vectorises.
    switch (format) {
    case SampleFormat::Signed16x2:
        DecodeSigned(words, out);
        return;
    case SampleFormat::Unsigned16x2:
        for (size_t i = 0; i < words.size(); ++i) {
            out[2 * i] = static_cast<int32_t>(words[i] >> 16);
            out[2 * i + 1] = static_cast<int32_t>(words[i] & 0xFFFF);
        }
        return;
    case SampleFormat::Unsigned32:
        break;
    }
    // A whole 32-bit word does not fit an int32 code; the module reads two channels only.
    for (size_t i = 0; i < words.size(); ++i) {
        out[2 * i] = static_cast<int32_t>(words[i]);
        out[2 * i + 1] = 0;
    }
}

CodeBuffer PendingCodes::Take(uint64_t n) {
    if (n == 0)
        return {};
    CodeBuffer taken = std::move(codes_);
    const uint64_t all = taken.Size();
    first_ += std::min(n, all);
    dropped_ = 0;
    if (n >= all)
        return taken;
    // The rest waits in a buffer of its own: at most a tick's worth, copied once more.
    const uint64_t rest = all - n;
    codes_.Reserve(rest);
    std::memcpy(codes_.End(), taken.Data() + 2 * n, rest * 2 * sizeof(int32_t));
    codes_.Grow(rest);
    CodeBuffer head;
    head = std::move(taken);
    // Only the first n samples of the old buffer count; its memory goes whole.
    head.Shrink(n);
    return head;
}

void PendingCodes::Consume(uint64_t first, std::span<const uint32_t> words) {
    uint64_t room = limit_ > codes_.Size() ? limit_ - codes_.Size() : 0;
    // Once samples are dropped, none are kept until a read takes what waits: what waits
    // stays one unbroken stretch of the run.
    if (dropped_ > 0)
        room = 0;
    const uint64_t kept = std::min<uint64_t>(room, words.size());
    if (kept < words.size()) {
        if (dropped_ == 0)
            droppedFrom_ = first + kept;
        dropped_ += words.size() - kept;
    }
    if (kept == 0)
        return;
    if (codes_.Size() + kept > codes_.Capacity())
        codes_.Reserve(std::min(limit_, std::max(codes_.Size() + kept, 2 * codes_.Capacity())));
    DecodeCodes(format_, words.first(kept), codes_.End());
    codes_.Grow(kept);
}

void PendingCodes::Restart(const RunInfo &run) {
    codes_ = CodeBuffer();
    format_ = run.format;
    first_ = 0;
    dropped_ = 0;
}

} // namespace tornavex::python
