// The one JPEG encoder: FFmpeg's MJPEG encoder and a colour converter kept
// open for pictures of one size, so a run of pictures (the panel's preview)
// costs an encode each and a single picture (a thumbnail, a snapshot) the
// same code. Used by one thread at a time; separate encoders are independent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/ffmpeg_ptr.h"

namespace gfx {

class JpegEncoder {
  public:
    // `quality` 1 (worst) … 100 (best), onto MJPEG's quantiser scale 31 … 2.
    // `fastConversion`: the chroma is subsampled by picking (for many pictures
    // a second); otherwise filtered with accurate rounding (files).
    explicit JpegEncoder(int quality = 90, bool fastConversion = false);
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // Encodes `height` rows of packed BGR24 or BGRA pixels (alpha ignored):
    // `topRow` is the picture's top row and `stride` the step to the next,
    // negative for a bottom-up picture. The row at the highest address is
    // read from a padded copy, so the picture may end where unmapped memory
    // begins. False with `error` set; the encoder is opened again for a
    // picture of another size or format.
    bool Encode(const uint8_t* topRow, int stride, AVPixelFormat format, int width, int height,
                std::vector<uint8_t>& out, std::string* error);

    // The quantiser a quality maps to (2 … 31).
    static constexpr int Quantiser(int quality) {
        return 31 - ((quality < 1 ? 1 : quality > 100 ? 100 : quality) - 1) * 29 / 99;
    }

  private:
    bool Open(AVPixelFormat format, int width, int height, std::string* error);

    int m_nQuantiser;
    bool m_bFastConversion;
    CodecContextPtr m_pCodec;
    SwsPtr m_pSws;
    FramePtr m_pFrame;
    PacketPtr m_pPacket;
    std::vector<uint8_t> m_vEdgeRow;  // the last row in memory, padded for the converter
    AVPixelFormat m_eFormat = AV_PIX_FMT_NONE;
    int m_nWidth = 0;
    int m_nHeight = 0;
};

}  // namespace gfx
