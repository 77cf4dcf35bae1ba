// The host's outputs. The PipeWire camera's cost per frame: the channel's
// 640 × 480 bottom-up BGR24 packet converted straight into a consumer's
// buffer (the conversion is the copy), beside its floor, one plain copy of
// the frame's 921,600 bytes; for YUY2 it should stay within 1.5 times that.
// I420 and BGRx are shown too.
//
// The virtual microphone's work while a clip plays: one PipeWire cycle of
// 1024 frames at 48 kHz taken from the sound channel as heard (the player's
// 44.1 kHz ring followed, resampled, made float, clamped), beside the floor
// of copying the same frames out of the ring; "cpu_share" is ours per second
// of sound (the part of one core it takes).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "gfx/pixel_convert.h"
#include "output/sound_reader.h"
#include "platform/shared_memory.h"
#include "vcam/v_cam_frame_packet.h"
#include "vcam/v_sound_packet.h"
#include "vcam/v_sound_share_mem.h"

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kFrameBytes = 921600;

void BM_CameraFrame(benchmark::State& state) {
    const auto format = static_cast<gfx::CameraFormat>(state.range(0));
    // The packet lies in shared memory as the kernel wrote it.
    const std::string name = "qmbench" + std::to_string(getpid()) + "_frame";
    platform::SharedMemory region;
    bool created = false;
    if (!region.CreateOrOpen(name, kVCamShareMemSize, created)) {
        state.SkipWithError("no shared memory");
        return;
    }
    auto* pixels = static_cast<uint8_t*>(region.Data()) + kVCamOffsetPixels;
    for (size_t i = 0; i < kFrameBytes; ++i) {
        pixels[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
    }
    std::vector<uint8_t> consumer(
        gfx::CameraFormatBytes(gfx::CameraFormat::kBgrx, kWidth, kHeight));
    std::vector<uint8_t> copy(kFrameBytes);
    gfx::PixelConverter converter;
    qmbench::RunSides(state, {qmbench::Ours([&] {
                                  converter.Convert(pixels, kWidth, kHeight, kWidth * 3, format,
                                                    consumer.data());
                                  benchmark::DoNotOptimize(consumer.data());
                              }),
                              qmbench::Floor([&] {
                                  std::memcpy(copy.data(), pixels, kFrameBytes);
                                  benchmark::DoNotOptimize(copy.data());
                              })});
    state.SetLabel(gfx::CameraFormatName(format));
    region.Close();
    platform::SharedMemory::Unlink(name);
}
BENCHMARK(BM_CameraFrame)
    ->Arg(static_cast<int>(gfx::CameraFormat::kYuy2))
    ->Arg(static_cast<int>(gfx::CameraFormat::kI420))
    ->Arg(static_cast<int>(gfx::CameraFormat::kBgrx))
    ->Unit(benchmark::kMicrosecond);

void BM_MicrophoneCycle(benchmark::State& state) {
    constexpr uint32_t kCycle = 1024;
    const std::string prefix = "qmbench" + std::to_string(getpid()) + "_";
    setenv(kVCamNamePrefixEnv, prefix.c_str(), 1);
    CVSoundShareMem writer;
    if (!writer.Open(prefix)) {
        state.SkipWithError("no sound channel");
        return;
    }
    // A second of a tone at 44.1 kHz, heard from now on.
    std::vector<int16_t> tone(44100 * 2);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<int16_t>(((i / 2) % 100) * 300 - 15000);
    }
    const int64_t start = CVSoundShareMem::NowNs();
    writer.Write(kVSoundStreamPlayer, tone.data(), 44100, 2, 44100, start + 1000000000);
    qmout::SoundReader reader;
    std::string error;
    if (!reader.Open(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    platform::SharedMemory ring;
    ring.Open(prefix + kVSoundShareMemName, kVSoundShareMemSize);
    std::vector<float> left(kCycle);
    std::vector<float> right(kCycle);
    std::vector<int16_t> copied(kCycle * 2);
    // The same instant every time, so every cycle reads sound, not silence.
    const int64_t at = start + 300000000;
    qmbench::RunSides(state, {qmbench::Ours([&] {
                                  std::fill(left.begin(), left.end(), 0.0f);
                                  std::fill(right.begin(), right.end(), 0.0f);
                                  reader.MixInto(kVSoundStreamPlayer, at, 48000, kCycle, 1.0f,
                                                 left.data(), right.data());
                                  for (uint32_t i = 0; i < kCycle; ++i) {
                                      left[i] = std::clamp(left[i], -1.0f, 1.0f);
                                      right[i] = std::clamp(right[i], -1.0f, 1.0f);
                                  }
                                  benchmark::DoNotOptimize(left.data());
                              }),
                              qmbench::Floor([&] {
                                  VSoundCopy(ring.Data(), kVSoundStreamPlayer, 13230, 941,
                                             copied.data());
                                  benchmark::DoNotOptimize(copied.data());
                              })});
    const double cycleSeconds = static_cast<double>(kCycle) / 48000;
    state.counters["cpu_share"] = state.counters["ours_us"] / 1e6 / cycleSeconds;
    writer.Close();
    platform::SharedMemory::Unlink(prefix + kVSoundShareMemName);
}
BENCHMARK(BM_MicrophoneCycle)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
