// CCameraScaler: stretches a whole camera picture onto a whole picture of
// another size (no bars: a wider picture is squeezed), rows kept in their
// order, so bottom-up pictures stay bottom-up. Pictures are DIB rows of
// ((width × bit count + 31) / 32) × 4 bytes without gaps, at 15, 16, 24 or
// 32 bits per pixel. 24 bits onto 24 bits, the camera's own case, goes
// through gfx::Bgr24Scaler (a triangle filter, bilinear when enlarging);
// the other layouts through libswscale. The tables or the scaling context are
// kept while the pair of sizes stays the same. Belongs to one thread at a
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "gfx/ffmpeg_ptr.h"
#include "gfx/simd/scale_bgr24.h"

class CCameraScaler {
  public:
    // Prepares for source width × height at `srcBits` onto destination
    // width × height at `dstBits`. False (and Scale refuses) for a side of 0
    // or less, or a bit count other than 15, 16, 24 and 32.
    bool SetUp(int srcWidth, int srcHeight, int srcBits, int dstWidth, int dstHeight, int dstBits);
    // Scales one picture; false, `destination` untouched, when not set up.
    bool Scale(const unsigned char* source, unsigned char* destination);

    int SourceRowBytes() const { return m_nSrcRowBytes; }
    int DestinationRowBytes() const { return m_nDstRowBytes; }

  private:
    bool SetUpContext(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth,
                      int dstHeight, AVPixelFormat dstFormat);

    int m_nSrcHeight = 0;
    int m_nSrcWidth = 0;
    int m_nSrcBits = 0;
    int m_nDstHeight = 0;
    int m_nDstWidth = 0;
    int m_nDstBits = 0;
    int m_nSrcRowBytes = 0;
    int m_nDstRowBytes = 0;
    gfx::Bgr24Scaler m_oBgr24;  // set up for 24 bits onto 24 bits only
    gfx::SwsPtr m_pContext;     // for the other layouts; null until a SetUp succeeds
    // The source's last row, padded, for gfx::ScalePackedInBounds.
    std::vector<uint8_t> m_vLastRow;
};
