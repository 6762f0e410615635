/*
 * Copies words in whole blocks and finds the lowest and highest key of each 16-bit half per block.
 * CopyBlockExtents takes the AVX2 route when it is compiled in and the processor has it, else the
 * portable one. Both must give the same keys, so a change to HighKey or LowKey has to be matched
 * in the vector code.
 */
#include "stream/BlockExtents.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define TORNAVEX_AVX2_EXTENTS 1
#endif

namespace tornavex {

namespace {

constexpr size_t BlockWords = size_t{1} << ExtentBlockShift;

void PortableExtents(const uint32_t *src, uint32_t *dst, size_t blocks, bool signedHalves,
                     Extent *high, Extent *low) {
    std::memcpy(dst, src, blocks * BlockWords * sizeof(uint32_t));
    for (size_t b = 0; b < blocks; ++b) {
        const uint32_t *w = src + b * BlockWords;
        uint32_t lo1 = 0xFFFF, hi1 = 0, lo2 = 0xFFFF, hi2 = 0;
        for (size_t k = 0; k < BlockWords; ++k) {
            // With signed halves, 0xFFFF0001 gives keys 0x7FFF for -1 and 0x8001 for 1, so
            // unsigned comparison orders them rightly.
            const uint32_t k1 = HighKey(w[k], signedHalves), k2 = LowKey(w[k], signedHalves);
            lo1 = std::min(lo1, k1);
            hi1 = std::max(hi1, k1);
            lo2 = std::min(lo2, k2);
            hi2 = std::max(hi2, k2);
        }
        high[b] = {lo1, hi1};
        low[b] = {lo2, hi2};
    }
}

#ifdef TORNAVEX_AVX2_EXTENTS

// Both halves at once as 16-bit lanes, ordered signed: an unsigned half is biased by
// 0x8000 first. Streaming stores skip reading the ring's old lines into the cache.
template <bool Streaming>
__attribute__((target("avx2"))) void Avx2Extents(const uint32_t *src, uint32_t *dst, size_t blocks,
                                                 bool signedHalves, Extent *high, Extent *low) {
    // Signed halves need no bias here. The flip by 0x80008000 at the end turns signed lanes into
    // keys and undoes the bias of unsigned ones.
    const __m256i bias = _mm256_set1_epi16(signedHalves ? 0 : static_cast<short>(0x8000));
    for (size_t b = 0; b < blocks; ++b) {
        const auto *in = reinterpret_cast<const __m256i *>(src + b * BlockWords);
        auto *out = reinterpret_cast<__m256i *>(dst + b * BlockWords);
        __m256i lo = _mm256_set1_epi16(0x7FFF), hi = _mm256_set1_epi16(-0x8000);
        for (size_t k = 0; k < BlockWords / 8; ++k) {
            const __m256i v = _mm256_loadu_si256(in + k);
            if constexpr (Streaming)
                _mm256_stream_si256(out + k, v);
            else
                _mm256_storeu_si256(out + k, v);
            const __m256i key = _mm256_xor_si256(v, bias);
            lo = _mm256_min_epi16(lo, key);
            hi = _mm256_max_epi16(hi, key);
        }
        // Eight words fold to four, then two, then one. The shuffles move whole 32-bit words, so
        // high and low halves never mix.
        __m128i l = _mm_min_epi16(_mm256_castsi256_si128(lo), _mm256_extracti128_si256(lo, 1));
        __m128i h = _mm_max_epi16(_mm256_castsi256_si128(hi), _mm256_extracti128_si256(hi, 1));
        l = _mm_min_epi16(l, _mm_shuffle_epi32(l, 0x4E));
        h = _mm_max_epi16(h, _mm_shuffle_epi32(h, 0x4E));
        l = _mm_min_epi16(l, _mm_shuffle_epi32(l, 0xB1));
        h = _mm_max_epi16(h, _mm_shuffle_epi32(h, 0xB1));
        // Back from signed lanes to keys.
        const uint32_t mins = static_cast<uint32_t>(_mm_cvtsi128_si32(l)) ^ 0x80008000u;
        const uint32_t maxs = static_cast<uint32_t>(_mm_cvtsi128_si32(h)) ^ 0x80008000u;
        high[b] = {mins >> 16, maxs >> 16};
        low[b] = {mins & 0xFFFF, maxs & 0xFFFF};
    }
    // Streaming stores are weakly ordered; the fence puts them before any later store, such as one
    // that tells another thread the words are there.
    if constexpr (Streaming)
        _mm_sfence();
}

// Must be asked before Avx2Extents is called, as its instructions fault on a processor without
// AVX2. The answer is kept after the first call.
bool HaveAvx2() {
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}

#endif

} // namespace

void CopyBlockExtents(const uint32_t *src, uint32_t *dst, size_t blocks, bool signedHalves,
                      Extent *high, Extent *low, ExtentPath path) {
#ifdef TORNAVEX_AVX2_EXTENTS
    if (path == ExtentPath::Best && HaveAvx2()) {
        // A streaming store faults on an address that is not 32-byte aligned, so other
        // destinations get ordinary stores. src may have either alignment.
        if (reinterpret_cast<uintptr_t>(dst) % 32 == 0)
            Avx2Extents<true>(src, dst, blocks, signedHalves, high, low);
        else
            Avx2Extents<false>(src, dst, blocks, signedHalves, high, low);
        return;
    }
#endif
    PortableExtents(src, dst, blocks, signedHalves, high, low);
}

} // namespace tornavex
