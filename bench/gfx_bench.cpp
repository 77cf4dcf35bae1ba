// The per-frame drawing of the video thread at 640 x 480: a text band fill,
// a full-frame picture with transparency (a border), the face thin stretch,
// against one plain copy of a frame as the floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/draw.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kStride = kWidth * 3;
constexpr size_t kFrameBytes = size_t(kStride) * kHeight;  // 921,600

std::vector<uint8_t> MakeFrame() {
    std::vector<uint8_t> frame(kFrameBytes);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = uint8_t(i * 7);
    }
    return frame;
}

void BM_FrameMemcpy(benchmark::State& state) {
    std::vector<uint8_t> src = MakeFrame();
    std::vector<uint8_t> dst(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kFrameBytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_FrameMemcpy);

void BM_FillRectBand(benchmark::State& state) {
    std::vector<uint8_t> frame = MakeFrame();
    gfx::FrameView view(frame.data(), kWidth, kHeight, kStride);
    for (auto _ : state) {
        gfx::FillRect(view, gfx::Rect{0, kHeight - 40, kWidth, 40}, gfx::MakeArgb(127, 0, 0, 80));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FillRectBand);

// A border: a 40-pixel opaque-to-half-transparent frame around a fully
// transparent middle, as the border pictures are.
gfx::Bitmap MakeBorder() {
    gfx::Bitmap border(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int edge = std::min(std::min(x, kWidth - 1 - x), std::min(y, kHeight - 1 - y));
            if (edge < 40) {
                const uint8_t a = edge < 30 ? 255 : uint8_t(255 - (edge - 30) * 25);
                border.SetPixel(x, y, gfx::MakeArgb(a, uint8_t(x), uint8_t(y), 200));
            }
        }
    }
    return border;
}

void BM_DrawBitmapFullFrameBorder(benchmark::State& state) {
    std::vector<uint8_t> frame = MakeFrame();
    gfx::FrameView view(frame.data(), kWidth, kHeight, kStride);
    const gfx::Bitmap border = MakeBorder();
    for (auto _ : state) {
        gfx::DrawBitmap(view, border, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawBitmapFullFrameBorder);

// The worst case: every pixel half transparent, nothing to skip or copy.
void BM_DrawBitmapFullFrameAllBlended(benchmark::State& state) {
    std::vector<uint8_t> frame = MakeFrame();
    gfx::FrameView view(frame.data(), kWidth, kHeight, kStride);
    gfx::Bitmap picture(kWidth, kHeight);
    picture.Fill(gfx::MakeArgb(100, 10, 20, 30));
    for (auto _ : state) {
        gfx::DrawBitmap(view, picture, 0, 0);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DrawBitmapFullFrameAllBlended);

void BM_FrameStretcherFaceThin(benchmark::State& state) {
    std::vector<uint8_t> src = MakeFrame();
    std::vector<uint8_t> dst(kFrameBytes);
    gfx::FrameView srcView(src.data(), kWidth, kHeight, kStride);
    gfx::FrameView dstView(dst.data(), kWidth, kHeight, kStride);
    gfx::FrameStretcher stretcher;
    constexpr int r = 10;
    for (auto _ : state) {
        stretcher.Stretch(srcView, gfx::Rect{0, 2 * r, kWidth, kHeight - 4 * r}, dstView);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FrameStretcherFaceThin);

}  // namespace

BENCHMARK_MAIN();
