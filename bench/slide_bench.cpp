// Cost of one step of each of the seven slide transitions at 640 × 480, and
// of one tick of a held picture, beside FFmpeg's xfade filter doing the same
// step for the transitions it has (wipeleft, wiperight, wipeup, wipedown,
// fade) in an in-process filter graph on one thread.
//
// Ours reads two 32-bit ARGB pictures and writes one bottom-up BGR24 frame.
// FFmpeg gets its best case: planar GBR in and out, the layout xfade works
// in without a conversion. Both cycle through the steps of the transition
// (t from 1/30 to 29/30 for ours; xfade's progress moves over one minute of
// 20 frames a second, its longest duration, after which its graph is made
// afresh on that iteration only, which the median does not see).
//
// Also the thumbnail made when a 1280 x 960 camera JPEG is added to the
// list (decode, 80 x 60 tile, JPEG file) beside FFmpeg doing what
// `ffmpeg -threads 1 -i in.jpg -vf scale=80:60 out.jpg` does, in process:
// a whole single-threaded decode, its default (bicubic) scale, the encode
// and the write.
//
// Reported per benchmark (bench/paired.h): "ours_us", "ffmpeg_us",
// "ffmpeg_over_ours" (above 1: ours is faster; the aim is 3 or more), and
// for the two without a peer and the held tick "floor_us" and
// "ours_over_floor", the floor being one 921,600-byte frame copy.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_home.h"
#include "bench/ffmpeg_filter_graph.h"
#include "gfx/ffmpeg_ptr.h"
#include "gfx/jpeg_encoder.h"
#include "gfx/picture.h"
#include "host/host.h"
#include "platform/bitmap_info.h"
#include "source/slide/slide_list.h"
#include "source/slide/slide_player.h"
#include "source/slide/slide_switch_bottom.h"
#include "source/slide/slide_switch_center_rectangle.h"
#include "source/slide/slide_switch_gradient.h"
#include "source/slide/slide_switch_grid.h"
#include "source/slide/slide_switch_left.h"
#include "source/slide/slide_switch_right.h"
#include "source/slide/slide_switch_top.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kFrameBytes = size_t(kWidth) * 3 * kHeight;  // 921,600
constexpr int kSteps = 30;
// xfade's longest duration (60 s) at the frame rate the graph is given.
constexpr int kPeerFrames = 60 * 20;

// Two pictures with texture, so neither side sees one repeated value.
gfx::Bitmap Picture(bool incoming) {
    gfx::Bitmap bitmap(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t a = uint8_t(x * 255 / kWidth), b = uint8_t(y * 255 / kHeight);
            const uint8_t c = uint8_t((x * 7 + y * 13) & 0xFF);
            bitmap.SetPixel(x, y,
                            incoming ? gfx::MakeArgb(255, c, a, b) : gfx::MakeArgb(255, a, b, c));
        }
    }
    return bitmap;
}

// The same picture in FFmpeg's planar GBR.
AVFrame* PlanarFrame(const gfx::Bitmap& picture) {
    AVFrame* frame = qmbench::MakeFrame(kWidth, kHeight, AV_PIX_FMT_GBRP);
    if (frame == nullptr) {
        return nullptr;
    }
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const gfx::Argb p = picture.Pixel(x, y);
            frame->data[0][y * frame->linesize[0] + x] = uint8_t(p >> 8);   // G
            frame->data[1][y * frame->linesize[1] + x] = uint8_t(p);        // B
            frame->data[2][y * frame->linesize[2] + x] = uint8_t(p >> 16);  // R
        }
    }
    return frame;
}

