// The media player's decode-and-convert path (send/receive decoding, then
// one bicubic conversion to 640 × 480 bottom-up BGR24) on a 1080p H.264
// clip, beside the ffmpeg command line doing the same work on the same clip
// in the same run (-vf scale=640:480:flags=bicubic -pix_fmt bgr24 -f null).
// Both sides are timed the same way, as whole processes: ours is this
// program started again with --decode-once, so it pays for its start as
// ffmpeg does. Both decode with FFmpeg's automatic thread count. The frames
// are counted from the stream (its video packets), not assumed.
// Counters: each side's median wall time per run ("ours_us", "ffmpeg_us",
// "ffmpeg_over_ours", above 1: ours is faster), frames per second of wall
// time and CPU seconds per second of video (all threads, the child's own
// usage). BM_PlayRealTime plays the clip in real time beside ffmpeg -re;
// BM_Convert1080 times the conversion alone, over threads and in one.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/paired.h"

#include "media/media_decode.h"
#include "source/media/media_player.h"

extern char** environ;

namespace {

const char* const kClip = QM_BENCH_CLIP;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

double CpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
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

// The clip's video frames, counted from its packets, and its duration.
int CountFrames(double& videoSeconds) {
    std::string error;
    media::FormatPtr format = media::OpenInput(kClip, &error);
    if (!format) {
        return -1;
    }
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return -1;
    }
    videoSeconds = format->duration / 1e6;
    media::PacketPtr packet(av_packet_alloc());
    int frames = 0;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        frames += packet->stream_index == index ? 1 : 0;
        av_packet_unref(packet.get());
    }
    return frames;
}

std::string g_strSelf;  // this program, for the child runs

// Runs `args` to its end; adds the child's CPU seconds to `cpu` and keeps the
// largest resident size seen in `rssMb`.
bool RunChild(std::vector<std::string> args, double& cpu, double* rssMb = nullptr) {
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return false;
    }
    cpu += CpuSeconds(usage);
    if (rssMb != nullptr) {
        *rssMb = std::max(*rssMb, usage.ru_maxrss / 1024.0);  // ru_maxrss is in KiB
    }
    return true;
}

void BM_DecodeConvertProcesses(benchmark::State& state) {
    double videoSeconds = 0;
    const int frames = CountFrames(videoSeconds);
    if (frames <= 0 || videoSeconds <= 0) {
        state.SkipWithError("cannot read the clip");
        return;
    }
    double oursCpu = 0;
    double theirsCpu = 0;
    double oursRss = 0;
    double theirsRss = 0;
    const std::vector<std::string> ours = {g_strSelf, "--decode-once"};
    const std::vector<std::string> theirs = {
        "ffmpeg",   "-nostdin", "-v", "error", "-i", kClip, "-vf", "scale=640:480:flags=bicubic",
        "-pix_fmt", "bgr24",    "-f", "null",  "-"};
    // Ours fails the run when the child decoded fewer frames than the stream has.
    const qmbench::Side oursSide{"ours", qmbench::Side::Kind::kOurs,
                                 [&] { return RunChild(ours, oursCpu, &oursRss); }};
    qmbench::RunSides(state, {oursSide, qmbench::Peer("ffmpeg", [&] {
                                  return RunChild(theirs, theirsCpu, &theirsRss);
                              })});
    const double runs = static_cast<double>(state.iterations());
    const double video = videoSeconds * runs;
    state.counters["frames_per_run"] = frames;
    state.counters["ours_rss_mb"] = oursRss;
    state.counters["ffmpeg_rss_mb"] = theirsRss;
    state.counters["ours_cpu_s_per_video_s"] = oursCpu / video;
    state.counters["ffmpeg_cpu_s_per_video_s"] = theirsCpu / video;
    if (oursCpu > 0) {
        state.counters["ffmpeg_cpu_over_ours"] = theirsCpu / oursCpu;
    }
    if (state.counters.count("ours_us") != 0 && state.counters["ours_us"] > 0) {
        state.counters["ours_fps"] = frames / (state.counters["ours_us"] / 1e6);
        state.counters["ffmpeg_fps"] = frames / (state.counters["ffmpeg_us"] / 1e6);
    }
}
BENCHMARK(BM_DecodeConvertProcesses)->Unit(benchmark::kMillisecond)->Iterations(8);

double SelfCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return CpuSeconds(usage);
}

