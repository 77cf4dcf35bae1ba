#include "gfx/simd/scale_bgr24.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gfx/simd/cpu_features.h"
#include "gfx/simd/row_blend.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gfx {

namespace {

// Taps sum to 1 << kTapBits. Between the passes a value keeps
// kRowBits fractional bits: 255 << 7 still fits a signed 16-bit lane (the
// vector paths multiply signed), and the horizontal sum, at most
// (255 << 7) << 14, a signed 32-bit one.
constexpr int kTapBits = 14;
constexpr int kRowBits = 7;
constexpr int kRowShift = kTapBits - kRowBits;
constexpr int kOutShift = kTapBits + kRowBits;

// Both taps of a pair in one word, as the vector paths' multiply-add takes them.
int32_t PairWord(int16_t first, int16_t second) {
    return int32_t(uint32_t(uint16_t(first)) | (uint32_t(uint16_t(second)) << 16));
}

// The plain vertical pass over bytes [from, to) of the rows: sums by row
// (each loop runs along the row, so the compiler can vectorise it), then
// one rounding to the kept fractional bits.
void VerticalPlain(const uint8_t* const* rows, const int16_t* weights, int taps, size_t from,
                   size_t to, int32_t* sums, int16_t* out) {
    constexpr int32_t kHalf = 1 << (kRowShift - 1);
    for (size_t i = from; i < to; ++i) {
        sums[i] = kHalf;
    }
    for (int k = 0; k < taps; ++k) {
        const int32_t weight = weights[k];
        if (weight == 0) {
            continue;
        }
        const uint8_t* row = rows[k];
        for (size_t i = from; i < to; ++i) {
            sums[i] += int32_t(row[i]) * weight;
        }
    }
    for (size_t i = from; i < to; ++i) {
        out[i] = int16_t(sums[i] >> kRowShift);
    }
}

// The plain horizontal pass for output pixels [from, to).
void HorizontalPlain(const int16_t* row, const int32_t* start, const int16_t* weights, int taps,
                     int from, int to, uint8_t* out) {
    constexpr int32_t kHalf = 1 << (kOutShift - 1);
    for (int x = from; x < to; ++x) {
        const int16_t* in = row + size_t(start[x]) * 3;
        const int16_t* w = weights + size_t(x) * taps;
        int32_t blue = kHalf;
        int32_t green = kHalf;
        int32_t red = kHalf;
        for (int k = 0; k < taps; ++k) {
            blue += in[3 * k] * w[k];
            green += in[3 * k + 1] * w[k];
            red += in[3 * k + 2] * w[k];
        }
        out[3 * x] = uint8_t(blue >> kOutShift);
        out[3 * x + 1] = uint8_t(green >> kOutShift);
        out[3 * x + 2] = uint8_t(red >> kOutShift);
    }
}

#if defined(__x86_64__)

// 32 bytes a step: each pair of rows interleaved byte by byte, widened to
// 16 bits and multiplied-added with the pair's weights into 32-bit sums.
// Unpack and pack work per 128-bit lane; the final lane permute puts the
// values back in order. Returns the bytes done (a multiple of 32). Built
// for the usual pair counts (kPairs), any other count with kPairs 0.
template <int kPairs>
__attribute__((target("avx2"))) size_t VerticalAvx2Of(const uint8_t* const* rows,
                                                      const int32_t* pairWeights, int anyPairs,
                                                      size_t bytes, int16_t* out) {
    const int pairs = kPairs > 0 ? kPairs : anyPairs;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i half = _mm256_set1_epi32(1 << (kRowShift - 1));
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i s0 = half;
        __m256i s1 = half;
        __m256i s2 = half;
        __m256i s3 = half;
        for (int p = 0; p < pairs; ++p) {
            const __m256i w = _mm256_set1_epi32(pairWeights[p]);
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p] + i));
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2 * p + 1] + i));
            const __m256i lo = _mm256_unpacklo_epi8(a, b);
            const __m256i hi = _mm256_unpackhi_epi8(a, b);
            s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
            s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
            s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
            s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
        }
        const __m256i p01 =
            _mm256_packus_epi32(_mm256_srli_epi32(s0, kRowShift), _mm256_srli_epi32(s1, kRowShift));
        const __m256i p23 =
            _mm256_packus_epi32(_mm256_srli_epi32(s2, kRowShift), _mm256_srli_epi32(s3, kRowShift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute2x128_si256(p01, p23, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                            _mm256_permute2x128_si256(p01, p23, 0x31));
    }
    return i;
}

