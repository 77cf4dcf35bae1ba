#include "media/media_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace media {

FormatPtr OpenInput(const char* path, std::string* error) {
    AVFormatContext* raw = nullptr;
    int ret = avformat_open_input(&raw, path, nullptr, nullptr);
    if (ret != 0) {
        if (error) {
            *error = ErrorText(ret);
        }
        return nullptr;
    }
    FormatPtr format(raw);
    // The analysis decodes a picture of a stream whose header leaves its
    // format open: that picture is held to the bound as well.
    std::vector<AVDictionary*> options(format->nb_streams, nullptr);
    for (AVDictionary*& streamOptions : options) {
        av_dict_set_int(&streamOptions, "max_pixels", kMaxPicturePixels, 0);
    }
    ret = avformat_find_stream_info(format.get(), options.empty() ? nullptr : options.data());
    for (AVDictionary*& streamOptions : options) {
        av_dict_free(&streamOptions);
    }
    if (ret < 0) {
        if (error) {
            *error = ErrorText(ret);
        }
        return nullptr;
    }
    return format;
}

namespace {

// Four frame threads keep a 1080p stream well ahead of real time; each more
// holds another set of pictures (automatic, on a 15-core machine, doubled
// the memory for no faster playing).
constexpr unsigned kMaxDecoderThreads = 4;

int DecoderThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 0 : static_cast<int>(std::min(cores, kMaxDecoderThreads));
}

}  // namespace

CodecPtr OpenDecoder(const AVStream* stream, std::string* error, int lowres) {
    const AVCodecParameters* par = stream->codecpar;
    if (par->codec_type == AVMEDIA_TYPE_VIDEO &&
        (par->width > kMaxPictureSide || par->height > kMaxPictureSide ||
         static_cast<long long>(par->width) * par->height > kMaxPicturePixels)) {
        if (error) {
            *error = "the picture is " + std::to_string(par->width) + " x " +
                     std::to_string(par->height) + ", beyond the bound of " +
                     std::to_string(kMaxPictureSide) + " a side and " +
                     std::to_string(kMaxPicturePixels) + " pixels";
        }
        return nullptr;
    }
    const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!decoder) {
        if (error) {
            *error = "no decoder";
        }
        return nullptr;
    }
    CodecPtr codec(avcodec_alloc_context3(decoder));
    if (!codec) {
        if (error) {
            *error = "out of memory";
        }
        return nullptr;
    }
    int ret = avcodec_parameters_to_context(codec.get(), stream->codecpar);
    if (ret >= 0) {
        codec->pkt_timebase = stream->time_base;
        codec->thread_count = DecoderThreads();
        codec->max_pixels = kMaxPicturePixels;
        codec->lowres = std::clamp(lowres, 0, static_cast<int>(decoder->max_lowres));
        ret = avcodec_open2(codec.get(), decoder, nullptr);
    }
    if (ret < 0) {
        if (error) {
            *error = ErrorText(ret);
        }
        return nullptr;
    }
    return codec;
}

int DecodePacket(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame,
                 const std::function<bool(AVFrame*)>& onFrame) {
    bool sent = false;
    bool stop = false;
    int result = 0;
    while (!stop) {
        if (!sent) {
            int ret = avcodec_send_packet(codec, packet);
            if (ret == 0 || ret == AVERROR_EOF) {
                sent = true;
            } else if (ret != AVERROR(EAGAIN)) {
                return ret;
            }
        }
        int ret = avcodec_receive_frame(codec, frame);
        if (ret == 0) {
            stop = !onFrame(frame);
            av_frame_unref(frame);
            continue;
        }
        if (ret == AVERROR(EAGAIN)) {
            if (sent) {
                break;  // the decoder wants the next packet
            }
            continue;  // room again: send now
        }
        if (ret != AVERROR_EOF) {
            result = ret;
        }
        break;
    }
    return result;
}