// The first picture of the clip, decoded.
media::FramePtr FirstPicture() {
    std::string error;
    media::FormatPtr format = media::OpenInput(kClip, &error);
    const int index =
        format ? av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    if (index < 0) {
        return nullptr;
    }
    media::CodecPtr codec = media::OpenDecoder(format->streams[index], &error);
    media::FramePtr frame(av_frame_alloc());
    media::FramePtr first(av_frame_alloc());
    media::PacketPtr packet(av_packet_alloc());
    if (!codec || !frame || !first || !packet) {
        return nullptr;
    }
    auto keep = [&](AVFrame* f) {
        av_frame_ref(first.get(), f);
        return false;
    };
    while (!first->buf[0] && av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            media::DecodePacket(codec.get(), packet.get(), frame.get(), keep);
        }
        av_packet_unref(packet.get());
    }
    if (!first->buf[0]) {
        media::DecodePacket(codec.get(), nullptr, frame.get(), keep);
    }
    return first->buf[0] ? std::move(first) : nullptr;
}

// The frame thread's conversion of one 1080p picture to 640 × 480 BGR24:
// ours split over media::ConvertThreads() threads beside the same converter
// in one thread (the single sws_scale call). Medians per picture of the wall
// time ("ours_us", "one_thread_us") and of the CPU time of the whole process,
// all threads ("ours_cpu_us", "one_thread_cpu_us").
void BM_Convert1080(benchmark::State& state) {
    media::FramePtr picture = FirstPicture();
    if (!picture) {
        state.SkipWithError("cannot decode the clip");
        return;
    }
    media::BottomUpConverter threaded;
    media::BottomUpConverter single(1);
    std::vector<uint8_t> out(kWidth * kHeight * 3);
    std::vector<double> threadedCpu;
    std::vector<double> singleCpu;
    auto convert = [&](media::BottomUpConverter& converter, std::vector<double>& cpu) {
        const double start = SelfCpuSeconds();
        const bool ok = converter.Convert(picture.get(), out.data(), kWidth, kHeight);
        cpu.push_back(SelfCpuSeconds() - start);
        benchmark::DoNotOptimize(out.data());
        return ok;
    };
    qmbench::RunSides(
        state,
        {{"ours", qmbench::Side::Kind::kOurs, [&] { return convert(threaded, threadedCpu); }},
         qmbench::Peer("one_thread", [&] { return convert(single, singleCpu); })});
    state.counters["threads"] = threaded.Threads();
    state.counters["ours_cpu_us"] = qmbench::Median(threadedCpu) * 1e6;
    state.counters["one_thread_cpu_us"] = qmbench::Median(singleCpu) * 1e6;
}
BENCHMARK(BM_Convert1080)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// Playing the clip in real time as the product does: the player's threads,
// and the frame thread's copy every 50 ms slot; beside ffmpeg paced in real
// time (-re) doing the same work (decoding every picture and converting the
// 20 a second that are shown), and beside ffmpeg's single-threaded decode
// alone, also in real time: the floor the conversion adds to. Reported: the
// share of one core each spends while it plays ("ours_core", "ffmpeg_core",
// "decode_core"), the ratios "ffmpeg_over_ours_core" (above 1: ours is
// cheaper) and "ours_over_decode_core" (budget: at most 1.3), the CPU seconds
// of each per second of video, and the frame thread's time in CopyFrame,
// which converts the picture it takes ("ours_copy_us_p50", p90).
void BM_PlayRealTime(benchmark::State& state) {
    double videoSeconds = 0;
    CountFrames(videoSeconds);
    double oursCpu = 0;
    double oursWall = 0;
    double theirsCpu = 0;
    double theirsWall = 0;
    double decodeCpu = 0;
    double decodeWall = 0;
    std::vector<uint8_t> frame(kWidth * kHeight * 3);
    std::vector<double> copies;  // the frame thread's time in each CopyFrame, µs
    for (auto _ : state) {
        CMediaPlayer player;
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = SelfCpuSeconds();
        if (player.Open(kClip, kWidth, kHeight) != 0) {
            state.SkipWithError("cannot open the clip");
            return;
        }
        auto slot = start;
        while (!player.IsFinished()) {
            slot += std::chrono::milliseconds(50);
            std::this_thread::sleep_until(slot);
            const auto copyStart = std::chrono::steady_clock::now();
            player.CopyFrame(frame.data());
            copies.push_back(std::chrono::duration<double, std::micro>(
                                 std::chrono::steady_clock::now() - copyStart)
                                 .count());
        }
        player.Close();
        oursCpu += SelfCpuSeconds() - cpuStart;
        oursWall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        const auto peerStart = std::chrono::steady_clock::now();
        if (!RunChild(
                {"ffmpeg", "-nostdin", "-v", "error", "-re", "-i", kClip, "-vf",
                 "fps=20,scale=640:480:flags=bicubic", "-pix_fmt", "bgr24", "-f", "null", "-"},
                theirsCpu)) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        theirsWall +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - peerStart).count();

        const auto decodeStart = std::chrono::steady_clock::now();
        if (!RunChild({"ffmpeg", "-nostdin", "-v", "error", "-re", "-threads", "1", "-i", kClip,
                       "-map", "0:v", "-f", "null", "-"},
                      decodeCpu)) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        decodeWall +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - decodeStart).count();
    }
    const double ours = oursCpu / oursWall;
    const double theirs = theirsCpu / theirsWall;
    const double decode = decodeCpu / decodeWall;
    state.counters["ours_core"] = ours;
    state.counters["ffmpeg_core"] = theirs;
    state.counters["ffmpeg_over_ours_core"] = ours > 0 ? theirs / ours : 0;
    state.counters["decode_core"] = decode;
    state.counters["ours_over_decode_core"] = decode > 0 ? ours / decode : 0;
    // The frame thread's share: nearly every slot converts a new picture.
    if (!copies.empty()) {
        std::sort(copies.begin(), copies.end());
        state.counters["ours_copy_us_p50"] = copies[copies.size() / 2];
        state.counters["ours_copy_us_p90"] = copies[copies.size() * 9 / 10];
    }
    const double video = videoSeconds * static_cast<double>(state.iterations());
    if (video > 0) {
        state.counters["ours_cpu_s_per_video_s"] = oursCpu / video;
        state.counters["ffmpeg_cpu_s_per_video_s"] = theirsCpu / video;
    }
}
BENCHMARK(BM_PlayRealTime)->Unit(benchmark::kMillisecond)->Iterations(2);

