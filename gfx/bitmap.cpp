/*
 * Builds zero-filled bitmaps, fills them, and copies bottom-up BGR24 frames into top-down bitmaps,
 * with each side's Row method settling the row order.
 */
#include "gfx/bitmap.h"

#include <algorithm>

namespace gfx {

// One non-positive side empties both, so 5 × -1 becomes 0 × 0; the buffer size relies on both
// sides being declared, hence initialised, before the pixels.
Bitmap::Bitmap(int width, int height)
    : m_nWidth(width > 0 && height > 0 ? width : 0),
      m_nHeight(width > 0 && height > 0 ? height : 0),
      m_vPixels(size_t(m_nWidth) * size_t(m_nHeight) * 4, 0) {}

void Bitmap::Fill(Argb argb) {
    Argb* pixels = reinterpret_cast<Argb*>(m_vPixels.data());
    std::fill(pixels, pixels + size_t(m_nWidth) * m_nHeight, argb);
}

FrameView::FrameView(uint8_t* data, const platform::BITMAPINFO& info)
    : m_pData(data),
      m_nWidth(info.bmiHeader.biWidth),
      m_nHeight(info.bmiHeader.biHeight),
      m_nStride(platform::DibRowBytes(info.bmiHeader.biWidth, 24)) {}

Bitmap BitmapFromFrame(const FrameView& frame) {
    Bitmap out(frame.Width(), frame.Height());
    for (int y = 0; y < out.Height(); ++y) {
        const uint8_t* src = frame.Row(y);
        Argb* dst = out.Row(y);
        for (int x = 0; x < out.Width(); ++x) {
            // Frame bytes run B, G, R, so red sits at offset 2.
            dst[x] = MakeArgb(255, src[3 * x + 2], src[3 * x + 1], src[3 * x]);
        }
    }
    return out;
}

}  // namespace gfx