// xfade with both pictures pushed once per step and the blended frame pulled.
class XfadeStep {
  public:
    XfadeStep(const std::string& transition, const gfx::Bitmap& from, const gfx::Bitmap& to)
        : m_strGraph("[in0][in1]xfade=transition=" + transition + ":duration=60:offset=0[out]"),
          m_pFrom(PlanarFrame(from)),
          m_pTo(PlanarFrame(to)),
          m_pOut(av_frame_alloc()),
          m_pPush(av_frame_alloc()) {
        Rebuild();
    }
    ~XfadeStep() {
        av_frame_free(&m_pFrom);
        av_frame_free(&m_pTo);
        av_frame_free(&m_pOut);
        av_frame_free(&m_pPush);
    }
    XfadeStep(const XfadeStep&) = delete;
    XfadeStep& operator=(const XfadeStep&) = delete;

    bool Ready() const { return m_pGraph && m_pGraph->Ready() && m_pFrom && m_pTo; }
    bool Run() {
        if (m_nPts == kPeerFrames) {
            Rebuild();
        }
        if (!Push(0, m_pFrom) || !Push(1, m_pTo)) {
            return false;
        }
        ++m_nPts;
        av_frame_unref(m_pOut);
        return m_pGraph->Pull(m_pOut);
    }

  private:
    void Rebuild() {
        m_pGraph = std::make_unique<qmbench::FilterGraph>(
            m_strGraph,
            std::vector<qmbench::FilterGraph::Input>{{kWidth, kHeight, AV_PIX_FMT_GBRP},
                                                     {kWidth, kHeight, AV_PIX_FMT_GBRP}});
        m_nPts = 0;
    }
    bool Push(size_t input, const AVFrame* frame) {
        if (av_frame_ref(m_pPush, frame) < 0) {
            return false;
        }
        m_pPush->pts = m_nPts;
        const bool pushed = m_pGraph->Push(input, m_pPush);
        av_frame_unref(m_pPush);
        return pushed;
    }

    std::string m_strGraph;
    AVFrame* m_pFrom;
    AVFrame* m_pTo;
    AVFrame* m_pOut;
    AVFrame* m_pPush;
    std::unique_ptr<qmbench::FilterGraph> m_pGraph;
    int64_t m_nPts = 0;
};

struct SwitchFrames {
    SwitchFrames() : from(Picture(false)), to(Picture(true)), out(kFrameBytes), copy(kFrameBytes) {
        header.biSize = sizeof(header);
        header.biWidth = kWidth;
        header.biHeight = kHeight;
        header.biPlanes = 1;
        header.biBitCount = 24;
    }
    gfx::Bitmap from;
    gfx::Bitmap to;
    platform::BITMAPINFOHEADER header{};
    std::vector<unsigned char> out;
    std::vector<unsigned char> copy;
};

// One step of `transition`, the steps 1 … 29 in turn (30 is never seen).
std::function<void()> OurStep(CSlideSwitchBase& transition, SwitchFrames& frames) {
    return [&transition, &frames] {
        if (transition.m_nCurStep >= kSteps) {
            transition.m_nCurStep = 1;
        }
        transition.DoSwitch(frames.out.data(), &frames.header, &frames.from, &frames.to);
    };
}

std::function<void()> FrameCopy(SwitchFrames& frames) {
    return [&frames] { std::memcpy(frames.copy.data(), frames.out.data(), kFrameBytes); };
}

template <typename Switch>
std::unique_ptr<CSlideSwitchBase> Make() {
    return std::make_unique<Switch>();
}
using Factory = std::unique_ptr<CSlideSwitchBase> (*)();

void BM_PairedStep(benchmark::State& state, Factory make, const char* xfade) {
    SwitchFrames frames;
    const std::unique_ptr<CSlideSwitchBase> transition = make();
    XfadeStep peer(xfade, frames.from, frames.to);
    if (!peer.Ready()) {
        state.SkipWithError("the xfade graph did not configure");
        return;
    }
    qmbench::RunSides(state, {qmbench::Ours(OurStep(*transition, frames)),
                              qmbench::Peer("ffmpeg", [&] { return peer.Run(); })});
}
BENCHMARK_CAPTURE(BM_PairedStep, Left_wipeleft, &Make<CSlideSwitchLeft>, "wipeleft")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PairedStep, Right_wiperight, &Make<CSlideSwitchRight>, "wiperight")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PairedStep, Top_wipedown, &Make<CSlideSwitchTop>, "wipedown")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PairedStep, Bottom_wipeup, &Make<CSlideSwitchBottom>, "wipeup")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PairedStep, Gradient_fade, &Make<CSlideSwitchGradient>, "fade")
    ->Unit(benchmark::kMicrosecond);

