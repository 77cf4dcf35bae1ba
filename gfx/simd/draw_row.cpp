#include "gfx/simd/draw_row.h"

#include "gfx/simd/cpu_features.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace gfx {

namespace {

// x / 255 rounded down, exact for every x below 65535 (a blend's numerator
// stays below 255 * 255 + 128).
inline uint32_t Div255(uint32_t x) {
    return (x + 1 + (x >> 8)) >> 8;
}

// Source-over of straight-alpha pixels onto BGR24; alpha 0 and 255 come out
// exact, so no branch is needed for them here.
inline void BlendRun(const Argb* src, uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i) {
        const uint32_t s = src[i];
        const uint32_t a = s >> 24;
        const uint32_t inv = 255 - a;
        uint8_t* d = dst + 3 * i;
        d[0] = uint8_t(Div255((s & 0xFF) * a + d[0] * inv + 127));
        d[1] = uint8_t(Div255(((s >> 8) & 0xFF) * a + d[1] * inv + 127));
        d[2] = uint8_t(Div255(((s >> 16) & 0xFF) * a + d[2] * inv + 127));
    }
}

// Pictures drawn every frame are mostly either fully transparent (a border's
// middle, the space around a logo's letters) or opaque, so blocks of pixels
// that are all one or the other take the cheap path.
constexpr int kBlock = 16;

// Four BGR24 pixels (12 bytes) as four 32-bit pixels and back; the fourth
// byte of an unpacked pixel is whatever follows and is dropped on packing.
// Word by word: one 12-byte copy through a local array would store two
// words and load them as one, which stalls store forwarding.
inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}

inline void Unpack4(const uint8_t* bgr, uint32_t* px) {
    const uint32_t w0 = Load32(bgr);
    const uint32_t w1 = Load32(bgr + 4);
    const uint32_t w2 = Load32(bgr + 8);
    px[0] = w0;
    px[1] = (w0 >> 24) | (w1 << 8);
    px[2] = (w1 >> 16) | (w2 << 16);
    px[3] = w2 >> 8;
}

inline void Pack4(const uint32_t* px, uint8_t* bgr) {
    Store32(bgr, (px[0] & 0xFFFFFF) | (px[1] << 24));
    Store32(bgr + 4, ((px[1] >> 8) & 0xFFFF) | (px[2] << 16));
    Store32(bgr + 8, ((px[2] >> 16) & 0xFF) | (px[3] << 8));
}

inline void CopyBlock(const Argb* src, uint8_t* dst) {
    for (int q = 0; q < kBlock / 4; ++q) {
        Pack4(src + 4 * q, dst + 12 * q);
    }
}

