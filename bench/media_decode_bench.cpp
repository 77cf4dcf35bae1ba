// The media player's decode-and-convert path (send/receive decoding, then
// one bicubic conversion to 640 × 480 bottom-up BGR24) on a 1080p H.264
// clip, beside the ffmpeg command line doing the same work on the same clip
// in the same run. Both decode with FFmpeg's automatic thread count.
// Counters: frames per second of wall time, and CPU seconds spent per second
// of video (all threads; for the command line, the child's own usage).
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "source/media/media_decode.h"

extern char** environ;

namespace {

const char* const kClip = QM_BENCH_CLIP;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

double CpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double SelfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// Decodes and converts the whole clip once; returns the pictures made and
// sets `videoSeconds` to the clip's duration.
int DecodeClip(double& videoSeconds) {
    std::string error;
    media::FormatPtr format = media::OpenInput(kClip, &error);
    if (!format) {
        return -1;
    }
    int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return -1;
    }
    videoSeconds = format->duration / 1e6;
    media::CodecPtr codec = media::OpenDecoder(format->streams[index], &error);
    media::FramePtr frame(av_frame_alloc());
    media::PacketPtr packet(av_packet_alloc());
    if (!codec || !frame || !packet) {
        return -1;
    }
    media::BottomUpConverter converter;
    std::vector<uint8_t> picture(kWidth * kHeight * 3);
    int pictures = 0;
    auto onFrame = [&](AVFrame* f) {
        pictures += converter.Convert(f, picture.data(), kWidth, kHeight);
        return true;
    };
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            media::DecodePacket(codec.get(), packet.get(), frame.get(), onFrame);
        }
        av_packet_unref(packet.get());
    }
    media::DecodePacket(codec.get(), nullptr, frame.get(), onFrame);
    benchmark::DoNotOptimize(picture.data());
    return pictures;
}

void BM_PlayerDecodeConvert(benchmark::State& state) {
    double videoSeconds = 0;
    int64_t pictures = 0;
    double cpu = 0;
    double video = 0;
    for (auto _ : state) {
        const double cpuStart = SelfCpuSeconds();
        const int n = DecodeClip(videoSeconds);
        cpu += SelfCpuSeconds() - cpuStart;
        if (n <= 0) {
            state.SkipWithError("cannot decode the clip");
            return;
        }
        pictures += n;
        video += videoSeconds;
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
    state.counters["cpu_s_per_video_s"] = cpu / video;
}
BENCHMARK(BM_PlayerDecodeConvert)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_FfmpegCommandLine(benchmark::State& state) {
    std::vector<std::string> args = {
        "ffmpeg",   "-nostdin", "-v", "error", "-i", kClip, "-vf", "scale=640:480:flags=bicubic",
        "-pix_fmt", "bgr24",    "-f", "null",  "-"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    double videoSeconds = 0;
    DecodeClip(videoSeconds);  // the clip's duration (and a warm file cache)
    const int framesPerRun = static_cast<int>(videoSeconds * 25 + 0.5);
    double cpu = 0;
    double video = 0;
    int64_t pictures = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("cannot start ffmpeg");
            return;
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += CpuSeconds(usage);
        video += videoSeconds;
        pictures += framesPerRun;
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
    state.counters["cpu_s_per_video_s"] = cpu / video;
}
BENCHMARK(BM_FfmpegCommandLine)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
