#include "source/slide/slide_switch_base.h"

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

void CopyRunPortable(unsigned char* dst, const gfx::Argb* src, int from, int to) {
    int x = from;
    unsigned char* d = dst + 3 * x;
    // Four pixels as three 32-bit words, each stored on its own: no byte
    // stores, and nothing for the store buffer to stall on.
    for (; x + 4 <= to; x += 4, d += 12) {
        const uint32_t p0 = src[x], p1 = src[x + 1], p2 = src[x + 2], p3 = src[x + 3];
        const uint32_t w0 = (p0 & 0xFFFFFFu) | (p1 << 24);
        const uint32_t w1 = ((p1 >> 8) & 0xFFFFu) | (p2 << 16);
        const uint32_t w2 = ((p2 >> 16) & 0xFFu) | (p3 << 8);
        std::memcpy(d, &w0, 4);
        std::memcpy(d + 4, &w1, 4);
        std::memcpy(d + 8, &w2, 4);
    }
    for (; x < to; ++x, d += 3) {
        const uint32_t p = src[x];
        d[0] = static_cast<unsigned char>(p);
        d[1] = static_cast<unsigned char>(p >> 8);
        d[2] = static_cast<unsigned char>(p >> 16);
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels per pass: each group of four loses its alpha bytes in one
// shuffle, and the four 12-byte groups are joined into three 16-byte stores
// that end exactly at the run's 48th byte.
__attribute__((target("ssse3"))) int CopyRunSsse3(unsigned char* dst, const gfx::Argb* src,
                                                  int from, int to) {
    const __m128i dropAlpha = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int x = from;
    unsigned char* d = dst + 3 * x;
    for (; x + 16 <= to; x += 16, d += 48) {
        const auto* s = reinterpret_cast<const __m128i*>(src + x);
        const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(s), dropAlpha);
        const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(s + 1), dropAlpha);
        const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(s + 2), dropAlpha);
        const __m128i e = _mm_shuffle_epi8(_mm_loadu_si128(s + 3), dropAlpha);
        auto* out = reinterpret_cast<__m128i*>(d);
        _mm_storeu_si128(out, _mm_or_si128(a, _mm_slli_si128(b, 12)));
        _mm_storeu_si128(out + 1, _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
        _mm_storeu_si128(out + 2, _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
    }
    return x;
}

bool HasSsse3() {
    static const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
    return kHasSsse3;
}
#else
int CopyRunSsse3(unsigned char*, const gfx::Argb*, int from, int) {
    return from;
}
bool HasSsse3() {
    return false;
}
#endif

}  // namespace slideswitch

void CSlideSwitchBase::CopyRun(unsigned char* dst, const gfx::Argb* src, int from, int to) {
    if (to - from >= 16 && slideswitch::HasSsse3()) {
        from = slideswitch::CopyRunSsse3(dst, src, from, to);
    }
    slideswitch::CopyRunPortable(dst, src, from, to);
}
