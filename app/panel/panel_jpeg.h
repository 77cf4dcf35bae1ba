// The preview's JPEG encoder: gfx's encoder kept open for every frame of the
// channel, so a picture costs an encode and nothing else. Used by one thread
// at a time (the panel's server thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/jpeg_encoder.h"

namespace qmapp {

class PanelJpeg {
  public:
    PanelJpeg();
    PanelJpeg(const PanelJpeg&) = delete;
    PanelJpeg& operator=(const PanelJpeg&) = delete;

    // Encodes a bottom-up BGR24 picture of `stride` bytes a row. False with
    // `error` set; the encoder is opened again for a picture of another size.
    bool Encode(const uint8_t* pixels, int width, int height, int stride, std::vector<uint8_t>& out,
                std::string& error);

  private:
    gfx::JpegEncoder m_oEncoder;
};

}  // namespace qmapp