__attribute__((target("avx2"))) size_t VerticalAvx2(const uint8_t* const* rows,
                                                    const int32_t* pairWeights, int pairs,
                                                    size_t bytes, int16_t* out) {
    switch (pairs) {
        case 1:
            return VerticalAvx2Of<1>(rows, pairWeights, pairs, bytes, out);
        case 2:
            return VerticalAvx2Of<2>(rows, pairWeights, pairs, bytes, out);
        case 3:
            return VerticalAvx2Of<3>(rows, pairWeights, pairs, bytes, out);
        case 4:
            return VerticalAvx2Of<4>(rows, pairWeights, pairs, bytes, out);
        default:
            return VerticalAvx2Of<0>(rows, pairWeights, pairs, bytes, out);
    }
}

// The sums of two output pixels, x and x + 1, one per 128-bit lane: eight
// values from each pair of taps' first pixel on are shuffled to blue, blue,
// green, green, red, red, 0, 0 and multiplied-added with the pair's weights,
// giving blue, green, red and 0. kPairs as for the vertical pass.
template <int kPairs>
__attribute__((target("avx2"), always_inline)) inline __m256i PixelPairSums(
    const int16_t* row, const int32_t* start, const int32_t* pairWeights, int pairs, int x) {
    const __m256i order = _mm256_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1, 0,
                                           1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1);
    const int16_t* a = row + size_t(start[x]) * 3;
    const int16_t* b = row + size_t(start[x + 1]) * 3;
    const int32_t* w = pairWeights + size_t(x / 2) * pairs * 8;
    __m256i sum = _mm256_set1_epi32(1 << (kOutShift - 1));
    for (int p = 0; p < (kPairs > 0 ? kPairs : pairs); ++p) {
        const __m256i v = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 6 * p))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 6 * p)), 1);
        sum = _mm256_add_epi32(
            sum,
            _mm256_madd_epi16(_mm256_shuffle_epi8(v, order),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 8 * p))));
    }
    return _mm256_srli_epi32(sum, kOutShift);
}

// Four output pixels a step, packed to twelve bytes and stored as sixteen,
// the last four overwritten by the next step; then two a step, each pixel
// stored as four bytes. Every store ends inside the row's pixels, so the
// steps stop while enough pixels follow; returns the pixels done.
template <int kPairs>
__attribute__((target("avx2"))) int HorizontalAvx2Of(const int16_t* row, const int32_t* start,
                                                     const int32_t* pairWeights, int pairs,
                                                     int width, uint8_t* out) {
    // Bytes 0-7: pixels x and x + 2, bytes 8-15: x + 1 and x + 3, each
    // blue, green, red, 0.
    const __m128i gather = _mm_setr_epi8(0, 1, 2, 8, 9, 10, 4, 5, 6, 12, 13, 14, -1, -1, -1, -1);
    int x = 0;
    for (; x + 6 <= width; x += 4) {
        const __m256i first = PixelPairSums<kPairs>(row, start, pairWeights, pairs, x);
        const __m256i second = PixelPairSums<kPairs>(row, start, pairWeights, pairs, x + 2);
        const __m256i words = _mm256_packus_epi32(first, second);
        const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * size_t(x)),
                         _mm_shuffle_epi8(_mm256_castsi256_si128(bytes), gather));
    }
    for (; x + 2 < width; x += 2) {
        const __m256i values = PixelPairSums<kPairs>(row, start, pairWeights, pairs, x);
        const __m256i words = _mm256_packus_epi32(values, values);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const uint32_t first = uint32_t(_mm_cvtsi128_si32(_mm256_castsi256_si128(bytes)));
        const uint32_t second = uint32_t(_mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1)));
        std::memcpy(out + 3 * size_t(x), &first, 4);
        std::memcpy(out + 3 * size_t(x) + 3, &second, 4);
    }
    return x;
}

