#include "media/media_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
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

// The threaded scaler writes through a frame with a buffer; the caller's
// memory is not the buffer's to free.
void KeepBuffer(void*, uint8_t*) {}

SwsContext* MakeScaler(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth,
                       int dstHeight, int threads) {
    SwsContext* sws = sws_alloc_context();
    if (!sws) {
        return nullptr;
    }
    // The options sws_getContext sets, and the thread count.
    if (av_opt_set_int(sws, "srcw", srcWidth, 0) < 0 ||
        av_opt_set_int(sws, "srch", srcHeight, 0) < 0 ||
        av_opt_set_pixel_fmt(sws, "src_format", srcFormat, 0) < 0 ||
        av_opt_set_int(sws, "dstw", dstWidth, 0) < 0 ||
        av_opt_set_int(sws, "dsth", dstHeight, 0) < 0 ||
        av_opt_set_pixel_fmt(sws, "dst_format", AV_PIX_FMT_BGR24, 0) < 0 ||
        av_opt_set_int(sws, "sws_flags", SWS_BICUBIC, 0) < 0 ||
        av_opt_set_int(sws, "threads", threads, 0) < 0 ||
        sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        return nullptr;
    }
    return sws;
}

}  // namespace

int ConvertThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores <= 2 ? 1 : static_cast<int>(std::min(4u, cores / 2));
}

BottomUpConverter::BottomUpConverter(int threads)
    : m_nThreads(threads > 0 ? threads : ConvertThreads()) {}

BottomUpConverter::~BottomUpConverter() {
    sws_freeContext(m_pSws);
}

bool BottomUpConverter::Convert(const AVFrame* frame, uint8_t* dst, int dstWidth, int dstHeight) {
    if (!TakesSize(frame) || dstWidth <= 0 || dstHeight <= 0 || !m_pDst) {
        return false;
    }
    if (!m_pSws || frame->width != m_nSrcWidth || frame->height != m_nSrcHeight ||
        frame->format != m_nSrcFormat || dstWidth != m_nDstWidth || dstHeight != m_nDstHeight) {
        sws_freeContext(m_pSws);
        m_pSws = MakeScaler(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                            dstWidth, dstHeight, m_nThreads);
        m_nSrcWidth = frame->width;
        m_nSrcHeight = frame->height;
        m_nSrcFormat = frame->format;
        m_nDstWidth = dstWidth;
        m_nDstHeight = dstHeight;
    }
    if (!m_pSws) {
        return false;
    }
    const int stride = dstWidth * 3;
    uint8_t* const last = dst + static_cast<ptrdiff_t>(dstHeight - 1) * stride;
    if (m_nThreads <= 1 || !frame->buf[0]) {
        // One thread (or a picture without buffers to share with the
        // workers): one call on the caller's thread.
        uint8_t* planes[4] = {last, nullptr, nullptr, nullptr};
        int strides[4] = {-stride, 0, 0, 0};
        return sws_scale(m_pSws, frame->data, frame->linesize, 0, frame->height, planes, strides) ==
               dstHeight;
    }
    // The frame interface is the one that hands bands to the workers.
    AVFrame* out = m_pDst.get();
    out->buf[0] =
        av_buffer_create(dst, static_cast<size_t>(stride) * dstHeight, KeepBuffer, nullptr, 0);
    if (!out->buf[0]) {
        return false;
    }
    out->data[0] = last;
    out->linesize[0] = -stride;
    out->width = dstWidth;
    out->height = dstHeight;
    out->format = AV_PIX_FMT_BGR24;
    const int ret = sws_scale_frame(m_pSws, out, frame);
    av_frame_unref(out);
    return ret >= 0;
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