void BM_StepBesideACopy(benchmark::State& state, Factory make) {
    SwitchFrames frames;
    const std::unique_ptr<CSlideSwitchBase> transition = make();
    qmbench::RunSides(
        state, {qmbench::Ours(OurStep(*transition, frames)), qmbench::Floor(FrameCopy(frames))});
}
BENCHMARK_CAPTURE(BM_StepBesideACopy, CenterRectangle, &Make<CSlideSwitchCenterRectangle>)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_StepBesideACopy, Grid, &Make<CSlideSwitchGrid>)->Unit(benchmark::kMicrosecond);

// One tick of a still picture being held: the validity check of its entry
// (a look-up and a file test) and the hand-over into the real slide list's
// output buffer.
void BM_HeldTick(benchmark::State& state) {
    qmbench::BenchHome home;
    const std::string path = home.Assets() + "held.png";
    if (!gfx::SavePng(Picture(false), path)) {
        state.SkipWithError("the picture could not be written");
        return;
    }
    CSlideList list;
    list.Init();
    CSlidePlayer player;
    player.Attach(&list, kWidth, kHeight);
    player.m_oStore.m_mapSlides[1] = SlideEntry{1, path, ""};
    player.m_nPlayMode = ePlayModeOrder;
    player.RunTick(1000);
    player.m_nPlayMode = ePlayModeLoopOne;  // held for good, never drawn again
    if (player.ShowState() != SlideShow_Holding) {
        state.SkipWithError("the picture is not held");
        list.UnInit();
        return;
    }
    SwitchFrames frames;
    uint32_t now = 1000;
    qmbench::RunSides(state, {qmbench::Ours([&] { player.RunTick(now += 50); }),
                              qmbench::Floor(FrameCopy(frames))});
    player.Stop();
    list.UnInit();
}
BENCHMARK(BM_HeldTick)->Unit(benchmark::kMicrosecond);

// A camera-like 1280 x 960 photo: texture everywhere, so the decode does
// real work.
gfx::Bitmap Photo() {
    gfx::Bitmap bitmap(1280, 960);
    uint32_t noise = 12345;
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            noise = noise * 1103515245u + 12345u;
            const uint8_t n = uint8_t((noise >> 16) & 0x1F);
            bitmap.SetPixel(x, y,
                            gfx::MakeArgb(255, uint8_t(x / 5 + n), uint8_t(y / 4 + n),
                                          uint8_t((x + y) / 9 + n)));
        }
    }
    return bitmap;
}

