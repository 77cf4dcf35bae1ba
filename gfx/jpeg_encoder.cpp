#include "gfx/jpeg_encoder.h"

#include <algorithm>

#include "gfx/picture.h"
#include "gfx/sws_rows.h"

namespace gfx {

JpegEncoder::JpegEncoder(int quality, bool fastConversion)
    : m_nQuantiser(Quantiser(quality)), m_bFastConversion(fastConversion) {}

bool JpegEncoder::Open(AVPixelFormat format, int width, int height, std::string* error) {
    const auto fail = [error](const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    m_pCodec.reset();
    m_pSws.reset();
    m_nWidth = m_nHeight = 0;
    m_eFormat = AV_PIX_FMT_NONE;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) {
        return fail("no JPEG encoder");
    }
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!ctx || !frame || !packet) {
        return fail("out of memory");
    }
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->color_range = AVCOL_RANGE_JPEG;
    ctx->time_base = AVRational{1, 25};
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = m_nQuantiser * FF_QP2LAMBDA;
    const int ret = avcodec_open2(ctx.get(), codec, nullptr);
    if (ret < 0) {
        return fail("cannot open the JPEG encoder: " + ErrorText(ret));
    }
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->width = width;
    frame->height = height;
    frame->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return fail("out of memory");
    }
    // Same size in and out: only the colour conversion and the chroma
    // subsampling run. The J format is named by its planes only (swscale
    // warns about it); full range is set on the converter instead.
    const int flags = m_bFastConversion ? SWS_POINT : SWS_BICUBIC | SWS_ACCURATE_RND;
    SwsPtr sws(sws_getContext(width, height, format, width, height, AV_PIX_FMT_YUV420P, flags,
                              nullptr, nullptr, nullptr));
    if (!sws) {
        return fail("cannot convert the picture for JPEG");
    }
    int* inTable = nullptr;
    int* outTable = nullptr;
    int inFull = 0, outFull = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(sws.get(), &inTable, &inFull, &outTable, &outFull, &brightness,
                                 &contrast, &saturation) >= 0) {
        sws_setColorspaceDetails(sws.get(), sws_getCoefficients(SWS_CS_ITU601), 1,
                                 sws_getCoefficients(SWS_CS_ITU601), 1, brightness, contrast,
                                 saturation);
    }
    m_pCodec = std::move(ctx);
    m_pFrame = std::move(frame);
    m_pPacket = std::move(packet);
    m_pSws = std::move(sws);
    m_eFormat = format;
    m_nWidth = width;
    m_nHeight = height;
    return true;
}

bool JpegEncoder::Encode(const uint8_t* topRow, int stride, AVPixelFormat format, int width,
                         int height, std::vector<uint8_t>& out, std::string* error) {
    const auto fail = [error](const std::string& reason) {
        if (error != nullptr) {
            *error = reason;
        }
        return false;
    };
    const int bytesPerPixel = format == AV_PIX_FMT_BGRA ? 4 : 3;
    if (topRow == nullptr || width <= 0 || height <= 0 ||
        (format != AV_PIX_FMT_BGR24 && format != AV_PIX_FMT_BGRA) ||
        std::abs(static_cast<long long>(stride)) < static_cast<long long>(width) * bytesPerPixel) {
        return fail("no picture to encode");
    }
    // JPEG's sides are 16-bit.
    if (width > 65535 || height > 65535 ||
        static_cast<long long>(width) * height > kMaxPicturePixels) {
        return fail("the picture is too large: " + std::to_string(width) + " x " +
                    std::to_string(height));
    }
    if ((width != m_nWidth || height != m_nHeight || format != m_eFormat) &&
        !Open(format, width, height, error)) {
        return false;
    }
    if (av_frame_make_writable(m_pFrame.get()) < 0) {
        return fail("out of memory");
    }
    if (ScalePackedInBounds(m_pSws.get(), topRow, stride, height, width, height, m_pFrame->data,
                            m_pFrame->linesize, m_vEdgeRow) != height) {
        return fail("cannot convert the picture for JPEG");
    }
    m_pFrame->quality = m_pCodec->global_quality;
    m_pFrame->pts = AV_NOPTS_VALUE;
    int ret = avcodec_send_frame(m_pCodec.get(), m_pFrame.get());
    if (ret >= 0) {
        ret = avcodec_receive_packet(m_pCodec.get(), m_pPacket.get());
    }
    if (ret < 0) {
        // A failed encoder may hold a frame; start again with a fresh one.
        m_pCodec.reset();
        m_nWidth = m_nHeight = 0;
        return fail("cannot encode the picture: " + ErrorText(ret));
    }
    out.assign(m_pPacket->data, m_pPacket->data + m_pPacket->size);
    av_packet_unref(m_pPacket.get());
    return true;
}

}  // namespace gfx
