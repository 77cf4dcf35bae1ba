// Windows device-independent bitmap descriptions with the Windows layout, so
// a frame description can be copied, compared and handed to a reader byte for
// byte as the original platform would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

inline constexpr uint32_t kBiRgb = 0;  // uncompressed pixels

#pragma pack(push, 2)
struct BITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;  // positive: rows bottom-up
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};

struct BITMAPFILEHEADER {
    uint16_t bfType;
    uint32_t bfSize;
    uint16_t bfReserved1;
    uint16_t bfReserved2;
    uint32_t bfOffBits;
};
#pragma pack(pop)

static_assert(sizeof(BITMAPINFOHEADER) == 40);
static_assert(sizeof(BITMAPINFO) == 44);
static_assert(sizeof(BITMAPFILEHEADER) == 14);

// Bytes of one row, padded to a multiple of 4 as DIB rows are.
constexpr int DibRowBytes(int width, int bitCount) {
    return ((width * bitCount + 31) / 32) * 4;
}

// Bytes of a whole picture: row size times the absolute height.
constexpr int DibImageBytes(int width, int height, int bitCount) {
    return DibRowBytes(width, bitCount) * (height < 0 ? -height : height);
}

// The bytes of a frame's pixels as its header gives them: biSizeImage, or
// the rows' size when the header leaves it 0 (as an uncompressed one may).
inline size_t DibFrameBytes(const BITMAPINFOHEADER& header) {
    return header.biSizeImage != 0 ? static_cast<size_t>(header.biSizeImage)
                                   : static_cast<size_t>(DibImageBytes(
                                         header.biWidth, header.biHeight, header.biBitCount));
}

// The description of a bottom-up 24-bit picture of the given size.
BITMAPINFO MakeBgr24Info(int width, int height);

}  // namespace platform
