// The one pixel-format converter of the camera outputs: the channel's
// bottom-up BGR24 frames (rows padded to 4 bytes) into the top-down formats
// consumers take from a camera, through libswscale at the frame's own size.
// Every output (the PipeWire camera, the loopback device) converts here, so
// they all show the same colours: BT.601 limited range for the YUV formats.
//
// Threads: one converter belongs to one thread at a time; it keeps its
// libswscale context and a padded edge row between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/ffmpeg_ptr.h"

namespace gfx {

enum class CameraFormat {
    kYuy2,  // packed 4:2:2, Y0 U Y1 V
    kI420,  // planar 4:2:0, Y then U then V
    kBgrx,  // 32-bit B, G, R, unused
};

const char* CameraFormatName(CameraFormat format);

// Bytes of a picture of `format` with no row padding (the size a consumer's
// buffer holds): width and height even.
size_t CameraFormatBytes(CameraFormat format, int width, int height);

class PixelConverter {
  public:
    PixelConverter() = default;
    PixelConverter(const PixelConverter&) = delete;
    PixelConverter& operator=(const PixelConverter&) = delete;

    // Converts `height` bottom-up rows of `stride` bytes into `dst`, which
    // holds CameraFormatBytes(format, width, height) bytes laid out without
    // padding (I420's planes one after the other). False when the size is
    // not even or libswscale refuses it.
    bool Convert(const uint8_t* bgr, int width, int height, int stride, CameraFormat format,
                 uint8_t* dst);

  private:
    SwsPtr m_pSws;
    int m_nWidth = 0;
    int m_nHeight = 0;
    CameraFormat m_eFormat = CameraFormat::kYuy2;
    std::vector<uint8_t> m_vEdgeRow;  // ScalePackedInBounds's padded last row
};

}  // namespace gfx