// Source-over of one pixel onto a frame pixel held in 32 bits, red and blue
// side by side in one word and green in another, each 16-bit field blended
// and divided by 255 exactly (no field exceeds 255 * 255 + 127, so nothing
// carries into its neighbour).
inline uint32_t BlendPixel(uint32_t s, uint32_t d) {
    const uint32_t a = s >> 24;
    const uint32_t inv = 255 - a;
    uint32_t rb = (s & 0xFF00FF) * a + (d & 0xFF00FF) * inv + 0x7F007F;
    uint32_t g = (s & 0xFF00) * a + (d & 0xFF00) * inv + 0x7F00;
    rb = ((rb + 0x10001 + ((rb >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
    g = ((g + 0x100 + ((g >> 8) & 0xFFFFFF00)) >> 8) & 0xFF00;
    return rb | g;
}

// BlendRun for exactly one block, four pixels (12 frame bytes) at a time in
// registers.
inline void BlendBlock(const Argb* src, uint8_t* dst) {
    for (int q = 0; q < kBlock / 4; ++q) {
        uint32_t px[4];
        Unpack4(dst + 12 * q, px);
        for (int k = 0; k < 4; ++k) {
            px[k] = BlendPixel(src[4 * q + k], px[k]);
        }
        Pack4(px, dst + 12 * q);
    }
}

#if defined(__x86_64__)

// The vector paths work on 16 pixels at a time: 64 source bytes in four
// vectors, 48 frame bytes in three. Each frame vector's colour bytes and the
// alpha of each of them are gathered from two neighbouring source vectors by
// byte shuffles, so the blend itself runs over plain bytes. The masks are
// written twice over, once per 128-bit lane of an AVX2 register.
struct ShuffleMasks {
    // [2 * k + half]: frame vector k's colour bytes out of source vector
    // k + half (0x80 clears a byte); [6 + 2 * k + half]: their alpha.
    alignas(32) uint8_t bytes[12][32];
};

constexpr ShuffleMasks MakeShuffleMasks() {
    ShuffleMasks masks{};
    for (int kind = 0; kind < 2; ++kind) {
        for (int k = 0; k < 3; ++k) {
            for (int half = 0; half < 2; ++half) {
                for (int i = 0; i < 16; ++i) {
                    const int frameByte = 16 * k + i;
                    const int srcByte = 4 * (frameByte / 3) + (kind == 0 ? frameByte % 3 : 3);
                    const uint8_t mask =
                        srcByte / 16 == k + half ? uint8_t(srcByte % 16) : uint8_t(0x80);
                    masks.bytes[6 * kind + 2 * k + half][i] = mask;
                    masks.bytes[6 * kind + 2 * k + half][16 + i] = mask;
                }
            }
        }
    }
    return masks;
}

constexpr ShuffleMasks kShuffleMasks = MakeShuffleMasks();
constexpr int kAlphaMasks = 6;

// Which bytes of a 16-byte vector of pixels are alpha bytes, as movemask bits.
constexpr int kAlphaBits = 0x8888;

// 16-bit lanes hold every term: s × a + d × (255 − a) + 128 ≤ 65,153, and
// (x + (x >> 8)) >> 8 of that numerator is the scalar loop's Div255 of
// x − 1 (both are the blend rounded to nearest).
inline __m128i BlendHalf(__m128i s, __m128i a, __m128i d) {
    const __m128i x =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, a),
                                    _mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(255), a))),
                      _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
}

inline __m128i BlendBytes(__m128i s, __m128i a, __m128i d) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = BlendHalf(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(a, zero),
                                 _mm_unpacklo_epi8(d, zero));
    const __m128i hi = BlendHalf(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(a, zero),
                                 _mm_unpackhi_epi8(d, zero));
    return _mm_packus_epi16(lo, hi);
}

__attribute__((target("ssse3"))) inline __m128i Gather(__m128i first, __m128i second, int mask) {
    const __m128i* m = reinterpret_cast<const __m128i*>(kShuffleMasks.bytes[mask]);
    const __m128i* n = reinterpret_cast<const __m128i*>(kShuffleMasks.bytes[mask + 1]);
    return _mm_or_si128(_mm_shuffle_epi8(first, _mm_load_si128(m)),
                        _mm_shuffle_epi8(second, _mm_load_si128(n)));
}

// One block of 16 pixels: skipped when all are clear, copied when all are
// opaque, blended otherwise.
__attribute__((target("ssse3"))) inline void DrawBlockSsse3(const Argb* src, uint8_t* dst) {
    const __m128i* in = reinterpret_cast<const __m128i*>(src);
    const __m128i v0 = _mm_loadu_si128(in);
    const __m128i v1 = _mm_loadu_si128(in + 1);
    const __m128i v2 = _mm_loadu_si128(in + 2);
    const __m128i v3 = _mm_loadu_si128(in + 3);
    const __m128i any = _mm_or_si128(_mm_or_si128(v0, v1), _mm_or_si128(v2, v3));
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) & kAlphaBits) == kAlphaBits) {
        return;
    }
    const __m128i all = _mm_and_si128(_mm_and_si128(v0, v1), _mm_and_si128(v2, v3));
    __m128i s0 = Gather(v0, v1, 0);
    __m128i s1 = Gather(v1, v2, 2);
    __m128i s2 = Gather(v2, v3, 4);
    __m128i* out = reinterpret_cast<__m128i*>(dst);
    if ((_mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) & kAlphaBits) != kAlphaBits) {
        s0 = BlendBytes(s0, Gather(v0, v1, kAlphaMasks), _mm_loadu_si128(out));
        s1 = BlendBytes(s1, Gather(v1, v2, kAlphaMasks + 2), _mm_loadu_si128(out + 1));
        s2 = BlendBytes(s2, Gather(v2, v3, kAlphaMasks + 4), _mm_loadu_si128(out + 2));
    }
    _mm_storeu_si128(out, s0);
    _mm_storeu_si128(out + 1, s1);
    _mm_storeu_si128(out + 2, s2);
}

