#include "gfx/simd/color_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gfx/simd/cpu_features.h"
#include "platform/bitmap_info.h"

namespace {

// Any factor at or above 256 sends every non-zero byte to 255 and any factor
// at or below 0 sends every byte to 0, so clamping the factor into [0, 256]
// changes no result and keeps the conversion to float defined for settings
// such as "1e400".
float FactorToFloat(double scale) {
    if (!(scale > 0.0)) {
        return 0.0f;
    }
    return static_cast<float>(std::min(scale, 256.0));
}

}  // namespace

uint8_t ScaleColorByte(uint8_t value, float scale) {
    float v = static_cast<float>(value) * scale;
    if (!(v >= 0.0f)) {
        return 0;
    }
    if (v > 255.0f) {
        v = 255.0f;
    }
    return static_cast<uint8_t>(v);
}

namespace {

// The byte that fixed-point factor `fixed` after a shift of `shift` gives.
int FixedByte(int value, int shift, uint32_t fixed) {
    return std::min<uint32_t>(255, ((static_cast<uint32_t>(value) << shift) * fixed) >> 16);
}

// A fixed-point factor for `scale` that gives every byte of `map`, if one of
// the few next to scale × 2^(16 − shift) does.
bool FindFixedFactor(float scale, int shift, const std::array<uint8_t, 256>& map, uint16_t& fixed) {
    const double base = std::floor(static_cast<double>(scale) * std::ldexp(1.0, 16 - shift));
    for (double candidate = base - 2; candidate <= base + 3; ++candidate) {
        if (candidate < 0 || candidate > 65535) {
            continue;
        }
        const auto m = static_cast<uint32_t>(candidate);
        bool all = true;
        for (int value = 0; value < 256 && all; ++value) {
            all = FixedByte(value, shift, m) == map[static_cast<size_t>(value)];
        }
        if (all) {
            fixed = static_cast<uint16_t>(m);
            return true;
        }
    }
    return false;
}

}  // namespace

ColorScaleTable::ColorScaleTable(double s0, double s1, double s2)
    : aScale{FactorToFloat(s0), FactorToFloat(s1), FactorToFloat(s2)} {
    for (int k = 0; k < 3; ++k) {
        for (int value = 0; value < 256; ++value) {
            aMap[k][value] = ScaleColorByte(static_cast<uint8_t>(value), aScale[k]);
        }
    }
    // The smallest shift keeps the most precision; a factor of 2^shift or
    // more needs a bigger one (all of them saturate from 1 up at shift 8).
    // A factor whose single-precision products round onto whole numbers
    // that no 16-bit factor reaches (1.04 is one) leaves the table on the
    // single-precision path.
    bFixed = true;
    for (int k = 0; k < 3 && bFixed; ++k) {
        bool found = false;
        for (int shift = 0; shift <= 8 && !found; ++shift) {
            found = FindFixedFactor(aScale[k], shift, aMap[k], aFixed[k]);
            aShift[k] = shift;
        }
        bFixed = found;
    }
    for (int first = 0; first < 3; ++first) {
        for (int i = 0; i < 16; ++i) {
            const int colour = (first + i) % 3;
            aShiftLanes[first][i] = static_cast<uint16_t>(1u << aShift[colour]);
            aFixedLanes[first][i] = aFixed[colour];
        }
    }
}

namespace {

// The frame bytes through the tables, one by one; `bytes` starts at a pixel.
void ScaleBytesByTable(uint8_t* p, size_t bytes, const ColorScaleTable& table) {
    const uint8_t* map0 = table.aMap[0].data();
    const uint8_t* map1 = table.aMap[1].data();
    const uint8_t* map2 = table.aMap[2].data();
    uint8_t* const end = p + bytes;
    for (; p + 3 <= end; p += 3) {
        p[0] = map0[p[0]];
        p[1] = map1[p[1]];
        p[2] = map2[p[2]];
    }
}

}  // namespace

#if defined(__x86_64__)
namespace colorscale {

// Eight bytes at `at` scaled by `factors`, as 32-bit integers.
__attribute__((target("avx2"))) inline __m256i Scale8Avx2(const uint8_t* at, __m256 factors,
                                                          __m256 max) {
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eight));
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(v, factors), max));
}

