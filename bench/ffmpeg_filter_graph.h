// FFmpeg's filters run in-process, frame by frame, beside our stages, and the
// paired timing loop that reports the two side by side.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include "bench/paired.h"
#include "gfx/bitmap.h"

namespace qmbench {

// An FFmpeg filter graph with buffer sources "in0", "in1", ... and one sink.
class FilterGraph {
  public:
    struct Input {
        int width;
        int height;
        AVPixelFormat format;
    };

    FilterGraph(const std::string& description, const std::vector<Input>& inputs)
        : m_pGraph(avfilter_graph_alloc()) {
        if (m_pGraph == nullptr) {
            return;
        }
        // One thread, as our stages run on one core; for this little work per
        // frame it is also FFmpeg's faster setting, slice threads costing more
        // in hand-off than they save.
        m_pGraph->nb_threads = 1;
        AVFilterInOut* outputs = nullptr;
        for (size_t i = 0; i < inputs.size(); ++i) {
            char args[160];
            std::snprintf(
                args, sizeof args,
                "video_size=%dx%d:pix_fmt=%d:time_base=1/20:frame_rate=20/1:pixel_aspect=1/1",
                inputs[i].width, inputs[i].height, inputs[i].format);
            AVFilterContext* source = nullptr;
            const std::string name = "in" + std::to_string(i);
            if (avfilter_graph_create_filter(&source, avfilter_get_by_name("buffer"), name.c_str(),
                                             args, nullptr, m_pGraph) < 0) {
                avfilter_inout_free(&outputs);
                return;
            }
            m_vSources.push_back(source);
            AVFilterInOut* link = avfilter_inout_alloc();
            link->name = av_strdup(name.c_str());
            link->filter_ctx = source;
            link->pad_idx = 0;
            link->next = outputs;
            outputs = link;
        }
        if (avfilter_graph_create_filter(&m_pSink, avfilter_get_by_name("buffersink"), "out",
                                         nullptr, nullptr, m_pGraph) < 0) {
            avfilter_inout_free(&outputs);
            return;
        }
        AVFilterInOut* sinkLink = avfilter_inout_alloc();
        sinkLink->name = av_strdup("out");
        sinkLink->filter_ctx = m_pSink;
        sinkLink->pad_idx = 0;
        sinkLink->next = nullptr;
        const int parsed =
            avfilter_graph_parse_ptr(m_pGraph, description.c_str(), &sinkLink, &outputs, nullptr);
        avfilter_inout_free(&sinkLink);
        avfilter_inout_free(&outputs);
        m_bReady = parsed >= 0 && avfilter_graph_config(m_pGraph, nullptr) >= 0;
    }
    ~FilterGraph() { avfilter_graph_free(&m_pGraph); }
    FilterGraph(const FilterGraph&) = delete;
    FilterGraph& operator=(const FilterGraph&) = delete;

    bool Ready() const { return m_bReady; }
    // Hands `frame` to input `index` (its references move into the graph).
    bool Push(size_t index, AVFrame* frame) {
        return av_buffersrc_add_frame_flags(m_vSources[index], frame, 0) >= 0;
    }
    void Close(size_t index) { av_buffersrc_close(m_vSources[index], 0, 0); }
    // The next output frame into `frame`.
    bool Pull(AVFrame* frame) { return av_buffersink_get_frame(m_pSink, frame) >= 0; }

  private:
    AVFilterGraph* m_pGraph;
    std::vector<AVFilterContext*> m_vSources;
    AVFilterContext* m_pSink = nullptr;
    bool m_bReady = false;
};

// A frame with its own (unset) buffer, or nullptr.
inline AVFrame* MakeFrame(int width, int height, AVPixelFormat format) {
    AVFrame* frame = av_frame_alloc();
    if (frame == nullptr) {
        return nullptr;
    }
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
    }
    return frame;
}

// Runs `frame` (owned; nullptr leaves the stage not ready) through the graph
// per call: the output buffer is the next input, so no frame is allocated or
// copied by us per call. `overlay`, when given, is input 1 as one BGRA
// picture, which the overlay filter repeats.
class FFmpegStage {
  public:
    FFmpegStage(const std::string& description, AVFrame* frame,
                const gfx::Bitmap* overlay = nullptr)
        : m_pFrame(frame), m_oGraph(description, Inputs(frame, overlay)) {
        if (!Ready() || overlay == nullptr) {
            return;
        }
        AVFrame* picture = MakeFrame(overlay->Width(), overlay->Height(), AV_PIX_FMT_BGRA);
        if (picture == nullptr) {
            return;
        }
        for (int y = 0; y < overlay->Height(); ++y) {
            std::memcpy(picture->data[0] + y * picture->linesize[0], overlay->Row(y),
                        size_t(overlay->Stride()));
        }
        picture->pts = 0;
        m_oGraph.Push(1, picture);
        m_oGraph.Close(1);
        av_frame_free(&picture);
    }
    ~FFmpegStage() { av_frame_free(&m_pFrame); }
    FFmpegStage(const FFmpegStage&) = delete;
    FFmpegStage& operator=(const FFmpegStage&) = delete;

    bool Ready() const { return m_pFrame != nullptr && m_oGraph.Ready(); }
    bool Run() {
        m_pFrame->pts = m_nPts++;
        return m_oGraph.Push(0, m_pFrame) && m_oGraph.Pull(m_pFrame);
    }

  private:
    static std::vector<FilterGraph::Input> Inputs(const AVFrame* frame,
                                                  const gfx::Bitmap* overlay) {
        std::vector<FilterGraph::Input> inputs;
        if (frame != nullptr) {
            inputs.push_back({frame->width, frame->height, AVPixelFormat(frame->format)});
            if (overlay != nullptr) {
                inputs.push_back({overlay->Width(), overlay->Height(), AV_PIX_FMT_BGRA});
            }
        }
        return inputs;
    }

    AVFrame* m_pFrame;
    FilterGraph m_oGraph;
    int64_t m_nPts = 0;
};

// Ours and FFmpeg's alternately on every iteration (bench/paired.h), and the
// floor when one is given: "ours_us", "ffmpeg_us", "ffmpeg_over_ours" and
// "floor_us", "ours_over_floor". `theirs` returns false when the graph fails.
template <typename Ours, typename Theirs>
void RunPaired(benchmark::State& state, Ours ours, Theirs theirs,
               std::function<void()> floor = nullptr) {
    std::vector<Side> sides{qmbench::Ours(ours), Peer("ffmpeg", theirs)};
    if (floor) {
        sides.push_back(qmbench::Floor(floor));
    }
    RunSides(state, sides);
}

}  // namespace qmbench
