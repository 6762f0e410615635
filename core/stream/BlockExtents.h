// The hot path of feeding the scope's history: a poll's words copied into the history's
// ring while each 64-sample block's extent of both 16-bit halves is taken.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tornavex {

struct Extent {
    uint32_t lo;
    uint32_t hi;
};

constexpr int ExtentBlockShift = 6;

// Extents are keys: a signed half is offset by 0x8000 so that keys order as its values do.
inline uint32_t HighKey(uint32_t word, bool signedHalves) {
    return (word >> 16) ^ (signedHalves ? 0x8000u : 0u);
}
inline uint32_t LowKey(uint32_t word, bool signedHalves) {
    return (word & 0xFFFF) ^ (signedHalves ? 0x8000u : 0u);
}

enum class ExtentPath { Best, Portable };

// Copies blocks × 64 words from src to dst and puts each block's extents into high[b] and
// low[b]. With dst 32-byte aligned the copy bypasses the cache where the machine can, as
// the ring is written once and seldom read soon after. Portable is for tests to compare.
void CopyBlockExtents(const uint32_t *src, uint32_t *dst, size_t blocks, bool signedHalves,
                      Extent *high, Extent *low, ExtentPath path = ExtentPath::Best);

} // namespace tornavex