__attribute__((target("avx2"))) int HorizontalAvx2(const int16_t* row, const int32_t* start,
                                                   const int32_t* pairWeights, int pairs, int width,
                                                   uint8_t* out) {
    switch (pairs) {
        case 1:
            return HorizontalAvx2Of<1>(row, start, pairWeights, pairs, width, out);
        case 2:
            return HorizontalAvx2Of<2>(row, start, pairWeights, pairs, width, out);
        case 3:
            return HorizontalAvx2Of<3>(row, start, pairWeights, pairs, width, out);
        case 4:
            return HorizontalAvx2Of<4>(row, start, pairWeights, pairs, width, out);
        default:
            return HorizontalAvx2Of<0>(row, start, pairWeights, pairs, width, out);
    }
}

#else

size_t VerticalAvx2(const uint8_t* const*, const int32_t*, int, size_t, int16_t*) {
    return 0;
}
int HorizontalAvx2(const int16_t*, const int32_t*, const int32_t*, int, int, uint8_t*) {
    return 0;
}

#endif

}  // namespace

bool Bgr24Scaler::HasVectorPath() {
    return HasAvx2();
}

Bgr24Scaler::Axis Bgr24Scaler::MakeAxis(int srcSide, int dstSide) {
    const double factor = double(srcSide) / dstSide;
    const double radius = std::max(factor, 1.0);
    std::vector<std::vector<double>> taps(static_cast<size_t>(dstSide));
    Axis axis;
    axis.start.resize(size_t(dstSide));
    int most = 1;
    for (int o = 0; o < dstSide; ++o) {
        const double centre = (o + 0.5) * factor - 0.5;
        const int first = std::max(0, int(std::floor(centre - radius)));
        const int last = std::min(srcSide - 1, int(std::ceil(centre + radius)));
        std::vector<double>& weights = taps[size_t(o)];
        int begin = -1;
        for (int i = first; i <= last; ++i) {
            const double weight = 1.0 - std::fabs(i - centre) / radius;
            if (weight <= 0) {
                if (begin >= 0) {
                    break;
                }
                continue;
            }
            if (begin < 0) {
                begin = i;
            }
            weights.push_back(weight);
        }
        if (weights.empty()) {
            // Never with the centres above (the nearest sample is at most half
            // a sample away, the radius at least one); kept so that no table
            // can point before the picture.
            begin = std::clamp(int(std::lround(centre)), 0, srcSide - 1);
            weights.push_back(1.0);
        }
        axis.start[size_t(o)] = begin;
        most = std::max(most, int(weights.size()));
    }
    axis.taps = (most + 1) / 2 * 2;
    axis.weights.assign(size_t(dstSide) * axis.taps, 0);
    for (int o = 0; o < dstSide; ++o) {
        const std::vector<double>& weights = taps[size_t(o)];
        double total = 0;
        for (double weight : weights) {
            total += weight;
        }
        // Rounded running sums, so the taps add up to exactly 1 << kTapBits
        // and none is off by a whole step.
        double running = 0;
        long previous = 0;
        for (size_t k = 0; k < weights.size(); ++k) {
            running += weights[k];
            const long rounded = k + 1 == weights.size()
                                     ? long(1) << kTapBits
                                     : std::lround(running / total * (1 << kTapBits));
            axis.weights[size_t(o) * axis.taps + k] = int16_t(rounded - previous);
            previous = rounded;
        }
    }
    return axis;
}

