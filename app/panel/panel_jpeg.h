// The preview's JPEG encoder: one MJPEG encoder and one colour converter
// kept open for every frame of the channel, so a picture costs an encode and
// nothing else. Used by one thread at a time (the panel's server thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/ffmpeg_ptr.h"

namespace qmapp {

class PanelJpeg {
  public:
    PanelJpeg() = default;
    PanelJpeg(const PanelJpeg&) = delete;
    PanelJpeg& operator=(const PanelJpeg&) = delete;

    // Encodes a bottom-up BGR24 picture of `stride` bytes a row. False with
    // `error` set; the encoder is opened again for a picture of another size.
    bool Encode(const uint8_t* pixels, int width, int height, int stride, std::vector<uint8_t>& out,
                std::string& error);

  private:
    bool Open(int width, int height, std::string& error);

    gfx::CodecContextPtr m_pCodec;
    gfx::SwsPtr m_pSws;
    gfx::FramePtr m_pFrame;
    gfx::PacketPtr m_pPacket;
    std::vector<uint8_t> m_vEdgeRow;  // the picture's top row, padded for the converter
    int m_nWidth = 0;
    int m_nHeight = 0;
};

}  // namespace qmapp
