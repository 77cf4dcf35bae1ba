// Owned pictures and views of frames.
//
// Bitmap: 32-bit pixels, top-down rows, bytes B, G, R, A per pixel (the
// little-endian layout of 0xAARRGGBB), straight (not premultiplied) alpha,
// as GDI+'s 32bppARGB. FrameView: a bottom-up BGR24 frame (the chain's
// layout) addressed in top-down coordinates, so drawing code never flips rows
// by hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/bitmap_info.h"

namespace gfx {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// 0xAARRGGBB.
using Argb = uint32_t;
constexpr Argb MakeArgb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) {
    return (Argb(a) << 24) | (Argb(r) << 16) | (Argb(g) << 8) | Argb(b);
}

class Bitmap {
  public:
    Bitmap() = default;
    // A transparent black picture of the given size (0 × 0 allowed).
    Bitmap(int width, int height);

    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    bool Empty() const { return m_nWidth == 0 || m_nHeight == 0; }
    int Stride() const { return m_nWidth * 4; }  // bytes per row, no padding

    uint8_t* Data() { return m_vPixels.data(); }
    const uint8_t* Data() const { return m_vPixels.data(); }
    Argb* Row(int y) { return reinterpret_cast<Argb*>(m_vPixels.data()) + size_t(y) * m_nWidth; }
    const Argb* Row(int y) const {
        return reinterpret_cast<const Argb*>(m_vPixels.data()) + size_t(y) * m_nWidth;
    }
    Argb Pixel(int x, int y) const { return Row(y)[x]; }
    void SetPixel(int x, int y, Argb argb) { Row(y)[x] = argb; }
    void Fill(Argb argb);

  private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::vector<uint8_t> m_vPixels;
};

class FrameView {
  public:
    // `data` holds `height` bottom-up rows of `stride` bytes, 3 bytes a pixel.
    FrameView(uint8_t* data, int width, int height, int stride)
        : m_pData(data), m_nWidth(width), m_nHeight(height), m_nStride(stride) {}
    // A view of a frame the chain describes (24 bits, positive height).
    FrameView(uint8_t* data, const platform::BITMAPINFO& info);

    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    int Stride() const { return m_nStride; }
    uint8_t* Data() const { return m_pData; }
    // Row `y` counted from the top of the picture.
    uint8_t* Row(int y) const { return m_pData + size_t(m_nHeight - 1 - y) * m_nStride; }

  private:
    uint8_t* m_pData;
    int m_nWidth;
    int m_nHeight;
    int m_nStride;
};

// A bitmap of the frame's pixels, opaque.
Bitmap BitmapFromFrame(const FrameView& frame);

}  // namespace gfx
