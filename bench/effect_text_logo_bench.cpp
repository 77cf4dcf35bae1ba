// Per-frame cost of the text band stage and the logo stage on 640 × 480
// frames, beside the same work done by FFmpeg's filters in an in-process
// filter graph: drawbox + drawtext for the band, overlay for the logo.
//
// The Paired benchmarks time both in the same run, frame by frame, and report
// "ours_us", "ffmpeg_us" and "ffmpeg_over_ours" (above 1: ours is faster).
// FFmpeg gets its best case: drawbox and drawtext work on BGR24 in place, and
// overlay gets a BGRA main picture, the packed format it blends without a
// conversion (our stage blends straight onto the BGR24 frame).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "effect/video_effect_logo.h"
#include "effect/video_effect_text.h"
#include "gfx/picture.h"
#include "host/host.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kLogoWidth = 100;
constexpr int kLogoHeight = 40;
const char kText[] = "DeDOvuzud virtual camera - scrolling text band 0123456789";
const char kFace[] = "DejaVu Sans";
constexpr int kFontSize = 20;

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
        // One thread: the work per frame is too small for slice threads to
        // pay for their hand-off, so this is FFmpeg's faster setting here.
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

AVFrame* MakeFrame(int width, int height, AVPixelFormat format, uint8_t fill) {
    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    av_frame_get_buffer(frame, 0);
    for (int y = 0; y < height; ++y) {
        std::memset(frame->data[0] + y * frame->linesize[0], fill, size_t(frame->linesize[0]));
    }
    return frame;
}

// Runs one frame through the graph in place: the output buffer is the next
// input, so no frame is allocated or copied per call.
class FFmpegStage {
  public:
    FFmpegStage(const std::string& description, AVPixelFormat format,
                const gfx::Bitmap* logo = nullptr)
        : m_oGraph(description,
                   logo == nullptr ? std::vector<FilterGraph::Input>{{kWidth, kHeight, format}}
                                   : std::vector<FilterGraph::Input>{{kWidth, kHeight, format},
                                                                     {logo->Width(), logo->Height(),
                                                                      AV_PIX_FMT_BGRA}}),
          m_pFrame(MakeFrame(kWidth, kHeight, format, 0x40)) {
        if (m_oGraph.Ready() && logo != nullptr) {
            AVFrame* picture = MakeFrame(logo->Width(), logo->Height(), AV_PIX_FMT_BGRA, 0);
            for (int y = 0; y < logo->Height(); ++y) {
                std::memcpy(picture->data[0] + y * picture->linesize[0], logo->Row(y),
                            size_t(logo->Stride()));
            }
            picture->pts = 0;
            m_oGraph.Push(1, picture);
            m_oGraph.Close(1);  // overlay repeats the last logo picture
            av_frame_free(&picture);
        }
    }
    ~FFmpegStage() { av_frame_free(&m_pFrame); }

    bool Ready() const { return m_oGraph.Ready(); }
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
    Frame()
        : info(platform::MakeBgr24Info(kWidth, kHeight)),
          pixels(size_t(kWidth) * 3 * kHeight, 0x40) {}
    BITMAPINFO info;
    std::vector<unsigned char> pixels;
};

// The band as the product shows it, standing at the left edge so the whole
// line is drawn every frame.
std::unique_ptr<CVideoEffectText> MakeTextStage(const Frame& frame) {
    auto text = std::make_unique<CVideoEffectText>();
    text->SetText(kText);
    text->SetFont(kFace);
    text->SetFontSize(kFontSize);
    text->SetBkAlpha(127);
    text->SetMoveDirection(eMoveNone);
    text->OnNotifyFrameSize(&frame.info);
    return text;
}

std::string DrawtextGraph(int bandHeight) {
    return "[in0]drawbox=x=0:y=ih-" + std::to_string(bandHeight) +
           ":w=iw:h=" + std::to_string(bandHeight) + ":color=black@0.5:t=fill,drawtext=font='" +
           kFace + "':fontsize=" + std::to_string(kFontSize) + ":fontcolor=white:x=0:y=h-" +
           std::to_string(bandHeight) + ":text='" + kText + "'[out]";
}

const char kOverlayGraph[] = "[in0][in1]overlay=x=5:y=H-h-5:format=rgb[out]";

// A logo with an opaque core and soft, half-transparent edges.
gfx::Bitmap MakeLogo() {
    gfx::Bitmap logo(kLogoWidth, kLogoHeight);
    for (int y = 0; y < kLogoHeight; ++y) {
        for (int x = 0; x < kLogoWidth; ++x) {
            const bool edge = x < 4 || y < 4 || x >= kLogoWidth - 4 || y >= kLogoHeight - 4;
            logo.SetPixel(x, y,
                          gfx::MakeArgb(edge ? 128 : 255, uint8_t(x * 2), uint8_t(y * 5), 200));
        }
    }
    return logo;
}

std::string g_strAssets;  // the bench's own assets folder, with Logo.png