// 32 bytes at `at` whose 8-byte groups start at colours a, b, c and d.
__attribute__((target("avx2"))) inline __m256i Scale32Avx2(const uint8_t* at, __m256 a, __m256 b,
                                                           __m256 c, __m256 d, __m256 max) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // The packs work per 128-bit lane; the permutation restores the byte order.
    const __m256i words = _mm256_packus_epi16(
        _mm256_packs_epi32(Scale8Avx2(at, a, max), Scale8Avx2(at + 8, b, max)),
        _mm256_packs_epi32(Scale8Avx2(at + 16, c, max), Scale8Avx2(at + 24, d, max)));
    return _mm256_permutevar8x32_epi32(words, order);
}

// The same arithmetic on 32 bytes at a time: a packed single-precision
// multiply rounds exactly as the scalar one, min(v, 255) is the clamp (no
// product is below 0 once factors are clamped) and cvtt truncates, so the
// bytes equal the tables' for every input. `bytes` starts at a pixel; returns
// how many bytes were done (a multiple of 96, so each step starts at a pixel).
__attribute__((target("avx2"))) size_t ScaleBytesAvx2(uint8_t* p, size_t bytes,
                                                      const ColorScaleTable& table) {
    // fK: the factors of eight bytes whose first is colour K.
    const float* s = table.aScale;
    const __m256 f0 = _mm256_setr_ps(s[0], s[1], s[2], s[0], s[1], s[2], s[0], s[1]);
    const __m256 f1 = _mm256_setr_ps(s[1], s[2], s[0], s[1], s[2], s[0], s[1], s[2]);
    const __m256 f2 = _mm256_setr_ps(s[2], s[0], s[1], s[2], s[0], s[1], s[2], s[0]);
    const __m256 max = _mm256_set1_ps(255.0f);
    size_t done = 0;
    for (; done + 96 <= bytes; done += 96) {
        uint8_t* const step = p + done;
        const __m256i out0 = Scale32Avx2(step, f0, f2, f1, f0, max);
        const __m256i out1 = Scale32Avx2(step + 32, f2, f1, f0, f2, max);
        const __m256i out2 = Scale32Avx2(step + 64, f1, f0, f2, f1, max);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step), out0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step + 32), out1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step + 64), out2);
    }
    return done;
}

// Sixteen bytes at `at` through the fixed-point factors `fixed` after the
// multiplies by powers of two `shifts`, as 16-bit values. Without `kShift`
// every shift is 0; without `kClamp` every product stays below 32,768 (all
// shifts at most 7), where the signed pack that follows saturates at 255 by
// itself.
template <bool kShift, bool kClamp>
__attribute__((target("avx2"))) inline __m256i Fixed16Avx2(const uint8_t* at, __m256i shifts,
                                                           __m256i fixed) {
    __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    if (kShift) {
        v = _mm256_mullo_epi16(v, shifts);
    }
    v = _mm256_mulhi_epu16(v, fixed);
    return kClamp ? _mm256_min_epu16(v, _mm256_set1_epi16(255)) : v;
}

// The per-lane factors of sixteen bytes whose first is colour `first`.
struct FixedLanes {
    __m256i shifts;
    __m256i fixed;
};

__attribute__((target("avx2"))) inline FixedLanes FixedLanesAvx2(const ColorScaleTable& table,
                                                                 int first) {
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(table.aShiftLanes[first])),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(table.aFixedLanes[first]))};
}

// 32 bytes at `at`: `lo` for the first 16 bytes, `hi` for the next 16.
template <bool kShift, bool kClamp>
__attribute__((target("avx2"))) inline __m256i Fixed32Avx2(const uint8_t* at, const FixedLanes& lo,
                                                           const FixedLanes& hi) {
    // The pack works per 128-bit lane; the permutation restores the order.
    return _mm256_permute4x64_epi64(
        _mm256_packus_epi16(Fixed16Avx2<kShift, kClamp>(at, lo.shifts, lo.fixed),
                            Fixed16Avx2<kShift, kClamp>(at + 16, hi.shifts, hi.fixed)),
        0xD8);
}

template <bool kShift, bool kClamp>
__attribute__((target("avx2"))) size_t ScaleBytesFixedAvx2Of(uint8_t* p, size_t bytes,
                                                             const ColorScaleTable& table) {
    // fK: the factors of sixteen bytes whose first is colour K.
    const FixedLanes f0 = FixedLanesAvx2(table, 0);
    const FixedLanes f1 = FixedLanesAvx2(table, 1);
    const FixedLanes f2 = FixedLanesAvx2(table, 2);
    size_t done = 0;
    for (; done + 96 <= bytes; done += 96) {
        uint8_t* const step = p + done;
        // Sixteen bytes move the colour on by one.
        const __m256i out0 = Fixed32Avx2<kShift, kClamp>(step, f0, f1);
        const __m256i out1 = Fixed32Avx2<kShift, kClamp>(step + 32, f2, f0);
        const __m256i out2 = Fixed32Avx2<kShift, kClamp>(step + 64, f1, f2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step), out0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step + 32), out1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step + 64), out2);
    }
    return done;
}

