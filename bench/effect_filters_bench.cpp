// Per-frame cost of the colour filter, face thin and border stages on 640 ×
// 480 frames, beside the same work done by FFmpeg's filters in an
// in-process filter graph: colorchannelmixer for the colour filter,
// crop + scale for the face thin, overlay of a full-frame GIF picture for the
// border; and a plain 921,600-byte copy as the floor.
//
// The Paired benchmarks time ours and FFmpeg's alternately, frame by frame,
// and report "ours_us", "ffmpeg_us" and "ffmpeg_over_ours" (above 1: ours is
// faster). Both run on one core (the graph gets no slice threads). FFmpeg
// gets its best case otherwise: colorchannelmixer and crop + scale work
// on BGR24 directly, and overlay gets a BGRA main picture, the packed format
// it blends without a conversion.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
}

#include "effect/video_effect_border.h"
#include "effect/video_effect_face_thin.h"
#include "effect/video_effect_pendant.h"
#include "gfx/draw.h"
#include "gfx/picture.h"
#include "host/host.h"
#include "host/ridiz.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kFrameBytes = size_t(kWidth) * 3 * kHeight;  // 921,600
constexpr int kFilterId = 5;                                  // "怀旧": 0.54, 0.72, 0.96
constexpr int kStretchRatio = 10;                             // rows 20 … 459 onto 480
const char kBorderName[] = "彩灯";                            // a full-frame animated border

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
        // One core, as our stages run: slice threads would time FFmpeg's
        // filters on every core of the machine.
        m_pGraph->nb_threads = 1;
        AVFilterInOut* outputs = nullptr;
        for (size_t i = 0; i < inputs.size(); ++i) {
            char args[160];
            std::snprintf(args, sizeof args,
                          "video_size=%dx%d:pix_fmt=%d:time_base=1/20:pixel_aspect=1/1",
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
    bool Pull(AVFrame* frame) { return av_buffersink_get_frame(m_pSink, frame) >= 0; }

  private:
    AVFilterGraph* m_pGraph;
    std::vector<AVFilterContext*> m_vSources;
    AVFilterContext* m_pSink = nullptr;
    bool m_bReady = false;
};

// A gradient with some texture, so no stage sees one repeated value.
void FillPicture(uint8_t* data, int stride, int bytesPerPixel) {
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = data + size_t(y) * stride;
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = row + bytesPerPixel * x;
            p[0] = uint8_t(x * 255 / kWidth);
            p[1] = uint8_t(y * 255 / kHeight);
            p[2] = uint8_t((x * 7 + y * 13) & 0xFF);
            if (bytesPerPixel == 4) {
                p[3] = 255;
            }
        }
    }
}

AVFrame* MakeFrame(int width, int height, AVPixelFormat format) {
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
    }
    return frame;
}

