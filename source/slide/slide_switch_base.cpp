#include "source/slide/slide_switch_base.h"

#include <cstring>

#include "gfx/simd/cpu_features.h"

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