// The move from the end of the clip to the next run's first picture, as the
// play list makes it when a clip loops: Close, Open of the same clip, until
// the first picture is published. Ours opens the clip the player prepared at
// its end ("ours_us"); the peer is the same player without a prepared file
// ("fresh_us"), both medians over the same runs. Each run seeks to the last
// second and lets it play out first.
void BM_RestartToFirstPicture(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    CMediaPlayer prepared;
    prepared.SetNextFileChooser([] { return std::string(kClip); });
    CMediaPlayer fresh;
    std::vector<double> oursUs;
    std::vector<double> freshUs;
    auto restart = [&](CMediaPlayer& player, std::vector<double>& samples) {
        if (player.Open(kClip, kWidth, kHeight) != 0) {
            return false;
        }
        double current = 0;
        double total = 0;
        player.GetTimes(current, total);
        player.Seek(std::max(0.0, total - 1));
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (!player.IsFinished() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const Clock::time_point start = Clock::now();
        player.Close();
        if (player.Open(kClip, kWidth, kHeight) != 0) {
            return false;
        }
        while (player.PublishedPictures() == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        const bool shown = player.PublishedPictures() > 0;
        player.Close();
        return shown;
    };
    for (auto _ : state) {
        if (!restart(prepared, oursUs) || !restart(fresh, freshUs)) {
            state.SkipWithError("cannot play the clip");
            return;
        }
    }
    prepared.DiscardPreparedInput();
    const double ours = qmbench::Median(oursUs);
    const double theirs = qmbench::Median(freshUs);
    state.counters["ours_us"] = ours;
    state.counters["fresh_us"] = theirs;
    state.counters["fresh_over_ours"] = ours > 0 ? theirs / ours : 0;
    state.counters["prepared_opens"] = static_cast<double>(prepared.PreparedOpens());
}
BENCHMARK(BM_RestartToFirstPicture)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// "--decode-once": the child run, one decode of the whole clip; it fails
// unless every frame of the stream came out converted.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--decode-once") == 0) {
        double videoSeconds = 0;
        const int pictures = DecodeClip(videoSeconds);
        return pictures > 0 && pictures == CountFrames(videoSeconds) ? 0 : 1;
    }
    g_strSelf = argv[0];
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
