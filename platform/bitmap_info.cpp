/*
 * Fills in the description of an uncompressed 24-bit picture, leaving the palette entry and the
 * remaining header fields zero.
 */
#include "platform/bitmap_info.h"

namespace platform {

BITMAPINFO MakeBgr24Info(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = kBiRgb;
    // Counts row padding: 3 by 2 pixels take 12 bytes a row, 24 in all.
    info.bmiHeader.biSizeImage = static_cast<uint32_t>(DibImageBytes(width, height, 24));
    return info;
}

}  // namespace platform