// The tables' bytes by 16-bit multiplies: ((v << shift) × factor) >> 16 per
// colour, clamped to 255, which the table's constructor checked against
// every byte. Steps of 96 bytes, as ScaleBytesAvx2.
__attribute__((target("avx2"))) size_t ScaleBytesFixedAvx2(uint8_t* p, size_t bytes,
                                                           const ColorScaleTable& table) {
    if (!table.bFixed) {
        return 0;
    }
    const int most = std::max({table.aShift[0], table.aShift[1], table.aShift[2]});
    if (most == 0) {
        return ScaleBytesFixedAvx2Of<false, false>(p, bytes, table);
    }
    return most <= 7 ? ScaleBytesFixedAvx2Of<true, false>(p, bytes, table)
                     : ScaleBytesFixedAvx2Of<true, true>(p, bytes, table);
}

// 16 bytes at `at` whose 4-byte groups start at colours a, b, c and d.
inline __m128i Scale16Sse2(const uint8_t* at, __m128 a, __m128 b, __m128 c, __m128 d, __m128 max) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i lo = _mm_unpacklo_epi8(in, zero);
    const __m128i hi = _mm_unpackhi_epi8(in, zero);
    const auto scale = [max](__m128i ints, __m128 factors) {
        const __m128 v = _mm_cvtepi32_ps(ints);
        return _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(v, factors), max));
    };
    return _mm_packus_epi16(_mm_packs_epi32(scale(_mm_unpacklo_epi16(lo, zero), a),
                                            scale(_mm_unpackhi_epi16(lo, zero), b)),
                            _mm_packs_epi32(scale(_mm_unpacklo_epi16(hi, zero), c),
                                            scale(_mm_unpackhi_epi16(hi, zero), d)));
}

// As ScaleBytesAvx2 with 16-byte vectors (every x86-64 has SSE2); steps of 48.
size_t ScaleBytesSse2(uint8_t* p, size_t bytes, const ColorScaleTable& table) {
    const float* s = table.aScale;
    const __m128 f0 = _mm_setr_ps(s[0], s[1], s[2], s[0]);
    const __m128 f1 = _mm_setr_ps(s[1], s[2], s[0], s[1]);
    const __m128 f2 = _mm_setr_ps(s[2], s[0], s[1], s[2]);
    const __m128 max = _mm_set1_ps(255.0f);
    size_t done = 0;
    for (; done + 48 <= bytes; done += 48) {
        uint8_t* const step = p + done;
        const __m128i out0 = Scale16Sse2(step, f0, f1, f2, f0, max);
        const __m128i out1 = Scale16Sse2(step + 16, f1, f2, f0, f1, max);
        const __m128i out2 = Scale16Sse2(step + 32, f2, f0, f1, f2, max);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(step), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(step + 16), out1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(step + 32), out2);
    }
    return done;
}

}  // namespace colorscale
#endif

void ApplyColorScale(unsigned char* frame, int width, int height, const ColorScaleTable& table) {
    if (frame == nullptr || width <= 0 || height == 0) {
        return;
    }
    const int rows = std::abs(height);
    // Rows keep their DIB padding; at 640 pixels the stride is exactly 3 × width.
    const size_t stride = static_cast<size_t>(platform::DibRowBytes(width, 24));
    const size_t bytes = 3 * static_cast<size_t>(width);
#if defined(__x86_64__)
    const bool avx2 = gfx::HasAvx2();
#endif
    for (int y = 0; y < rows; ++y) {
        uint8_t* p = frame + stride * static_cast<size_t>(y);
        size_t done = 0;
#if defined(__x86_64__)
        done = !avx2          ? colorscale::ScaleBytesSse2(p, bytes, table)
               : table.bFixed ? colorscale::ScaleBytesFixedAvx2(p, bytes, table)
                              : colorscale::ScaleBytesAvx2(p, bytes, table);
#endif
        ScaleBytesByTable(p + done, bytes - done, table);
    }
}

void ApplyColorScale(unsigned char* frame, int width, int height, double s0, double s1, double s2) {
    ApplyColorScale(frame, width, height, ColorScaleTable(s0, s1, s2));
}