std::unique_ptr<CVideoEffectLogo> MakeLogoStage(const Frame& frame) {
    auto logo = std::make_unique<CVideoEffectLogo>();
    if (!logo->OnNotifyFrameSize(&frame.info)) {
        return nullptr;
    }
    return logo;
}

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void BM_TextStage(benchmark::State& state) {
    Frame frame;
    std::unique_ptr<CVideoEffectText> text = MakeTextStage(frame);
    for (auto _ : state) {
        text->DealFrame(frame.pixels.data(), &frame.info, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TextStage)->Unit(benchmark::kMicrosecond);

void BM_FFmpegDrawboxDrawtext(benchmark::State& state) {
    Frame frame;
    const int band = static_cast<int>(MakeTextStage(frame)->GetPlacement().textHeight);
    FFmpegStage ffmpeg(DrawtextGraph(band), AV_PIX_FMT_BGR24);
    if (!ffmpeg.Ready()) {
        state.SkipWithError("drawbox/drawtext graph did not configure");
        return;
    }
    for (auto _ : state) {
        if (!ffmpeg.Run()) {
            state.SkipWithError("filter graph failed");
            break;
        }
    }
}
BENCHMARK(BM_FFmpegDrawboxDrawtext)->Unit(benchmark::kMicrosecond);

void BM_LogoStage(benchmark::State& state) {
    Frame frame;
    std::unique_ptr<CVideoEffectLogo> logo = MakeLogoStage(frame);
    if (logo == nullptr) {
        state.SkipWithError("Logo.png did not load");
        return;
    }
    for (auto _ : state) {
        logo->DealFrame(frame.pixels.data(), &frame.info, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_LogoStage)->Unit(benchmark::kMicrosecond);

void BM_FFmpegOverlay(benchmark::State& state) {
    const gfx::Bitmap picture = MakeLogo();
    FFmpegStage ffmpeg(kOverlayGraph, AV_PIX_FMT_BGRA, &picture);
    if (!ffmpeg.Ready()) {
        state.SkipWithError("overlay graph did not configure");
        return;
    }
    for (auto _ : state) {
        if (!ffmpeg.Run()) {
            state.SkipWithError("filter graph failed");
            break;
        }
    }
}
BENCHMARK(BM_FFmpegOverlay)->Unit(benchmark::kMicrosecond);

// Ours and FFmpeg's alternately on every iteration, so both see the same
// machine state; the counters carry the comparison.
template <typename Ours, typename Theirs>
void RunPaired(benchmark::State& state, Ours ours, Theirs theirs) {
    Clock::duration oursTime{}, theirsTime{};
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        ours();
        benchmark::ClobberMemory();
        Clock::time_point middle = Clock::now();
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

void BM_PairedTextBand(benchmark::State& state) {
    Frame frame;
    std::unique_ptr<CVideoEffectText> text = MakeTextStage(frame);
    FFmpegStage ffmpeg(DrawtextGraph(static_cast<int>(text->GetPlacement().textHeight)),
                       AV_PIX_FMT_BGR24);
    if (!ffmpeg.Ready()) {
        state.SkipWithError("drawbox/drawtext graph did not configure");
        return;
    }
    RunPaired(
        state, [&] { text->DealFrame(frame.pixels.data(), &frame.info, 0); },
        [&] { return ffmpeg.Run(); });
}
BENCHMARK(BM_PairedTextBand)->Unit(benchmark::kMicrosecond);

void BM_PairedLogo(benchmark::State& state) {
    Frame frame;
    std::unique_ptr<CVideoEffectLogo> logo = MakeLogoStage(frame);
    const gfx::Bitmap picture = MakeLogo();
    FFmpegStage ffmpeg(kOverlayGraph, AV_PIX_FMT_BGRA, &picture);
    if (logo == nullptr || !ffmpeg.Ready()) {
        state.SkipWithError("logo or overlay graph not ready");
        return;
    }
    RunPaired(
        state, [&] { logo->DealFrame(frame.pixels.data(), &frame.info, 0); },
        [&] { return ffmpeg.Run(); });
}
BENCHMARK(BM_PairedLogo)->Unit(benchmark::kMicrosecond);

}  // namespace

// A private host: settings, logs and assets in a temporary folder, so the
// bench leaves the user's settings alone.
int main(int argc, char** argv) {
    std::string root = (std::filesystem::temp_directory_path() / "qmbench-XXXXXX").string();
    if (mkdtemp(root.data()) == nullptr) {
        return 1;
    }
    g_strAssets = root + "/assets/";
    std::filesystem::create_directories(g_strAssets);
    setenv("QMHOST_HOME", (root + "/home").c_str(), 1);
    setenv("QMHOST_ASSETS", g_strAssets.c_str(), 1);
    qmhost::ResetHost();
    std::string error;
    if (!gfx::SavePng(MakeLogo(), g_strAssets + "Logo.png", &error)) {
        std::fprintf(stderr, "cannot write Logo.png: %s\n", error.c_str());
    }

    av_log_set_level(AV_LOG_ERROR);  // drawtext announces its font file once per graph
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    qmhost::ResetHost();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