// Four pixels, for the short pieces left after the blocks and for the
// border's blended pieces, which are a few pixels each: the 12 frame bytes
// are spread to one pixel a word beside the source's colour and alpha, and
// packed back after the blend (the fourth byte of each word drops out).
__attribute__((target("ssse3"))) inline void DrawQuadSsse3(const Argb* src, uint8_t* dst) {
    const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m128i alpha = _mm_setr_epi8(3, 3, 3, -1, 7, 7, 7, -1, 11, 11, 11, -1, 15, 15, 15, -1);
    const __m128i pack = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    uint32_t tail;
    std::memcpy(&tail, dst + 8, 4);
    const __m128i d =
        _mm_shuffle_epi8(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst)),
                                            _mm_cvtsi32_si128(int(tail))),
                         spread);
    const __m128i out = _mm_shuffle_epi8(BlendBytes(s, _mm_shuffle_epi8(s, alpha), d), pack);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), out);
    tail = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(out, 8)));
    std::memcpy(dst + 8, &tail, 4);
}

// The AVX2 forms of the above, over 32 pixels: the low lanes hold the first
// 16 pixels and the high lanes the next 16, since a byte shuffle stays
// inside its lane.
__attribute__((target("avx2"))) inline __m256i BlendHalf256(__m256i s, __m256i a, __m256i d) {
    const __m256i x = _mm256_add_epi16(
        _mm256_add_epi16(_mm256_mullo_epi16(s, a),
                         _mm256_mullo_epi16(d, _mm256_sub_epi16(_mm256_set1_epi16(255), a))),
        _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(x, _mm256_srli_epi16(x, 8)), 8);
}

__attribute__((target("avx2"))) inline __m256i BlendBytes256(__m256i s, __m256i a, __m256i d) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = BlendHalf256(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(a, zero),
                                    _mm256_unpacklo_epi8(d, zero));
    const __m256i hi = BlendHalf256(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(a, zero),
                                    _mm256_unpackhi_epi8(d, zero));
    return _mm256_packus_epi16(lo, hi);
}

__attribute__((target("avx2"))) inline __m256i Gather256(__m256i first, __m256i second, int mask) {
    const __m256i* m = reinterpret_cast<const __m256i*>(kShuffleMasks.bytes[mask]);
    const __m256i* n = reinterpret_cast<const __m256i*>(kShuffleMasks.bytes[mask + 1]);
    return _mm256_or_si256(_mm256_shuffle_epi8(first, _mm256_load_si256(m)),
                           _mm256_shuffle_epi8(second, _mm256_load_si256(n)));
}

// 16 bytes at `low` in the low lane, 16 at `high` in the high lane.
__attribute__((target("avx2"))) inline __m256i LoadLanes(const void* low, const void* high) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i*>(low))),
        _mm_loadu_si128(static_cast<const __m128i*>(high)), 1);
}

