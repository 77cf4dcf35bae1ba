#include "source/camera_scaler.h"

#include <cstring>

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
        return false;
    }
    // Bicubic, as FFmpeg's own scale filter does by default.
    SwsContext* context =
        sws_getCachedContext(m_pContext.release(), srcWidth, srcHeight, srcFormat, dstWidth,
                             dstHeight, dstFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
    m_pContext.reset(context);
    if (context == nullptr) {
        return false;
    }
    m_nSrcWidth = srcWidth;
    m_nSrcHeight = srcHeight;
    m_nSrcBits = srcBits;
    m_nDstWidth = dstWidth;
    m_nDstHeight = dstHeight;
    m_nDstBits = dstBits;
    m_nSrcRowBytes = RowBytes(srcWidth, srcBits);
    m_nDstRowBytes = RowBytes(dstWidth, dstBits);
    // Zeros after the copied row: what the readers take beyond it.
    m_vLastRow.assign(static_cast<size_t>(m_nSrcRowBytes) + kRowPadding, 0);
    return true;
}

bool CCameraScaler::Scale(const unsigned char* source, unsigned char* destination) {
    if (m_pContext == nullptr || source == nullptr || destination == nullptr) {
        return false;
    }
    // libswscale's packed-pixel readers take whole vector widths and so read
    // past the end of a row; inside the picture that lands in the next row,
    // after the last row it would land outside the caller's buffer. So every
    // row but the last is read in place, and the last from a padded copy: two
    // slices, in order, give the same picture as one call.
    const size_t rowBytes = static_cast<size_t>(m_nSrcRowBytes);
    const int srcStrides[4] = {m_nSrcRowBytes, 0, 0, 0};
    uint8_t* dstPlanes[4] = {destination, nullptr, nullptr, nullptr};
    const int dstStrides[4] = {m_nDstRowBytes, 0, 0, 0};
    int written = 0;
    if (m_nSrcHeight > 1) {
        const uint8_t* head[4] = {source, nullptr, nullptr, nullptr};
        written += sws_scale(m_pContext.get(), head, srcStrides, 0, m_nSrcHeight - 1, dstPlanes,
                             dstStrides);
    }
    std::memcpy(m_vLastRow.data(), source + rowBytes * static_cast<size_t>(m_nSrcHeight - 1),
                rowBytes);
    const uint8_t* tail[4] = {m_vLastRow.data(), nullptr, nullptr, nullptr};
    written +=
        sws_scale(m_pContext.get(), tail, srcStrides, m_nSrcHeight - 1, 1, dstPlanes, dstStrides);
    return written == m_nDstHeight;
}
