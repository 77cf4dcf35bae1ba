/*
 * Sends decoded pictures through a libavfilter graph of source, bwdif and sink that is built from
 * the first picture needing it. Process feeds one picture in and Pull hands over whatever the sink
 * has ready, so a call may deliver nothing while the filter waits for the next picture. A null
 * m_pGraph means no graph exists, and Process then builds one through Setup. Reset drops the graph
 * but keeps m_bSeenInterlaced and m_bFailed, so both decisions outlast a seek.
 */
#include "source/media/deinterlacer.h"

#include <cstdio>
#include <string>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
}

namespace media {

Deinterlacer::~Deinterlacer() {
    avfilter_graph_free(&m_pGraph);
}

void Deinterlacer::Reset() {
    // Made again at the next picture, with nothing from before the seek.
    avfilter_graph_free(&m_pGraph);
    // Both contexts were freed along with the graph, so the pointers must not outlive it.
    m_pSource = m_pSink = nullptr;
}

bool Deinterlacer::Setup(const AVFrame* frame) {
    avfilter_graph_free(&m_pGraph);
    m_pSource = m_pSink = nullptr;
    m_nWidth = frame->width;
    m_nHeight = frame->height;
    m_nFormat = frame->format;
    m_pGraph = avfilter_graph_alloc();
    if (!m_pGraph) {
        return false;
    }
    // One thread: the player's conversion threads and the decoder's already
    // share the machine.
    m_pGraph->nb_threads = 1;
    // An unknown aspect ratio has numerator 0 and is passed on as 1:1.
    const AVRational sar =
        frame->sample_aspect_ratio.num > 0 ? frame->sample_aspect_ratio : AVRational{1, 1};
    const char* format = av_get_pix_fmt_name(static_cast<AVPixelFormat>(frame->format));
    // A 1920x1080 yuv420p picture with time base 1/90000 and square pixels gives
    // video_size=1920x1080:pix_fmt=yuv420p:time_base=1/90000:pixel_aspect=1/1.
    const std::string args =
        "video_size=" + std::to_string(frame->width) + "x" + std::to_string(frame->height) +
        ":pix_fmt=" + (format ? format : "") + ":time_base=" + std::to_string(m_oTimeBase.num) +
        "/" + std::to_string(m_oTimeBase.den) + ":pixel_aspect=" + std::to_string(sar.num) + "/" +
        std::to_string(sar.den);
    AVFilterContext* deint = nullptr;
    // The chain stops at the first failure, so a format without a name never reaches the filter
    // calls.
    if (!format ||
        avfilter_graph_create_filter(&m_pSource, avfilter_get_by_name("buffer"), "in", args.c_str(),
                                     nullptr, m_pGraph) < 0 ||
        avfilter_graph_create_filter(&m_pSink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                     nullptr, m_pGraph) < 0 ||
        // One picture per picture, the field order as marked, and only
        // the pictures marked interlaced.
        avfilter_graph_create_filter(&deint, avfilter_get_by_name("bwdif"), "deint",
                                     "mode=send_frame:parity=auto:deint=interlaced", nullptr,
                                     m_pGraph) < 0 ||
        avfilter_link(m_pSource, 0, deint, 0) < 0 || avfilter_link(deint, 0, m_pSink, 0) < 0 ||
        avfilter_graph_config(m_pGraph, nullptr) < 0) {
        avfilter_graph_free(&m_pGraph);
        m_pSource = m_pSink = nullptr;
        return false;
    }
    return true;
}

bool Deinterlacer::Pull(const std::function<bool(AVFrame*)>& onPicture) {
    bool go = true;
    // A negative result ends the loop, be it that the filter wants more input, has reached its end
    // or failed. The picture is unreferenced after each callback, so onPicture must take its own
    // reference to keep it.
    while (go && m_pOut && av_buffersink_get_frame(m_pSink, m_pOut.get()) >= 0) {
        go = onPicture(m_pOut.get());
        av_frame_unref(m_pOut.get());
    }
    return go;
}

bool Deinterlacer::Process(AVFrame* frame, const std::function<bool(AVFrame*)>& onPicture) {
    if (frame->interlaced_frame && !m_bSeenInterlaced) {
        m_bSeenInterlaced = true;
    }
    if (!m_bSeenInterlaced || m_bFailed) {
        return onPicture(frame);
    }
    // The source is configured for one size and pixel format, so a change in either needs a new
    // graph.
    if (!m_pGraph || frame->width != m_nWidth || frame->height != m_nHeight ||
        frame->format != m_nFormat) {
        if (m_pGraph) {
            Drain(onPicture);  // the last picture of the old size
        }
        if (!Setup(frame)) {
            std::fprintf(stderr, "The deinterlacer cannot be set up: pictures shown as they are\n");
            m_bFailed = true;
            return onPicture(frame);
        }
    }
    // The frame stays the caller's: the filter takes a reference.
    if (av_buffersrc_add_frame_flags(m_pSource, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        return onPicture(frame);
    }
    return Pull(onPicture);
}

void Deinterlacer::Drain(const std::function<bool(AVFrame*)>& onPicture) {
    if (!m_pGraph) {
        return;
    }
    // A null frame marks the end of input, which makes the filter give up the picture it holds.
    // The graph takes no more pictures after that, hence the Reset.
    if (av_buffersrc_add_frame_flags(m_pSource, nullptr, 0) >= 0) {
        Pull(onPicture);
    }
    Reset();
}

}  // namespace media
