#include "app/panel/panel_jpeg.h"

#include "gfx/sws_rows.h"

namespace qmapp {
namespace {

// The preview travels over loopback many times a second: a middle quality
// keeps a frame near 40 KB, and the eye does not see the loss at this size.
constexpr int kQuantiser = 6;

}  // namespace

bool PanelJpeg::Open(int width, int height, std::string& error) {
    m_pCodec.reset();
    m_pSws.reset();
    m_nWidth = m_nHeight = 0;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) {
        error = "no JPEG encoder";
        return false;
    }
    gfx::CodecContextPtr ctx(avcodec_alloc_context3(codec));
    gfx::FramePtr frame(av_frame_alloc());
    gfx::PacketPtr packet(av_packet_alloc());
    if (!ctx || !frame || !packet) {
        error = "out of memory";
        return false;
    }
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->color_range = AVCOL_RANGE_JPEG;
    ctx->time_base = AVRational{1, 20};
    ctx->thread_count = 1;
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = kQuantiser * FF_QP2LAMBDA;
    const int ret = avcodec_open2(ctx.get(), codec, nullptr);
    if (ret < 0) {
        error = "cannot open the JPEG encoder: " + gfx::ErrorText(ret);
        return false;
    }
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->width = width;
    frame->height = height;
    frame->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        error = "out of memory";
        return false;
    }
    // Same size in and out: only the colour conversion runs, so the fastest
    // filter loses nothing.
    // The J format is named by its planes only (swscale warns about it);
    // full range is set on the converter instead.
    gfx::SwsPtr sws(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height,
                                   AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
    if (!sws) {
        error = "cannot convert the picture for JPEG";
        return false;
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
    m_nWidth = width;
    m_nHeight = height;
    return true;
}

bool PanelJpeg::Encode(const uint8_t* pixels, int width, int height, int stride,
                       std::vector<uint8_t>& out, std::string& error) {
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width * 3) {
        error = "no picture to encode";
        return false;
    }
    if ((width != m_nWidth || height != m_nHeight) && !Open(width, height, error)) {
        return false;
    }
    if (av_frame_make_writable(m_pFrame.get()) < 0) {
        error = "out of memory";
        return false;
    }
    // Rows are bottom-up: start at the last row and walk back. The top row
    // ends the caller's buffer, so it is read from a padded copy.
    if (gfx::ScalePackedInBounds(m_pSws.get(), pixels + static_cast<ptrdiff_t>(height - 1) * stride,
                                 -stride, height, width, height, m_pFrame->data, m_pFrame->linesize,
                                 m_vEdgeRow) != height) {
        error = "cannot convert the picture for JPEG";
        return false;
    }
    m_pFrame->quality = m_pCodec->global_quality;
    m_pFrame->pts = AV_NOPTS_VALUE;
    int ret = avcodec_send_frame(m_pCodec.get(), m_pFrame.get());
    if (ret >= 0) {
        ret = avcodec_receive_packet(m_pCodec.get(), m_pPacket.get());
    }
    if (ret < 0) {
        error = "cannot encode the picture: " + gfx::ErrorText(ret);
        // A failed encoder may hold a frame; start again with a fresh one.
        m_pCodec.reset();
        m_nWidth = m_nHeight = 0;
        return false;
    }
    out.assign(m_pPacket->data, m_pPacket->data + m_pPacket->size);
    av_packet_unref(m_pPacket.get());
    return true;
}

}  // namespace qmapp
