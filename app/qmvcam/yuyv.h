// The picture conversion of the v4l2 output: the channel's bottom-up BGR24
// frames into the packed YUYV 4:2:2 (top-down) that browsers and call apps
// accept from a camera.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmvcam {

// Bytes of a YUYV picture: two bytes a pixel, no row padding.
constexpr size_t YuyvBytes(int width, int height) {
    return size_t(width) * size_t(height) * 2;
}

// Converts `height` bottom-up rows of `stride` bytes (B, G, R per pixel) to
// YUYV, top row first, through gfx::PixelConverter (BT.601 limited range,
// Y 16…235, U and V 16…240; each pair of pixels shares one U and one V).
// `width` must be even; `yuyv` holds YuyvBytes(width, height).
void Bgr24BottomUpToYuyv(const uint8_t* bgr, int width, int height, int stride, uint8_t* yuyv);

}  // namespace qmvcam
