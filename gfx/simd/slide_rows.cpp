// The slide transitions' vector row kernels; their portable forms, which the
// tests hold them to, stay beside the transitions in source/slide/.
#include "gfx/simd/slide_rows.h"

#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace gfx::simd {

#if defined(__x86_64__) || defined(__i386__)
// Four pixels' bytes without their alphas, in the low 12 bytes.
__attribute__((target("ssse3"))) inline __m128i DropAlpha(__m128i pixels) {
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    return _mm_shuffle_epi8(pixels, order);
}

// Sixteen pixels (four groups of four, alphas dropped) as three 16-byte
// stores that end exactly at their 48th byte.
__attribute__((target("ssse3"))) inline void Store48(unsigned char* d, __m128i a, __m128i b,
                                                     __m128i c, __m128i e) {
    auto* out = reinterpret_cast<__m128i*>(d);
    _mm_storeu_si128(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
    _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
    _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
}

// Four pixels, each from the source its mask names, alphas dropped.
__attribute__((target("ssse3"))) inline __m128i Pick4(const gfx::Argb* incoming,
                                                      const gfx::Argb* outgoing,
                                                      const uint32_t* choose) {
    const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(choose));
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(incoming));
    const __m128i og = _mm_loadu_si128(reinterpret_cast<const __m128i*>(outgoing));
    return DropAlpha(_mm_or_si128(_mm_and_si128(m, in), _mm_andnot_si128(m, og)));
}

__attribute__((target("ssse3"))) int CopyChosenSsse3(unsigned char* dst, const gfx::Argb* incoming,
                                                     const gfx::Argb* outgoing,
                                                     const uint32_t* choose, int from, int to) {
    int x = from;
    unsigned char* d = dst + 3 * x;
    for (; x + 16 <= to; x += 16, d += 48) {
        Store48(d, Pick4(incoming + x, outgoing + x, choose + x),
                Pick4(incoming + x + 4, outgoing + x + 4, choose + x + 4),
                Pick4(incoming + x + 8, outgoing + x + 8, choose + x + 8),
                Pick4(incoming + x + 12, outgoing + x + 12, choose + x + 12));
    }
    return x;
}

// Sixteen pixels per pass: each group of four loses its alpha bytes in one
// shuffle, and the four 12-byte groups are joined into three 16-byte stores
// that end exactly at the run's 48th byte.
__attribute__((target("ssse3"))) int CopyRunSsse3(unsigned char* dst, const gfx::Argb* src,
                                                  int from, int to) {
    int x = from;
    unsigned char* d = dst + 3 * x;
    for (; x + 16 <= to; x += 16, d += 48) {
        const auto* s = reinterpret_cast<const __m128i*>(src + x);
        Store48(d, DropAlpha(_mm_loadu_si128(s)), DropAlpha(_mm_loadu_si128(s + 1)),
                DropAlpha(_mm_loadu_si128(s + 2)), DropAlpha(_mm_loadu_si128(s + 3)));
    }
    return x;
}

#else
int CopyRunSsse3(unsigned char*, const gfx::Argb*, int from, int) {
    return from;
}
int CopyChosenSsse3(unsigned char*, const gfx::Argb*, const gfx::Argb*, const uint32_t*, int from,
                    int) {
    return from;
}
#endif

#if defined(__x86_64__) || defined(__i386__)
// From 2^-5 on, a single-precision t is a whole multiple of 2^-28 (its last
// bit is worth no less), so t = T / 2^28 with T = th·2^14 + tl, both below
// 2^14 but for t = 1. Then floor(t·d) = (th·d + ((tl·d) >> 14)) >> 14 with
// arithmetic shifts (floors), every term within 32 bits: the very value
// the gradient's MixTable takes from double, in integers.

// One channel of eight pixels: b + floor(t·(a - b)).
template <int Shift>
__attribute__((target("avx2"))) __m256i MixChannel(__m256i a, __m256i b, __m256i th, __m256i tl) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i ac = _mm256_and_si256(_mm256_srli_epi32(a, Shift), low);
    const __m256i bc = _mm256_and_si256(_mm256_srli_epi32(b, Shift), low);
    const __m256i d = _mm256_sub_epi32(ac, bc);
    const __m256i high = _mm256_mullo_epi32(d, th);
    const __m256i rest = _mm256_srai_epi32(_mm256_mullo_epi32(d, tl), 14);
    const __m256i f = _mm256_srai_epi32(_mm256_add_epi32(high, rest), 14);
    return _mm256_slli_epi32(_mm256_add_epi32(bc, f), Shift);
}

// Eight pixels per pass; returns how many it did. Each pass stores 28 bytes
// (two 16-byte stores 12 apart), the last 4 belonging to the next pixel,
// which a later pass or the caller's loop writes: so it stops while at
// least two pixels remain.
__attribute__((target("avx2"))) int MixRowAvx2(unsigned char* out, const gfx::Argb* incoming,
                                               const gfx::Argb* outgoing, int width, float t) {
    const auto whole = static_cast<int32_t>(std::ldexp(static_cast<double>(t), 28));
    const __m256i th = _mm256_set1_epi32(whole >> 14);
    const __m256i tl = _mm256_set1_epi32(whole & 0x3FFF);
    const __m256i dropAlpha =
        _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                         8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int j = 0;
    for (; j + 10 <= width; j += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(incoming + j));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(outgoing + j));
        const __m256i mixed = _mm256_or_si256(
            _mm256_or_si256(MixChannel<0>(a, b, th, tl), MixChannel<8>(a, b, th, tl)),
            MixChannel<16>(a, b, th, tl));
        const __m256i packed = _mm256_shuffle_epi8(mixed, dropAlpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j + 12),
                         _mm256_extracti128_si256(packed, 1));
    }
    return j;
}

#else
int MixRowAvx2(unsigned char*, const gfx::Argb*, const gfx::Argb*, int, float) {
    return 0;
}
#endif

}  // namespace gfx::simd
