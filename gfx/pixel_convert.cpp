#include "gfx/pixel_convert.h"

#include "gfx/sws_rows.h"

namespace gfx {
namespace {

AVPixelFormat PixelFormatOf(CameraFormat format) {
    switch (format) {
        case CameraFormat::kYuy2:
            return AV_PIX_FMT_YUYV422;
        case CameraFormat::kI420:
            return AV_PIX_FMT_YUV420P;
        case CameraFormat::kBgrx:
            return AV_PIX_FMT_BGR0;
    }
    return AV_PIX_FMT_NONE;
}

}  // namespace

const char* CameraFormatName(CameraFormat format) {
    switch (format) {
        case CameraFormat::kYuy2:
            return "YUY2";
        case CameraFormat::kI420:
            return "I420";
        case CameraFormat::kBgrx:
            return "BGRx";
    }
    return "?";
}

size_t CameraFormatBytes(CameraFormat format, int width, int height) {
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    switch (format) {
        case CameraFormat::kYuy2:
            return pixels * 2;
        case CameraFormat::kI420:
            return pixels + pixels / 2;
        case CameraFormat::kBgrx:
            return pixels * 4;
    }
    return 0;
}

bool PixelConverter::Convert(const uint8_t* bgr, int width, int height, int stride,
                             CameraFormat format, uint8_t* dst) {
    if (bgr == nullptr || dst == nullptr || width <= 0 || height <= 0 || width % 2 != 0 ||
        height % 2 != 0 || stride < width * 3) {
        return false;
    }
    if (!m_pSws || width != m_nWidth || height != m_nHeight || format != m_eFormat) {
        // Same size in and out: no filter runs, only the matrix; accurate
        // rounding keeps a flat colour one value, as a hand-made matrix would.
        // I420 goes without it: libswscale then takes its unscaled BGR24 to
        // 4:2:0 path, 2x faster, within a step of the same values.
        const int flags = format == CameraFormat::kI420 ? SWS_POINT : SWS_POINT | SWS_ACCURATE_RND;
        m_pSws.reset(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height,
                                    PixelFormatOf(format), flags, nullptr, nullptr, nullptr));
        if (!m_pSws) {
            return false;
        }
        m_nWidth = width;
        m_nHeight = height;
        m_eFormat = format;
    }
    uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {0, 0, 0, 0};
    const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
    switch (format) {
        case CameraFormat::kYuy2:
            strides[0] = width * 2;
            break;
        case CameraFormat::kBgrx:
            strides[0] = width * 4;
            break;
        case CameraFormat::kI420:
            strides[0] = width;
            planes[1] = dst + luma;
            planes[2] = dst + luma + luma / 4;
            strides[1] = strides[2] = width / 2;
            break;
    }
    // Bottom-up: start at the last row in memory and step back.
    const uint8_t* top = bgr + static_cast<ptrdiff_t>(stride) * (height - 1);
    return ScalePackedInBounds(m_pSws.get(), top, -stride, height, width, height, planes, strides,
                               m_vEdgeRow) == height;
}

}  // namespace gfx