bool Bgr24Scaler::SetUp(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    m_nDstWidth = 0;
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0 || srcWidth > kMaxSide ||
        srcHeight > kMaxSide || dstWidth > kMaxSide || dstHeight > kMaxSide) {
        return false;
    }
    m_oRows = MakeAxis(srcHeight, dstHeight);
    m_oColumns = MakeAxis(srcWidth, dstWidth);
    const int rowPairs = m_oRows.taps / 2;
    m_vRowPairWeights.resize(size_t(dstHeight) * rowPairs);
    for (int y = 0; y < dstHeight; ++y) {
        const int16_t* w = &m_oRows.weights[size_t(y) * m_oRows.taps];
        for (int p = 0; p < rowPairs; ++p) {
            m_vRowPairWeights[size_t(y) * rowPairs + p] = PairWord(w[2 * p], w[2 * p + 1]);
        }
    }
    const int columnPairs = m_oColumns.taps / 2;
    m_vPairWeights.assign(size_t(dstWidth / 2) * columnPairs * 8, 0);
    for (int x = 0; x + 1 < dstWidth; x += 2) {
        for (int p = 0; p < columnPairs; ++p) {
            int32_t* words = &m_vPairWeights[(size_t(x / 2) * columnPairs + p) * 8];
            for (int lane = 0; lane < 2; ++lane) {
                const int16_t* w = &m_oColumns.weights[size_t(x + lane) * m_oColumns.taps];
                std::fill(words + 4 * lane, words + 4 * lane + 4, PairWord(w[2 * p], w[2 * p + 1]));
            }
        }
    }
    // Past the row, room for the padded taps and a vector read's slack.
    const size_t values = size_t(srcWidth) * 3;
    m_vRow.assign(values + size_t(m_oColumns.taps) * 3 + 16, 0);
    m_vSums.assign(values, 0);
    m_vTapRows.assign(size_t(m_oRows.taps), nullptr);
    m_nSrcWidth = srcWidth;
    m_nSrcHeight = srcHeight;
    m_nDstHeight = dstHeight;
    m_nDstWidth = dstWidth;
    return true;
}

void Bgr24Scaler::VerticalRow(bool vector, const uint8_t* src, size_t srcStride, int y) {
    const int taps = m_oRows.taps;
    const int start = m_oRows.start[size_t(y)];
    // Padded taps (weight 0) past the last row read the last row instead.
    for (int k = 0; k < taps; ++k) {
        m_vTapRows[size_t(k)] = src + size_t(std::min(start + k, m_nSrcHeight - 1)) * srcStride;
    }
    const size_t bytes = size_t(m_nSrcWidth) * 3;
    const size_t done =
        vector ? VerticalAvx2(m_vTapRows.data(), &m_vRowPairWeights[size_t(y) * (taps / 2)],
                              taps / 2, bytes, m_vRow.data())
               : 0;
    VerticalPlain(m_vTapRows.data(), &m_oRows.weights[size_t(y) * taps], taps, done, bytes,
                  m_vSums.data(), m_vRow.data());
}

void Bgr24Scaler::HorizontalRow(bool vector, uint8_t* out) {
    const int done =
        vector ? HorizontalAvx2(m_vRow.data(), m_oColumns.start.data(), m_vPairWeights.data(),
                                m_oColumns.taps / 2, m_nDstWidth, out)
               : 0;
    HorizontalPlain(m_vRow.data(), m_oColumns.start.data(), m_oColumns.weights.data(),
                    m_oColumns.taps, done, m_nDstWidth, out);
}

bool Bgr24Scaler::ScaleWith(bool vector, const uint8_t* src, size_t srcStride, uint8_t* dst,
                            size_t dstStride) {
    if (!IsSetUp() || src == nullptr || dst == nullptr) {
        return false;
    }
    vector = vector && HasVectorPath();
    for (int y = 0; y < m_nDstHeight; ++y) {
        VerticalRow(vector, src, srcStride, y);
        HorizontalRow(vector, dst + size_t(y) * dstStride);
    }
    return true;
}

bool Bgr24Scaler::Scale(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride) {
    return ScaleWith(true, src, srcStride, dst, dstStride);
}

}  // namespace gfx