__attribute__((target("avx2"))) inline void StoreLanes(void* low, void* high, __m256i v) {
    _mm_storeu_si128(static_cast<__m128i*>(low), _mm256_castsi256_si128(v));
    _mm_storeu_si128(static_cast<__m128i*>(high), _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) inline void DrawBlockAvx2(const Argb* src, uint8_t* dst) {
    const __m256i v0 = LoadLanes(src, src + 16);
    const __m256i v1 = LoadLanes(src + 4, src + 20);
    const __m256i v2 = LoadLanes(src + 8, src + 24);
    const __m256i v3 = LoadLanes(src + 12, src + 28);
    const __m256i any = _mm256_or_si256(_mm256_or_si256(v0, v1), _mm256_or_si256(v2, v3));
    constexpr int kAlphaBits256 = int(0x88888888u);
    if ((_mm256_movemask_epi8(_mm256_cmpeq_epi8(any, _mm256_setzero_si256())) & kAlphaBits256) ==
        kAlphaBits256) {
        return;
    }
    const __m256i all = _mm256_and_si256(_mm256_and_si256(v0, v1), _mm256_and_si256(v2, v3));
    __m256i s0 = Gather256(v0, v1, 0);
    __m256i s1 = Gather256(v1, v2, 2);
    __m256i s2 = Gather256(v2, v3, 4);
    if ((_mm256_movemask_epi8(_mm256_cmpeq_epi8(all, _mm256_set1_epi8(-1))) & kAlphaBits256) !=
        kAlphaBits256) {
        s0 = BlendBytes256(s0, Gather256(v0, v1, kAlphaMasks), LoadLanes(dst, dst + 48));
        s1 = BlendBytes256(s1, Gather256(v1, v2, kAlphaMasks + 2), LoadLanes(dst + 16, dst + 64));
        s2 = BlendBytes256(s2, Gather256(v2, v3, kAlphaMasks + 4), LoadLanes(dst + 32, dst + 80));
    }
    StoreLanes(dst, dst + 48, s0);
    StoreLanes(dst + 16, dst + 64, s1);
    StoreLanes(dst + 32, dst + 80, s2);
}

// The fill blends frame bytes with a colour whose half of the blend,
// c × a + 128 in 16-bit lanes, is worked out once per byte position: the
// B, G, R pattern repeats every three vectors.
inline __m128i FillBytes(__m128i d, __m128i inv, __m128i colourLo, __m128i colourHi) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), inv), colourLo);
    __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), inv), colourHi);
    lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
    hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
    return _mm_packus_epi16(lo, hi);
}

__attribute__((target("avx2"))) inline __m256i FillBytes256(__m256i d, __m256i inv,
                                                            __m256i colourLo, __m256i colourHi) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i lo = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(d, zero), inv), colourLo);
    __m256i hi = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(d, zero), inv), colourHi);
    lo = _mm256_srli_epi16(_mm256_add_epi16(lo, _mm256_srli_epi16(lo, 8)), 8);
    hi = _mm256_srli_epi16(_mm256_add_epi16(hi, _mm256_srli_epi16(hi, 8)), 8);
    return _mm256_packus_epi16(lo, hi);
}

// Three vectors' worth of the colour's B, G, R bytes, starting at B.
struct ColourPattern {
    explicit ColourPattern(Argb argb) {
        for (int i = 0; i < 96; ++i) {
            bytes[i] = uint8_t(argb >> (8 * (i % 3)));
        }
    }
    alignas(32) uint8_t bytes[96];
};

#endif

}  // namespace

namespace drawrow {

void DrawRowScalar(const Argb* src, uint8_t* dst, int count) {
    int i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        uint32_t any = 0;
        uint32_t all = 0xFF000000u;
        for (int k = 0; k < kBlock; ++k) {
            any |= src[i + k];
            all &= src[i + k];
        }
        if ((any >> 24) == 0) {
            continue;
        }
        if ((all >> 24) == 0xFF) {
            CopyBlock(src + i, dst + 3 * i);
        } else {
            BlendBlock(src + i, dst + 3 * i);
        }
    }
    BlendRun(src + i, dst + 3 * i, count - i);
}

void FillRowScalar(uint8_t* dst, int count, Argb argb, int fromByte) {
    const uint32_t a = argb >> 24;
    const uint32_t inv = 255 - a;
    const uint32_t colour[3] = {(argb & 0xFF) * a + 127, ((argb >> 8) & 0xFF) * a + 127,
                                ((argb >> 16) & 0xFF) * a + 127};
    const int bytes = 3 * count;
    int i = fromByte;
    for (; i < bytes && i % 3 != 0; ++i) {
        dst[i] = uint8_t(Div255(colour[i % 3] + dst[i] * inv));
    }
    for (; i < bytes; i += 3) {
        dst[i] = uint8_t(Div255(colour[0] + dst[i] * inv));
        dst[i + 1] = uint8_t(Div255(colour[1] + dst[i + 1] * inv));
        dst[i + 2] = uint8_t(Div255(colour[2] + dst[i + 2] * inv));
    }
}

#if defined(__x86_64__)

__attribute__((target("avx2"))) int DrawRowAvx2(const Argb* src, uint8_t* dst, int count) {
    int i = 0;
    for (; i + 2 * kBlock <= count; i += 2 * kBlock) {
        DrawBlockAvx2(src + i, dst + 3 * i);
    }
    if (i + kBlock <= count) {
        DrawBlockSsse3(src + i, dst + 3 * i);
        i += kBlock;
    }
    for (; i + 4 <= count; i += 4) {
        DrawQuadSsse3(src + i, dst + 3 * i);
    }
    return i;
}

