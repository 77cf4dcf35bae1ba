#include "source/slide/slide_switch_base.h"

#include <cstring>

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

void CSlideSwitchBase::CopyRun(unsigned char* dst, const gfx::Argb* src, int from, int to) {
    int x = from;
    unsigned char* d = dst + 3 * x;
    // Four pixels as three 32-bit words: no byte stores, and the loop
    // pipelines well on every x86-64.
    for (; x + 4 <= to; x += 4, d += 12) {
        const uint32_t p0 = src[x], p1 = src[x + 1], p2 = src[x + 2], p3 = src[x + 3];
        const uint32_t words[3] = {(p0 & 0xFFFFFFu) | (p1 << 24),
                                   ((p1 >> 8) & 0xFFFFu) | (p2 << 16),
                                   ((p2 >> 16) & 0xFFu) | (p3 << 8)};
        std::memcpy(d, words, sizeof(words));
    }
    for (; x < to; ++x, d += 3) {
        const uint32_t p = src[x];
        d[0] = static_cast<unsigned char>(p);
        d[1] = static_cast<unsigned char>(p >> 8);
        d[2] = static_cast<unsigned char>(p >> 16);
    }
}
