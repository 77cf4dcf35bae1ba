#include "source/camera_scaler.h"

#include "gfx/sws_rows.h"
#include "platform/bitmap_info.h"

namespace {

// The DIB pixel layouts by bit count: 5-5-5 and 5-6-5 words with red in the
// high bits, then bytes blue, green, red (and one unused byte).
AVPixelFormat PixelFormat(int bits) {
    switch (bits) {
        case 15:
            return AV_PIX_FMT_RGB555LE;
        case 16:
            return AV_PIX_FMT_RGB565LE;
        case 24:
            return AV_PIX_FMT_BGR24;
        case 32:
            return AV_PIX_FMT_BGR0;
        default:
            return AV_PIX_FMT_NONE;
    }
}

// Stride arithmetic stays in int and the context's limits well inside them.
constexpr int kMaxSide = 16384;

bool ValidSide(int side) {
    return side > 0 && side <= kMaxSide;
}

// DIB rows of 15 bits per pixel take 16 bits.
int RowBytes(int width, int bits) {
    return platform::DibRowBytes(width, bits == 15 ? 16 : bits);
}

}  // namespace

bool CCameraScaler::SetUp(int srcWidth, int srcHeight, int srcBits, int dstWidth, int dstHeight,
                          int dstBits) {
    const AVPixelFormat srcFormat = PixelFormat(srcBits);
    const AVPixelFormat dstFormat = PixelFormat(dstBits);
    if (srcFormat == AV_PIX_FMT_NONE || dstFormat == AV_PIX_FMT_NONE || !ValidSide(srcWidth) ||
        !ValidSide(srcHeight) || !ValidSide(dstWidth) || !ValidSide(dstHeight)) {
        m_pContext.reset();
        m_oBgr24 = gfx::Bgr24Scaler();
        return false;
    }
    if (srcBits == 24 && dstBits == 24) {
        m_pContext.reset();
        if (!m_oBgr24.SetUp(srcWidth, srcHeight, dstWidth, dstHeight)) {
            return false;
        }
    } else {
        m_oBgr24 = gfx::Bgr24Scaler();
        if (!SetUpContext(srcWidth, srcHeight, srcFormat, dstWidth, dstHeight, dstFormat)) {
            return false;
        }
    }
    m_nSrcWidth = srcWidth;
    m_nSrcHeight = srcHeight;
    m_nSrcBits = srcBits;
    m_nDstWidth = dstWidth;
    m_nDstHeight = dstHeight;
    m_nDstBits = dstBits;
    m_nSrcRowBytes = RowBytes(srcWidth, srcBits);
    m_nDstRowBytes = RowBytes(dstWidth, dstBits);
    return true;
}

bool CCameraScaler::SetUpContext(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth,
                                 int dstHeight, AVPixelFormat dstFormat) {
    // Bicubic, as FFmpeg's own scale filter does by default.
    SwsContext* context =
        sws_getCachedContext(m_pContext.release(), srcWidth, srcHeight, srcFormat, dstWidth,
                             dstHeight, dstFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
    m_pContext.reset(context);
    return context != nullptr;
}

bool CCameraScaler::Scale(const unsigned char* source, unsigned char* destination) {
    if (source == nullptr || destination == nullptr) {
        return false;
    }
    if (m_oBgr24.IsSetUp()) {
        return m_oBgr24.Scale(source, size_t(m_nSrcRowBytes), destination, size_t(m_nDstRowBytes));
    }
    if (m_pContext == nullptr) {
        return false;
    }
    // The source may end where an unmapped page begins (a capture buffer).
    uint8_t* dstPlanes[4] = {destination, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {m_nDstRowBytes, 0, 0, 0};
    const int written =
        gfx::ScalePackedInBounds(m_pContext.get(), source, m_nSrcRowBytes, m_nSrcHeight,
                                 m_nDstWidth, m_nDstHeight, dstPlanes, dstStrides, m_vLastRow);
    return written == m_nDstHeight;
}
