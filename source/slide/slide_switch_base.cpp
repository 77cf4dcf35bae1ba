#include "source/slide/slide_switch_base.h"

#include "gfx/cpu_features.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

bool CSlideSwitchBase::BeginStep(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                                 const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming,
                                 int rowBits, Step& step) {
    if (out == nullptr || header == nullptr || outgoing == nullptr || incoming == nullptr ||
        outgoing->Empty() || incoming->Empty()) {
        return false;
    }
    const int width = header->biWidth;
    const int height = header->biHeight;
    // A bitmap of another size would be read past its end.
    if (width <= 0 || height <= 0 || outgoing->Width() != width || outgoing->Height() != height ||
        incoming->Width() != width || incoming->Height() != height) {
        return false;
    }
    step.t = static_cast<float>(m_nCurStep) / static_cast<float>(m_nTotalStep);
    ++m_nCurStep;
    step.width = width;
    step.height = height;
    step.stride = platform::DibRowBytes(width, rowBits);
    step.out = out;
    step.outgoing = outgoing;
    step.incoming = incoming;
    return true;
}

namespace slideswitch {

namespace {

// Pixels from..to of `pixel(x)` packed into dst's B, G, R bytes. Four
// pixels as three 32-bit words, each stored on its own: no byte stores, and
// nothing for the store buffer to stall on.
template <class Pixel>
inline void PackRunPortable(unsigned char* dst, int from, int to, Pixel pixel) {
    int x = from;
    unsigned char* d = dst + 3 * x;
    for (; x + 4 <= to; x += 4, d += 12) {
        const uint32_t p0 = pixel(x), p1 = pixel(x + 1), p2 = pixel(x + 2), p3 = pixel(x + 3);
        const uint32_t w0 = (p0 & 0xFFFFFFu) | (p1 << 24);
        const uint32_t w1 = ((p1 >> 8) & 0xFFFFu) | (p2 << 16);
        const uint32_t w2 = ((p2 >> 16) & 0xFFu) | (p3 << 8);
        std::memcpy(d, &w0, 4);
        std::memcpy(d + 4, &w1, 4);
        std::memcpy(d + 8, &w2, 4);
    }
    for (; x < to; ++x, d += 3) {
        const uint32_t p = pixel(x);
        d[0] = static_cast<unsigned char>(p);
        d[1] = static_cast<unsigned char>(p >> 8);
        d[2] = static_cast<unsigned char>(p >> 16);
    }
}

}  // namespace

void CopyRunPortable(unsigned char* dst, const gfx::Argb* src, int from, int to) {
    PackRunPortable(dst, from, to, [src](int at) { return src[at]; });
}

void CopyChosenPortable(unsigned char* dst, const gfx::Argb* incoming, const gfx::Argb* outgoing,
                        const uint32_t* choose, int from, int to) {
    PackRunPortable(dst, from, to, [&](int at) {
        return (incoming[at] & choose[at]) | (outgoing[at] & ~choose[at]);
    });
}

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

}  // namespace slideswitch

void CSlideSwitchBase::CopyRun(unsigned char* dst, const gfx::Argb* src, int from, int to) {
    if (to - from >= 16 && gfx::HasSsse3()) {
        from = slideswitch::CopyRunSsse3(dst, src, from, to);
    }
    slideswitch::CopyRunPortable(dst, src, from, to);
}

void CSlideSwitchBase::CopyChosen(unsigned char* dst, const gfx::Argb* incoming,
                                  const gfx::Argb* outgoing, const uint32_t* choose, int from,
                                  int to) {
    if (to - from >= 16 && gfx::HasSsse3()) {
        from = slideswitch::CopyChosenSsse3(dst, incoming, outgoing, choose, from, to);
    }
    slideswitch::CopyChosenPortable(dst, incoming, outgoing, choose, from, to);
}
