// CPU of going live: qmhost streaming the program to a private nginx with its
// RTMP module (tests/app/nginx_rtmp.h), alone and while a record runs,
// against the ffmpeg command line encoding the same clip with the same
// settings (640 × 480 at 20 fps, x264 veryfast, 1,500 kb/s capped, a key
// frame every 38 pictures, no B-frames, AAC 128 kb/s mono) with -re to the
// same server, in the same run. Ours is qmhost's CPU over a window minus its
// CPU over an equal window playing the same clip without streaming (so the
// decode and the effects, which the peer does not do, are left out); the
// peer's is the whole ffmpeg process (it decodes the small clip too, a few
// per cent of its time). Figures: seconds of CPU per second of stream, and
// ours over the peer's (below 1: ours is cheaper).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/child_process.h"
#include "tests/app/nginx_rtmp.h"
#include "tests/common/test_home.h"

namespace {

constexpr int kWarmMs = 2000;
constexpr int kWindowMs = 6000;

// CPU seconds the process has used so far (user + system).
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double utime = 0;
    double stime = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14) {
            utime = std::stod(field);
        } else if (i == 15) {
            stime = std::stod(field);
            break;
        }
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU per second of wall time over the next window.
double WindowCpu(pid_t pid) {
    const auto start = std::chrono::steady_clock::now();
    const double before = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::milliseconds(kWindowMs));
    const double after = CpuSeconds(pid);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (after - before) / wall;
}

bool Make(const std::vector<std::string>& argv, const std::string& dir) {
    return qmtest::RunProgram(argv, dir, 60000).status == 0;
}

void BM_StreamCpu(benchmark::State& state) {
    qmtest::TestHome home;
    const std::string dir = home.Root();
    const std::string clip = dir + "flash.mp4";
    const std::string beeps = dir + "beeps.raw";
    if (!Make({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
               "testsrc2=size=640x480:rate=20:duration=60", "-c:v", "libx264", "-preset",
               "ultrafast", "-g", "20", clip},
              dir) ||
        !Make({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
               "aevalsrc=exprs='0.3*sin(2*PI*440*t)':s=44100:c=mono:d=90", "-f", "s16le", beeps},
              dir)) {
        state.SkipWithError("cannot make the clip");
        return;
    }
    qmtest::NginxRtmp server(dir + "nginx/", "benchkey");
    std::string error;
    if (!server.Start(error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", beeps.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (dir + "played.raw").c_str(), 1);

    const std::vector<std::string> encode = {
        "-c:v",     "libx264", "-preset", "veryfast", "-b:v", "1500k", "-maxrate", "1500k",
        "-bufsize", "1500k",   "-g",      "38",       "-bf",  "0",     "-pix_fmt", "yuv420p",
        "-c:a",     "aac",     "-b:a",    "128k",     "-ac",  "1",     "-ar",      "44100"};
    auto peer = [&](bool withRecord) {
        std::vector<std::string> argv = {"/usr/bin/ffmpeg",
                                         "-nostdin",
                                         "-v",
                                         "error",
                                         "-re",
                                         "-i",
                                         clip,
                                         "-re",
                                         "-f",
                                         "s16le",
                                         "-ar",
                                         "44100",
                                         "-ac",
                                         "1",
                                         "-i",
                                         beeps,
                                         "-map",
                                         "0:v",
                                         "-map",
                                         "1:a",
                                         "-vf",
                                         "scale=640:480,fps=20"};
        argv.insert(argv.end(), encode.begin(), encode.end());
        argv.insert(argv.end(), {"-f", "flv", server.RtmpUrl("benchkey")});
        if (withRecord) {
            // The record's own settings beside the stream's.
            argv.insert(argv.end(), {"-map",     "0:v",
                                     "-map",     "1:a",
                                     "-vf",      "scale=640:480,fps=20",
                                     "-c:v",     "libx264",
                                     "-preset",  "slow",
                                     "-b:v",     "400k",
                                     "-g",       "10",
                                     "-bf",      "0",
                                     "-pix_fmt", "yuv420p",
                                     "-c:a",     "aac",
                                     "-b:a",     "128k",
                                     "-ac",      "1",
                                     "-y",       dir + "peer.flv"});
        }
        qmtest::ChildProcess ffmpeg;
        ffmpeg.Start(argv, dir + (withRecord ? "peer2.out" : "peer1.out"));
        std::this_thread::sleep_for(std::chrono::milliseconds(kWarmMs));
        const double cpu = WindowCpu(ffmpeg.Pid());
        ffmpeg.Signal(SIGINT);
        int status = 0;
        ffmpeg.Wait(10000, status);
        return cpu;
    };

    for (auto _ : state) {
        qmtest::ChildProcess host;
        if (!host.Start({qmtest::BinDir() + "qmhost", "--stdin"}, dir + "host.out")) {
            state.SkipWithError("cannot start qmhost");
            return;
        }
        host.WriteStdin("media mode order\nmedia add " + clip + "\nmedia play 0\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(kWarmMs));
        const double idle = WindowCpu(host.Pid());
        host.WriteStdin("stream start " + server.RtmpUrl("benchkey") + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(kWarmMs));
        const double streaming = WindowCpu(host.Pid());
        host.WriteStdin("record start video\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(kWarmMs));
        const double both = WindowCpu(host.Pid());
        host.WriteStdin("record stop\nstream stop\nquit\n");
        int status = 0;
        host.Wait(30000, status);

        const double peerStream = peer(false);
        const double peerBoth = peer(true);
        state.SetIterationTime(3.0 * kWindowMs / 1000);
        state.counters["ours_stream_cpu"] = streaming - idle;
        state.counters["peer_stream_cpu"] = peerStream;
        state.counters["stream_ours_over_peer"] = (streaming - idle) / peerStream;
        state.counters["ours_stream_record_cpu"] = both - idle;
        state.counters["peer_stream_record_cpu"] = peerBoth;
        state.counters["stream_record_ours_over_peer"] = (both - idle) / peerBoth;
        state.counters["ours_idle_cpu"] = idle;
    }
    unsetenv("SDL_DISKAUDIOFILEIN");
    unsetenv("SDL_DISKAUDIOFILE");
}
BENCHMARK(BM_StreamCpu)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
