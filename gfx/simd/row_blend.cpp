/*
 * Blends two byte rows into a third with fixed-point weights out of 256. BlendRows settles the two
 * end weights by copying, then hands the rows to one vector path, which reports how many leading
 * bytes it finished. The scalar loop takes all three pointers on from that byte, so the paths must
 * round alike or a seam would show where they meet. No state is kept between calls.
 */
#include "gfx/simd/row_blend.h"

#include "gfx/simd/cpu_features.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gfx {

namespace rowblend {

void BlendRowsScalar(uint8_t* out, const uint8_t* top, const uint8_t* bottom, uint32_t weight,
                     size_t bytes) {
    // The weights sum to 256, so the shift by 8 is the division and 128 rounds halves up: top 10,
    // bottom 20, weight 64 gives (1920 + 1280 + 128) >> 8 = 13, from 12.5.
    const uint32_t wt = 256 - weight;
    for (size_t i = 0; i < bytes; ++i) {
        out[i] = uint8_t((top[i] * wt + bottom[i] * weight + 128) >> 8);
    }
}

#if defined(__x86_64__)

// 16-bit lanes hold every term: 255 × 256 + 128 < 65,536, and the weights
// sum to 256, so the sum of both products never passes 255 × 256.
__attribute__((target("avx2"))) size_t BlendRowsAvx2(uint8_t* out, const uint8_t* top,
                                                     const uint8_t* bottom, uint32_t weight,
                                                     size_t bytes) {
    const __m256i wt = _mm256_set1_epi16(static_cast<short>(256 - weight));
    const __m256i wb = _mm256_set1_epi16(static_cast<short>(weight));
    const __m256i half = _mm256_set1_epi16(128);
    const __m256i zero = _mm256_setzero_si256();
    size_t done = 0;
    // Written as a sum because `bytes - 32` would wrap for a row shorter than one vector; such a
    // row returns 0.
    for (; done + 32 <= bytes; done += 32) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top + done));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom + done));
        // Unpack and pack both work per 128-bit lane, so the order comes back.
        const __m256i lo = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(t, zero), wt),
                                 _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), wb)),
                half),
            8);
        const __m256i hi = _mm256_srli_epi16(
            _mm256_add_epi16(
                _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(t, zero), wt),
                                 _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), wb)),
                half),
            8);
        // Both inputs are loaded before this store, which is what lets `out` be `top` or `bottom`
        // itself.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), _mm256_packus_epi16(lo, hi));
    }
    return done;
}

// As the AVX2 path with 16-byte vectors (every x86-64 has SSE2).
size_t BlendRowsSse2(uint8_t* out, const uint8_t* top, const uint8_t* bottom, uint32_t weight,
                     size_t bytes) {
    const __m128i wt = _mm_set1_epi16(static_cast<short>(256 - weight));
    const __m128i wb = _mm_set1_epi16(static_cast<short>(weight));
    const __m128i half = _mm_set1_epi16(128);
    const __m128i zero = _mm_setzero_si128();
    size_t done = 0;
    for (; done + 16 <= bytes; done += 16) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + done));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + done));
        const __m128i lo = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), wt),
                                        _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wb)),
                          half),
            8);
        const __m128i hi = _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), wt),
                                        _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wb)),
                          half),
            8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), _mm_packus_epi16(lo, hi));
    }
    return done;
}

#else

// Reporting 0 bytes done leaves the entire row to the scalar loop.
size_t BlendRowsAvx2(uint8_t*, const uint8_t*, const uint8_t*, uint32_t, size_t) {
    return 0;
}
size_t BlendRowsSse2(uint8_t*, const uint8_t*, const uint8_t*, uint32_t, size_t) {
    return 0;
}

#endif

}  // namespace rowblend

void BlendRows(uint8_t* out, const uint8_t* top, const uint8_t* bottom, uint32_t weight,
               size_t bytes) {
    if (weight == 0) {
        // In place the row already holds the result, and memcpy must not be given overlapping
        // ranges.
        if (out != top) {
            std::memcpy(out, top, bytes);
        }
        return;
    }
    // Weights above 256 count as 256; further down, 256 − weight would wrap.
    if (weight >= 256) {
        if (out != bottom) {
            std::memcpy(out, bottom, bytes);
        }
        return;
    }
    const size_t done = HasAvx2() ? rowblend::BlendRowsAvx2(out, top, bottom, weight, bytes)
                                  : rowblend::BlendRowsSse2(out, top, bottom, weight, bytes);
    // Finishes the tail, at most 31 bytes after AVX2 or 15 after SSE2: of 60 bytes, AVX2 does 32
    // and leaves 28.
    rowblend::BlendRowsScalar(out + done, top + done, bottom + done, weight, bytes - done);
}

}  // namespace gfx