namespace {

int Sign(int32_t v) {
    return v > 0 ? 1 : v < 0 ? -1 : 0;
}

// The libswscale matrix for a picture's colour space; one that names none is
// taken by its size, as HD files are made in BT.709 and SD ones in BT.601.
int SwsColourSpace(const AVFrame* frame) {
    switch (frame->colorspace) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
            return SWS_CS_ITU601;
        default:
            return frame->width >= 1280 || frame->height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    }
}

// Full-range luma and chroma (0 … 255) rather than limited (16 … 235): the
// stream's flag, or the JPEG formats that are full range by definition.
bool FullRange(const AVFrame* frame) {
    switch (frame->format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return frame->color_range == AVCOL_RANGE_JPEG;
    }
}

bool IsYuv(int format) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return desc && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components >= 3;
}

// A picture that shrinks by more than half on either side is filtered over
// the area each output pixel covers (libswscale widens its bilinear filter by
// the ratio); bicubic's wider taps only cost there. Closer sizes keep bicubic.
int ScaleFilter(int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    return srcWidth > 2 * dstWidth || srcHeight > 2 * dstHeight ? SWS_BILINEAR : SWS_BICUBIC;
}

SwsContext* MakeScaler(const AVFrame* frame, int dstWidth, int dstHeight, int threads) {
    SwsContext* sws = sws_alloc_context();
    if (!sws) {
        return nullptr;
    }
    const auto format = static_cast<AVPixelFormat>(frame->format);
    // The options sws_getContext sets, and the thread count.
    if (av_opt_set_int(sws, "srcw", frame->width, 0) < 0 ||
        av_opt_set_int(sws, "srch", frame->height, 0) < 0 ||
        av_opt_set_pixel_fmt(sws, "src_format", format, 0) < 0 ||
        av_opt_set_int(sws, "dstw", dstWidth, 0) < 0 ||
        av_opt_set_int(sws, "dsth", dstHeight, 0) < 0 ||
        av_opt_set_pixel_fmt(sws, "dst_format", AV_PIX_FMT_BGR24, 0) < 0 ||
        av_opt_set_int(sws, "sws_flags",
                       ScaleFilter(frame->width, frame->height, dstWidth, dstHeight), 0) < 0 ||
        av_opt_set_int(sws, "threads", threads, 0) < 0 ||
        sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        return nullptr;
    }
    if (IsYuv(frame->format)) {
        // The picture's own matrix and range, to full-range RGB.
        const int* table = sws_getCoefficients(SwsColourSpace(frame));
        sws_setColorspaceDetails(sws, table, FullRange(frame) ? 1 : 0,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    return sws;
}

// Where a picture of displayed size w × h (its sample aspect ratio counted)
// goes in dstWidth × dstHeight: all of it when stretched, else the largest
// box of its shape, centred.
void Place(const AVFrame* frame, bool swaps, int dstWidth, int dstHeight, const Fit& fit, int& x,
           int& y, int& w, int& h) {
    x = 0;
    y = 0;
    w = dstWidth;
    h = dstHeight;
    if (fit.stretch) {
        return;
    }
    double shownWidth = frame->width;
    double shownHeight = frame->height;
    if (frame->sample_aspect_ratio.num > 0 && frame->sample_aspect_ratio.den > 0) {
        shownWidth *= av_q2d(frame->sample_aspect_ratio);
    }
    if (swaps) {
        std::swap(shownWidth, shownHeight);
    }
    if (shownWidth * dstHeight > shownHeight * dstWidth) {
        h = std::clamp(static_cast<int>(std::lround(dstWidth * shownHeight / shownWidth)), 1,
                       dstHeight);
        y = (dstHeight - h) / 2;
    } else {
        w = std::clamp(static_cast<int>(std::lround(dstHeight * shownWidth / shownHeight)), 1,
                       dstWidth);
        x = (dstWidth - w) / 2;
    }
}

}  // namespace

Orientation OrientationFromMatrix(const int32_t* m) {
    Orientation o;
    if (!m) {
        return o;
    }
    // a = m[0], b = m[1], c = m[3], d = m[4] map a stored pixel (p, q) to
    // the displayed (a p + c q, b p + d q); only their signs count here (a
    // scale is the container's business, not the picture's shape).
    const int64_t straight = std::llabs(static_cast<int64_t>(m[0])) + std::llabs(m[4]);
    const int64_t turned = std::llabs(static_cast<int64_t>(m[1])) + std::llabs(m[3]);
    if (straight == 0 && turned == 0) {
        return o;
    }
    // The inverse of an orthogonal matrix is its transpose: the displayed
    // (x, y) comes from (a x + b y, c x + d y).
    if (straight >= turned) {
        o.a = Sign(m[0]) != 0 ? Sign(m[0]) : 1;
        o.d = Sign(m[4]) != 0 ? Sign(m[4]) : 1;
        o.b = o.c = 0;
    } else {
        o.a = o.d = 0;
        o.b = Sign(m[1]) != 0 ? Sign(m[1]) : 1;
        o.c = Sign(m[3]) != 0 ? Sign(m[3]) : 1;
    }
    return o;
}

Orientation StreamOrientation(const AVStream* stream) {
    if (!stream) {
        return {};
    }
    size_t size = 0;
    const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t)) {
        return {};
    }
    return OrientationFromMatrix(reinterpret_cast<const int32_t*>(data));
}

int ConvertThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 2 ? 1 : static_cast<int>(std::min(4u, cores / 2));
}

BottomUpConverter::BottomUpConverter(int threads) : m_nAskedThreads(threads) {}

BottomUpConverter::~BottomUpConverter() {
    sws_freeContext(m_pSws);
}

bool BottomUpConverter::Convert(const AVFrame* frame, uint8_t* dst, int dstWidth, int dstHeight,
                                Orientation turn, Fit fit) {
    if (!TakesSize(frame) || dstWidth <= 0 || dstHeight <= 0 || !m_pScaled) {
        return false;
    }
    if (const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_DISPLAYMATRIX);
        side && side->size >= 9 * sizeof(int32_t)) {
        turn = OrientationFromMatrix(reinterpret_cast<const int32_t*>(side->data));
    }
    int boxX = 0, boxY = 0, boxWidth = 0, boxHeight = 0;
    Place(frame, turn.Swaps(), dstWidth, dstHeight, fit, boxX, boxY, boxWidth, boxHeight);
    // The picture is scaled as stored, to the box's size before the turn.
    const int scaledWidth = turn.Swaps() ? boxHeight : boxWidth;
    const int scaledHeight = turn.Swaps() ? boxWidth : boxHeight;
    const Key key{frame->width,     frame->height, frame->format, SwsColourSpace(frame),
                  FullRange(frame), scaledWidth,   scaledHeight};
    if (!m_pSws || !(key == m_oKey)) {
        sws_freeContext(m_pSws);
        // Threads pay only for a large output: a 1080p picture made 640 x 480
        // took 1.21 ms over four threads against 1.47 ms in one, for 18 %
        // more processor time.
        m_nThreads = m_nAskedThreads > 0 ? m_nAskedThreads
                     : static_cast<long long>(scaledWidth) * scaledHeight >= kThreadedPixels
                         ? ConvertThreads()
                         : 1;
        m_pSws = MakeScaler(frame, scaledWidth, scaledHeight, m_nThreads);
        m_oKey = key;
        av_frame_unref(m_pScaled.get());
        m_pScaled->width = scaledWidth;
        m_pScaled->height = scaledHeight;
        m_pScaled->format = AV_PIX_FMT_BGR24;
        // Rows aligned and padded for the scaler's vector stores.
        if (m_pSws && av_frame_get_buffer(m_pScaled.get(), 64) < 0) {
            sws_freeContext(m_pSws);
            m_pSws = nullptr;
        }
    }
    if (!m_pSws) {
        return false;
    }
    AVFrame* scaled = m_pScaled.get();
    if (m_nThreads <= 1 || !frame->buf[0]) {
        // One thread (or a picture without buffers to share with the
        // workers): one call on the caller's thread.
        if (sws_scale(m_pSws, frame->data, frame->linesize, 0, frame->height, scaled->data,
                      scaled->linesize) != scaledHeight) {
            return false;
        }
    } else if (sws_scale_frame(m_pSws, scaled, frame) < 0) {  // bands over the workers
        return false;
    }
    const size_t stride = static_cast<size_t>(dstWidth) * 3;
    // Display row r goes to dst row dstHeight - 1 - r: bottom-up.
    auto rowOf = [&](int r) { return dst + static_cast<size_t>(dstHeight - 1 - r) * stride; };
    if (boxWidth != dstWidth || boxHeight != dstHeight) {
        const uint8_t bar[3] = {static_cast<uint8_t>(fit.barColour),
                                static_cast<uint8_t>(fit.barColour >> 8),
                                static_cast<uint8_t>(fit.barColour >> 16)};
        for (int r = 0; r < dstHeight; ++r) {
            uint8_t* row = rowOf(r);
            for (int x = 0; x < dstWidth; ++x) {
                std::memcpy(row + x * 3, bar, 3);
            }
        }
    }
    const uint8_t* src = scaled->data[0];
    const ptrdiff_t srcStride = scaled->linesize[0];
    if (turn.Identity()) {
        for (int r = 0; r < boxHeight; ++r) {
            std::memcpy(rowOf(boxY + r) + static_cast<size_t>(boxX) * 3, src + r * srcStride,
                        static_cast<size_t>(boxWidth) * 3);
        }
        return true;
    }
    // The stored pixel (p, q) of the displayed (x, y): p = a x + b y, q =
    // c x + d y, counted from the far side where negative.
    const int p0 = (turn.a < 0 || turn.b < 0) ? scaledWidth - 1 : 0;
    const int q0 = (turn.c < 0 || turn.d < 0) ? scaledHeight - 1 : 0;
    for (int y = 0; y < boxHeight; ++y) {
        uint8_t* out = rowOf(boxY + y) + static_cast<size_t>(boxX) * 3;
        int p = p0 + turn.b * y;
        int q = q0 + turn.d * y;
        for (int x = 0; x < boxWidth; ++x, p += turn.a, q += turn.c, out += 3) {
            std::memcpy(out, src + q * srcStride + p * 3, 3);
        }
    }
    return true;
}

