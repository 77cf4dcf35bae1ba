// Per-frame cost of the colour filter, face thin and border stages on 640 ×
// 480 frames, beside the same work done by FFmpeg's filters in an
// in-process filter graph: colorchannelmixer for the colour filter,
// crop + scale for the face thin (twice: bilinear, the same vertical-only
// stretch as ours, the width staying 640, and bicubic, FFmpeg's default
// scaler), overlay of a full-frame GIF picture for the border; and a plain
// 921,600-byte copy as the floor.
//
// The Paired benchmarks time ours and FFmpeg's alternately, frame by frame,
// and report "ours_us", "ffmpeg_us" and "ffmpeg_over_ours" (above 1: ours is
// faster). Both run on one core (the graph gets no slice threads) and on the
// same BGR24 frame: colorchannelmixer, crop + scale and overlay all take
// BGR24 directly (overlay blends a BGRA picture onto it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_home.h"
#include "bench/ffmpeg_filter_graph.h"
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

// The gradient in an FFmpeg frame, as the graph's main input.
AVFrame* GradientFrame(AVPixelFormat format) {
    AVFrame* frame = qmbench::MakeFrame(kWidth, kHeight, format);
    if (frame != nullptr) {
        FillPicture(frame->data[0], frame->linesize[0], format == AV_PIX_FMT_BGRA ? 4 : 3);
    }
    return frame;
}

struct Frame {
    Frame() : info(platform::MakeBgr24Info(kWidth, kHeight)), pixels(kFrameBytes) {
        FillPicture(pixels.data(), kWidth * 3, 3);
    }
    BITMAPINFO info;
    std::vector<unsigned char> pixels;
};

const std::string kMixerGraph = "[in0]colorchannelmixer=rr=0.96:gg=0.72:bb=0.54[out]";
const std::string kCropScaleGraph = "[in0]crop=640:440:0:20,scale=640:480:flags=bilinear[out]";
const std::string kCropScaleBicubicGraph =
    "[in0]crop=640:440:0:20,scale=640:480:flags=bicubic[out]";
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

// copyBudget: -1 keeps the border's own (a short border's frames are kept as
// bytes to copy); 0 keeps every frame as palette indices, as a long border's.
std::unique_ptr<CVideoEffectBorder> MakeBorder(long long copyBudget = -1) {
    auto border = std::make_unique<CVideoEffectBorder>();
    if (copyBudget >= 0) {
        border->SetCopyBudget(copyBudget);
    }
    border->Init();
    if (!border->SetBorder(border->FindBorderByName(kBorderName))) {
        return nullptr;
    }
    return border;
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

void BM_PairedColorFilter(benchmark::State& state) {
    Frame frame;
    std::unique_ptr<CVideoEffectPendant> pendant = MakePendant();
    qmbench::FFmpegStage ffmpeg(kMixerGraph, GradientFrame(AV_PIX_FMT_BGR24));
    if (!ffmpeg.Ready()) {
        state.SkipWithError("colorchannelmixer graph did not configure");
        return;
    }
    qmbench::RunPaired(
        state, [&] { pendant->DealFrame(frame.pixels.data(), &frame.info, 0); },
        [&] { return ffmpeg.Run(); });
    pendant->UnInit();
}
BENCHMARK(BM_PairedColorFilter)->Unit(benchmark::kMicrosecond);

void BM_PairedFaceThin(benchmark::State& state) {
    Frame frame;
    std::unique_ptr<CVideoEffectFaceThin> faceThin = MakeFaceThin();
    qmbench::FFmpegStage bilinear(kCropScaleGraph, GradientFrame(AV_PIX_FMT_BGR24));
    qmbench::FFmpegStage bicubic(kCropScaleBicubicGraph, GradientFrame(AV_PIX_FMT_BGR24));
    if (!bilinear.Ready() || !bicubic.Ready()) {
        state.SkipWithError("crop+scale graph did not configure");
        return;
    }
    std::vector<unsigned char> target(kFrameBytes);
    qmbench::RunSides(
        state, {qmbench::Ours([&] { faceThin->DealFrame(frame.pixels.data(), &frame.info, 0); }),
                qmbench::Peer("ffmpeg_bilinear", [&] { return bilinear.Run(); }),
                qmbench::Peer("ffmpeg_bicubic", [&] { return bicubic.Run(); }), qmbench::Floor([&] {
                    std::memcpy(target.data(), frame.pixels.data(), kFrameBytes);
                })});
    faceThin->UnInit();
}
BENCHMARK(BM_PairedFaceThin)->Unit(benchmark::kMicrosecond);

void PairedBorder(benchmark::State& state, long long copyBudget) {
    Frame frame;
    std::unique_ptr<CVideoEffectBorder> border = MakeBorder(copyBudget);
    const gfx::Bitmap picture = BorderPicture();
    if (border == nullptr || picture.Empty()) {
        state.SkipWithError("the border GIF did not load");
        return;
    }
    qmbench::FFmpegStage ffmpeg(kOverlayGraph, GradientFrame(AV_PIX_FMT_BGR24), &picture);
    if (!ffmpeg.Ready()) {
        state.SkipWithError("overlay graph did not configure");
        return;
    }
    qmbench::RunPaired(
        state, [&] { border->DealFrame(frame.pixels.data(), &frame.info, 0); },
        [&] { return ffmpeg.Run(); });
    border->UnInit();
}

void BM_PairedBorder(benchmark::State& state) {
    PairedBorder(state, -1);
}
BENCHMARK(BM_PairedBorder)->Unit(benchmark::kMicrosecond);

// The same border with its frames as palette indices.
void BM_PairedBorderIndexed(benchmark::State& state) {
    PairedBorder(state, 0);
}
BENCHMARK(BM_PairedBorderIndexed)->Unit(benchmark::kMicrosecond);

}  // namespace

// The product's own assets for the border GIF.
int main(int argc, char** argv) {
    qmbench::BenchHome home(QM_BENCH_ASSETS_DIR);
    if (!home.Ready()) {
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