__attribute__((target("ssse3"))) int DrawRowSsse3(const Argb* src, uint8_t* dst, int count) {
    int i = 0;
    for (; i + kBlock <= count; i += kBlock) {
        DrawBlockSsse3(src + i, dst + 3 * i);
    }
    for (; i + 4 <= count; i += 4) {
        DrawQuadSsse3(src + i, dst + 3 * i);
    }
    return i;
}

__attribute__((target("avx2"))) int FillRowAvx2(uint8_t* dst, int count, Argb argb) {
    const ColourPattern pattern(argb);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alpha = _mm256_set1_epi16(short(argb >> 24));
    const __m256i inv = _mm256_set1_epi16(short(255 - (argb >> 24)));
    const __m256i half = _mm256_set1_epi16(128);
    __m256i lo[3];
    __m256i hi[3];
    for (int k = 0; k < 3; ++k) {
        const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(pattern.bytes) + k);
        lo[k] = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(c, zero), alpha), half);
        hi[k] = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(c, zero), alpha), half);
    }
    const int bytes = 3 * count;
    int i = 0;
    for (; i + 96 <= bytes; i += 96) {
        for (int k = 0; k < 3; ++k) {
            __m256i* p = reinterpret_cast<__m256i*>(dst + i) + k;
            _mm256_storeu_si256(p, FillBytes256(_mm256_loadu_si256(p), inv, lo[k], hi[k]));
        }
    }
    for (int k = 0; i + 32 <= bytes; i += 32, ++k) {
        __m256i* p = reinterpret_cast<__m256i*>(dst + i);
        _mm256_storeu_si256(p, FillBytes256(_mm256_loadu_si256(p), inv, lo[k], hi[k]));
    }
    return i;
}

int FillRowSse2(uint8_t* dst, int count, Argb argb) {
    const ColourPattern pattern(argb);
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi16(short(argb >> 24));
    const __m128i inv = _mm_set1_epi16(short(255 - (argb >> 24)));
    const __m128i half = _mm_set1_epi16(128);
    __m128i lo[3];
    __m128i hi[3];
    for (int k = 0; k < 3; ++k) {
        const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern.bytes) + k);
        lo[k] = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(c, zero), alpha), half);
        hi[k] = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(c, zero), alpha), half);
    }
    const int bytes = 3 * count;
    int i = 0;
    for (; i + 48 <= bytes; i += 48) {
        for (int k = 0; k < 3; ++k) {
            __m128i* p = reinterpret_cast<__m128i*>(dst + i) + k;
            _mm_storeu_si128(p, FillBytes(_mm_loadu_si128(p), inv, lo[k], hi[k]));
        }
    }
    for (int k = 0; i + 16 <= bytes; i += 16, ++k) {
        __m128i* p = reinterpret_cast<__m128i*>(dst + i);
        _mm_storeu_si128(p, FillBytes(_mm_loadu_si128(p), inv, lo[k], hi[k]));
    }
    return i;
}

#else

int DrawRowAvx2(const Argb*, uint8_t*, int) {
    return 0;
}
int DrawRowSsse3(const Argb*, uint8_t*, int) {
    return 0;
}
int FillRowAvx2(uint8_t*, int, Argb) {
    return 0;
}
int FillRowSse2(uint8_t*, int, Argb) {
    return 0;
}

#endif

}  // namespace drawrow

void DrawRow(const Argb* src, uint8_t* dst, int count) {
    int done = 0;
    if (HasAvx2()) {
        done = drawrow::DrawRowAvx2(src, dst, count);
    } else if (HasSsse3()) {
        done = drawrow::DrawRowSsse3(src, dst, count);
    }
    if (done < count) {
        drawrow::DrawRowScalar(src + done, dst + 3 * done, count - done);
    }
}

void FillRow(uint8_t* dst, int count, Argb argb) {
    const int done =
        HasAvx2() ? drawrow::FillRowAvx2(dst, count, argb) : drawrow::FillRowSse2(dst, count, argb);
    drawrow::FillRowScalar(dst, count, argb, done);
}

}  // namespace gfx