void ScaleSamples(int16_t* samples, size_t count, double volume) {
    if (volume == 1.0) {
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        double v = std::trunc(samples[i] * volume);
        if (v > std::numeric_limits<int16_t>::max()) {
            v = std::numeric_limits<int16_t>::max();
        } else if (v < std::numeric_limits<int16_t>::min()) {
            v = std::numeric_limits<int16_t>::min();
        } else if (std::isnan(v)) {
            v = 0;
        }
        samples[i] = static_cast<int16_t>(v);
    }
}

double FrameStepSeconds(AVRational rate) {
    // Rates outside 15 … 50 are taken as 25: stills, slide clips and 60 Hz
    // captures all play at the frame thread's comfortable pace.
    double fps = rate.den != 0 ? static_cast<double>(rate.num) / rate.den : NAN;
    if (std::isnan(fps) || fps < 15 || fps > 50) {
        fps = 25;
    }
    return 1.0 / fps;
}

int VideoDelayMs(double frameStep, bool audioPlayed, double videoClock, double audioClock) {
    const int base = static_cast<int>(frameStep * 1000.0);
    if (!audioPlayed) {
        return base;
    }
    // The distance is in seconds, so the narrow 200 … 400 band never holds
    // and late pictures always get 0.6, early ones 1.4 of the base delay.
    const float d = static_cast<float>(std::fabs(videoClock - audioClock));
    const bool band = d > 200 && d < 400;
    if (audioClock > videoClock) {
        return static_cast<int>(base * (band ? 0.8 : 0.6));
    }
    if (videoClock > audioClock) {
        return static_cast<int>(base * (band ? 1.2 : 1.4));
    }
    return base;
}

}  // namespace media
