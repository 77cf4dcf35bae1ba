// Per-frame cost of the text band stage and the logo stage on 640 × 480
// frames, beside the same work done by FFmpeg's filters in an in-process
// filter graph: drawbox + drawtext for the band, overlay for the logo.
//
// The Paired benchmarks time both in the same run, frame by frame, and report
// "ours_us", "ffmpeg_us" and "ffmpeg_over_ours" (above 1: ours is faster).
// Both sides do the same work: drawbox and drawtext work on the BGR24 frame in
// place, and overlay blends the product's own partly transparent Logo.png
// straight onto a BGR24 main frame, as our stage does (a BGRA main frame
// would cost FFmpeg 1.6-1.8 times as much and flatter us).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "bench/bench_home.h"
#include "bench/ffmpeg_filter_graph.h"
#include "effect/video_effect_logo.h"
#include "effect/video_effect_text.h"
#include "gfx/picture.h"
#include "host/host.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
const char kText[] = "DeDOvuzud virtual camera - scrolling text band 0123456789";
const char kFace[] = "DejaVu Sans";
constexpr int kFontSize = 20;

// A flat grey FFmpeg frame, as the graph's main input.
AVFrame* GreyFrame(AVPixelFormat format) {
    AVFrame* frame = qmbench::MakeFrame(kWidth, kHeight, format);
    if (frame != nullptr) {
        std::memset(frame->data[0], 0x40, size_t(frame->linesize[0]) * kHeight);
    }
    return frame;
}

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

const std::string kAssets = QM_BENCH_ASSETS_DIR;  // the product's pictures, Logo.png

// The logo stage's own picture, as FFmpeg's overlay input.
gfx::Bitmap LoadLogo() {
    gfx::Bitmap logo;
    gfx::LoadPicture(kAssets + "Logo.png", logo);
    return logo;
}

std::unique_ptr<CVideoEffectLogo> MakeLogoStage(const Frame& frame) {
    auto logo = std::make_unique<CVideoEffectLogo>();
    if (!logo->OnNotifyFrameSize(&frame.info)) {
        return nullptr;
    }
    return logo;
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
    qmbench::FFmpegStage ffmpeg(DrawtextGraph(band), GreyFrame(AV_PIX_FMT_BGR24));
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
    const gfx::Bitmap picture = LoadLogo();
    qmbench::FFmpegStage ffmpeg(kOverlayGraph, GreyFrame(AV_PIX_FMT_BGR24), &picture);
    if (picture.Empty() || !ffmpeg.Ready()) {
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

void BM_PairedTextBand(benchmark::State& state) {
    Frame frame;
    std::unique_ptr<CVideoEffectText> text = MakeTextStage(frame);
    qmbench::FFmpegStage ffmpeg(DrawtextGraph(static_cast<int>(text->GetPlacement().textHeight)),
                                GreyFrame(AV_PIX_FMT_BGR24));
    if (!ffmpeg.Ready()) {
        state.SkipWithError("drawbox/drawtext graph did not configure");
        return;
    }
    qmbench::RunPaired(
        state, [&] { text->DealFrame(frame.pixels.data(), &frame.info, 0); },
        [&] { return ffmpeg.Run(); });
}
BENCHMARK(BM_PairedTextBand)->Unit(benchmark::kMicrosecond);

void BM_PairedLogo(benchmark::State& state) {
    Frame frame;
    std::unique_ptr<CVideoEffectLogo> logo = MakeLogoStage(frame);
    const gfx::Bitmap picture = LoadLogo();
    qmbench::FFmpegStage ffmpeg(kOverlayGraph, GreyFrame(AV_PIX_FMT_BGR24), &picture);
    if (logo == nullptr || picture.Empty() || !ffmpeg.Ready()) {
        state.SkipWithError("logo or overlay graph not ready");
        return;
    }
    qmbench::RunPaired(
        state, [&] { logo->DealFrame(frame.pixels.data(), &frame.info, 0); },
        [&] { return ffmpeg.Run(); });
}
BENCHMARK(BM_PairedLogo)->Unit(benchmark::kMicrosecond);

}  // namespace

// The product's own assets: the logo stage and FFmpeg both take Logo.png.
int main(int argc, char** argv) {
    qmbench::BenchHome home(kAssets);
    if (!home.Ready()) {
        return 1;
    }
    av_log_set_level(AV_LOG_ERROR);  // drawtext announces its font file once per graph
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