// What the ffmpeg command line does for one thumbnail, in process; the
// file is written only when `out` is not empty.
bool FfmpegThumbnail(const std::vector<uint8_t>& jpeg, const std::string& out) {
    const AVCodec* decoder = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    gfx::CodecContextPtr dec(avcodec_alloc_context3(decoder));
    gfx::CodecContextPtr enc(avcodec_alloc_context3(encoder));
    gfx::PacketPtr packet(av_packet_alloc());
    gfx::FramePtr frame(av_frame_alloc());
    gfx::FramePtr small(av_frame_alloc());
    if (!dec || !enc || !packet || !frame || !small) {
        return false;
    }
    dec->thread_count = 1;
    if (avcodec_open2(dec.get(), decoder, nullptr) < 0 ||
        av_new_packet(packet.get(), int(jpeg.size())) < 0) {
        return false;
    }
    std::memcpy(packet->data, jpeg.data(), jpeg.size());
    if (avcodec_send_packet(dec.get(), packet.get()) < 0 ||
        avcodec_receive_frame(dec.get(), frame.get()) < 0) {
        return false;
    }
    small->format = AV_PIX_FMT_YUVJ420P;
    small->width = 80;
    small->height = 60;
    if (av_frame_get_buffer(small.get(), 0) < 0) {
        return false;
    }
    gfx::SwsPtr sws(sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), 80,
                                   60, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr));
    if (!sws || sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, small->data,
                          small->linesize) != 60) {
        return false;
    }
    enc->width = 80;
    enc->height = 60;
    enc->pix_fmt = AV_PIX_FMT_YUVJ420P;
    enc->time_base = AVRational{1, 25};
    enc->thread_count = 1;
    if (avcodec_open2(enc.get(), encoder, nullptr) < 0) {
        return false;
    }
    small->pts = 0;
    av_packet_unref(packet.get());
    if (avcodec_send_frame(enc.get(), small.get()) < 0 ||
        avcodec_receive_packet(enc.get(), packet.get()) < 0) {
        return false;
    }
    if (out.empty()) {
        return packet->size > 0;
    }
    FILE* file = std::fopen(out.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written =
        std::fwrite(packet->data, 1, size_t(packet->size), file) == size_t(packet->size);
    return std::fclose(file) == 0 && written;
}

void BM_AddThumbnail(benchmark::State& state) {
    qmbench::BenchHome home;
    const std::string path = home.Assets() + "photo.jpg";
    if (!gfx::SaveJpeg(Photo(), path, 90)) {
        state.SkipWithError("the photo could not be written");
        return;
    }
    std::vector<uint8_t> jpeg;
    {
        std::ifstream in(path, std::ios::binary);
        jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string peerOut = home.Assets() + "peer.jpg";
    qmbench::RunSides(state, {qmbench::Ours([&] {
                                  // A fresh tile each time: an existing one is reused.
                                  std::filesystem::remove(CSlideStore::ThumbPath(path));
                                  std::string thumb;
                                  CSlideStore::MakeSlideThumbnail(path, thumb);
                              }),
                              qmbench::Peer("ffmpeg", [&] {
                                  // Reading the file is part of the peer's work too.
                                  std::ifstream in(path, std::ios::binary);
                                  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                                             std::istreambuf_iterator<char>());
                                  return FfmpegThumbnail(bytes, peerOut);
                              })});
}
BENCHMARK(BM_AddThumbnail)->Unit(benchmark::kMicrosecond);

// The same without the files: decode, tile and JPEG in memory on both sides
// (ours writes its tile durably, flushed to disk, which the command line
// does not).
void BM_AddThumbnailInMemory(benchmark::State& state) {
    qmbench::BenchHome home;
    const std::string path = home.Assets() + "photo.jpg";
    if (!gfx::SaveJpeg(Photo(), path, 90)) {
        state.SkipWithError("the photo could not be written");
        return;
    }
    std::vector<uint8_t> jpeg;
    {
        std::ifstream in(path, std::ios::binary);
        jpeg.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> tile;
    qmbench::RunSides(state, {qmbench::Ours([&] {
                                  gfx::Bitmap picture;
                                  gfx::LoadPictureFor(path, 80, 60, picture);
                                  const gfx::Bitmap thumb = gfx::MakeThumbnail(picture, 80, 60);
                                  gfx::JpegEncoder encoder(90);
                                  encoder.Encode(thumb.Data(), thumb.Stride(), AV_PIX_FMT_BGRA, 80,
                                                 60, tile, nullptr);
                              }),
                              qmbench::Peer("ffmpeg", [&] {
                                  std::ifstream in(path, std::ios::binary);
                                  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                                             std::istreambuf_iterator<char>());
                                  return FfmpegThumbnail(bytes, "");
                              })});
}
BENCHMARK(BM_AddThumbnailInMemory)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
