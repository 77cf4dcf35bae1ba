#include "app/qmvcam/yuyv.h"

namespace qmvcam {
namespace {

// BT.601 limited range in 8.8 fixed point, rounded; C++20 makes >> of a
// negative number arithmetic, so U and V round the same way on both sides.
inline int LumaOf(int r, int g, int b) {
    return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
}
inline int BlueDiffOf(int r, int g, int b) {
    return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
}
inline int RedDiffOf(int r, int g, int b) {
    return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

}  // namespace

void Bgr24BottomUpToYuyv(const uint8_t* bgr, int width, int height, int stride, uint8_t* yuyv) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* src = bgr + size_t(height - 1 - y) * size_t(stride);
        uint8_t* dst = yuyv + size_t(y) * size_t(width) * 2;
        for (int x = 0; x + 1 < width; x += 2) {
            const int b0 = src[0], g0 = src[1], r0 = src[2];
            const int b1 = src[3], g1 = src[4], r1 = src[5];
            dst[0] = static_cast<uint8_t>(LumaOf(r0, g0, b0));
            dst[1] =
                static_cast<uint8_t>((BlueDiffOf(r0, g0, b0) + BlueDiffOf(r1, g1, b1) + 1) / 2);
            dst[2] = static_cast<uint8_t>(LumaOf(r1, g1, b1));
            dst[3] = static_cast<uint8_t>((RedDiffOf(r0, g0, b0) + RedDiffOf(r1, g1, b1) + 1) / 2);
            src += 6;
            dst += 4;
        }
    }
}

}  // namespace qmvcam