// Runs one frame through the graph per call: the output buffer is the next
// input, so no frame is allocated or copied by us per call.
class FFmpegStage {
  public:
    FFmpegStage(const std::string& description, AVPixelFormat format,
                const gfx::Bitmap* overlay = nullptr)
        : m_oGraph(description,
                   overlay == nullptr
                       ? std::vector<FilterGraph::Input>{{kWidth, kHeight, format}}
                       : std::vector<FilterGraph::Input>{{kWidth, kHeight, format},
                                                         {overlay->Width(), overlay->Height(),
                                                          AV_PIX_FMT_BGRA}}),
          m_pFrame(MakeFrame(kWidth, kHeight, format)) {
        if (m_pFrame != nullptr) {
            FillPicture(m_pFrame->data[0], m_pFrame->linesize[0],
                        format == AV_PIX_FMT_BGRA ? 4 : 3);
        }
        if (m_oGraph.Ready() && overlay != nullptr) {
            AVFrame* picture = MakeFrame(overlay->Width(), overlay->Height(), AV_PIX_FMT_BGRA);
            for (int y = 0; y < overlay->Height(); ++y) {
                std::memcpy(picture->data[0] + y * picture->linesize[0], overlay->Row(y),
                            size_t(overlay->Stride()));
            }
            picture->pts = 0;
            m_oGraph.Push(1, picture);
            m_oGraph.Close(1);  // overlay repeats the last picture
            av_frame_free(&picture);
        }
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
    FilterGraph m_oGraph;
    AVFrame* m_pFrame;
    int64_t m_nPts = 0;
};

struct Frame {
    Frame() : info(platform::MakeBgr24Info(kWidth, kHeight)), pixels(kFrameBytes) {
        FillPicture(pixels.data(), kWidth * 3, 3);
    }
    BITMAPINFO info;
    std::vector<unsigned char> pixels;
};

const std::string kMixerGraph = "[in0]colorchannelmixer=rr=0.96:gg=0.72:bb=0.54[out]";
const std::string kCropScaleGraph = "[in0]crop=640:440:0:20,scale=640:480:flags=bilinear[out]";
const std::string kOverlayGraph = "[in0][in1]overlay=x=0:y=0:format=rgb[out]";

// The border's first GIF frame at the frame size, as FFmpeg's overlay input.
gfx::Bitmap BorderPicture() {
    std::vector<gfx::AnimationFrame> frames;
    const std::string path = RiDiz::Dir::GetCurrentPath() + "pendant/" + kBorderName + ".gif";
    if (!gfx::LoadAnimation(path, frames) || frames.empty()) {
        return gfx::Bitmap();
    }
    return gfx::ScaleBitmap(frames.front().picture, kWidth, kHeight);
}

std::unique_ptr<CVideoEffectPendant> MakePendant() {
    auto pendant = std::make_unique<CVideoEffectPendant>();
    pendant->Init();
    pendant->SelectPendant(kFilterId);
    return pendant;
}

std::unique_ptr<CVideoEffectFaceThin> MakeFaceThin() {
    auto faceThin = std::make_unique<CVideoEffectFaceThin>();
    faceThin->Init();
    faceThin->SetStretchRatio(kStretchRatio);
    return faceThin;
}

std::unique_ptr<CVideoEffectBorder> MakeBorder() {
    auto border = std::make_unique<CVideoEffectBorder>();
    border->Init();
    if (!border->SetBorder(border->FindBorderByName(kBorderName))) {
        return nullptr;
    }
    return border;
}

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void BM_FrameCopy(benchmark::State& state) {
    Frame source;
    std::vector<unsigned char> target(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.pixels.data(), kFrameBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_FrameCopy)->Unit(benchmark::kMicrosecond);

// Ours and FFmpeg's alternately on every iteration, so both see the same
// machine state; the counters carry the comparison.
template <typename Ours, typename Theirs>
void RunPaired(benchmark::State& state, Ours ours, Theirs theirs) {
    Clock::duration oursTime{}, theirsTime{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        ours();
        benchmark::ClobberMemory();
        const Clock::time_point middle = Clock::now();
        if (!theirs()) {
            state.SkipWithError("filter graph failed");
            return;
        }
        oursTime += middle - start;
        theirsTime += Clock::now() - middle;
    }
    const double frames = static_cast<double>(state.iterations());
    state.counters["ours_us"] = Micros(oursTime) / frames;
    state.counters["ffmpeg_us"] = Micros(theirsTime) / frames;
    state.counters["ffmpeg_over_ours"] = Micros(theirsTime) / Micros(oursTime);
}

void BM_PairedColorFilter(benchmark::State& state) {
    Frame frame;
    std::unique_ptr<CVideoEffectPendant> pendant = MakePendant();
    FFmpegStage ffmpeg(kMixerGraph, AV_PIX_FMT_BGR24);
    if (!ffmpeg.Ready()) {
        state.SkipWithError("colorchannelmixer graph did not configure");
        return;
    }
    RunPaired(
        state, [&] { pendant->DealFrame(frame.pixels.data(), &frame.info, 0); },
        [&] { return ffmpeg.Run(); });
    pendant->UnInit();
}
BENCHMARK(BM_PairedColorFilter)->Unit(benchmark::kMicrosecond);

void BM_PairedFaceThin(benchmark::State& state) {
    Frame frame;
    std::unique_ptr<CVideoEffectFaceThin> faceThin = MakeFaceThin();
    FFmpegStage ffmpeg(kCropScaleGraph, AV_PIX_FMT_BGR24);
    if (!ffmpeg.Ready()) {
        state.SkipWithError("crop+scale graph did not configure");
        return;
    }
    RunPaired(
        state, [&] { faceThin->DealFrame(frame.pixels.data(), &frame.info, 0); },
        [&] { return ffmpeg.Run(); });
    faceThin->UnInit();
}
BENCHMARK(BM_PairedFaceThin)->Unit(benchmark::kMicrosecond);

void BM_PairedBorder(benchmark::State& state) {
    Frame frame;
    std::unique_ptr<CVideoEffectBorder> border = MakeBorder();
    const gfx::Bitmap picture = BorderPicture();
    if (border == nullptr || picture.Empty()) {
        state.SkipWithError("the border GIF did not load");
        return;
    }
    FFmpegStage ffmpeg(kOverlayGraph, AV_PIX_FMT_BGRA, &picture);
    if (!ffmpeg.Ready()) {
        state.SkipWithError("overlay graph did not configure");
        return;
    }
    RunPaired(
        state, [&] { border->DealFrame(frame.pixels.data(), &frame.info, 0); },
        [&] { return ffmpeg.Run(); });
    border->UnInit();
}
BENCHMARK(BM_PairedBorder)->Unit(benchmark::kMicrosecond);

}  // namespace

// A private host: settings and logs in a temporary folder, so the bench leaves
// the user's settings alone; the product's own assets for the border GIF.
int main(int argc, char** argv) {
    std::string root = (std::filesystem::temp_directory_path() / "qmbench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        return 1;
    }
    setenv("QMHOST_HOME", (root + "/home").c_str(), 1);
    setenv("QMHOST_ASSETS", QM_BENCH_ASSETS_DIR, 1);
    qmhost::ResetHost();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    qmhost::ResetHost();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
