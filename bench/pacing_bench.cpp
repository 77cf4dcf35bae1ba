// Frame pacing as a user sees it, with whole processes on both sides:
//
// - start to first frame: qmhost started with the product's pictures until
//   the first packet stands in the shared region, beside ffmpeg started on
//   the same default picture and logo until its first frame has come out of
//   its pipe. Budget: ours at most 70 ms.
// - the gaps a reader of the channel sees over a run of frames, beside the
//   gaps between ffmpeg's frames paced in real time (-re) at the same 20
//   frames per second. The floor is the period, 50 ms. Budget: p99 at most
//   51 ms, no gap under 40 ms.
//
// Each side's median over the iterations (start) or its percentiles over the
// run (gaps), the peer's figure and the ratio (above 1: ours is better).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_home.h"
#include "bench/paired.h"
#include "platform/shared_memory.h"
#include "vcam/v_cam_frame_packet.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kFrameBytes = 921600;  // 640 × 480 × 3
constexpr double kPeriodMs = 50.0;

const std::string kAssets = QM_BENCH_ASSETS_DIR;

// A child with its standard input on a pipe (qmhost runs until it closes)
// and, when asked, its standard output on another.
class Child {
  public:
    bool Start(const std::vector<std::string>& argv, bool readStdout) {
        int in[2];
        int out[2] = {-1, -1};
        if (pipe(in) != 0 || (readStdout && pipe(out) != 0)) {
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        if (readStdout) {
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addclose(&actions, in[1]);
        if (readStdout) {
            posix_spawn_file_actions_addclose(&actions, out[0]);
        }
        std::vector<char*> args;
        for (const std::string& arg : argv) {
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        const int failed = posix_spawnp(&m_nPid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        m_nStdin = in[1];
        if (readStdout) {
            close(out[1]);
            m_nStdout = out[0];
        }
        return failed == 0;
    }
    // Reads one whole frame from the child's output; false at its end.
    bool ReadFrame(std::vector<uint8_t>& frame) {
        frame.resize(kFrameBytes);
        size_t got = 0;
        while (got < kFrameBytes) {
            const ssize_t n = read(m_nStdout, frame.data() + got, kFrameBytes - got);
            if (n <= 0) {
                return false;
            }
            got += static_cast<size_t>(n);
        }
        return true;
    }
    // Ends the child: its input closes (qmhost shuts down), then a SIGTERM
    // for one that reads no input, then the wait.
    void Stop(bool terminate) {
        if (m_nStdin >= 0) {
            close(m_nStdin);
            m_nStdin = -1;
        }
        if (m_nStdout >= 0) {
            close(m_nStdout);
            m_nStdout = -1;
        }
        if (m_nPid > 0) {
            if (terminate) {
                kill(m_nPid, SIGTERM);
            }
            int status = 0;
            waitpid(m_nPid, &status, 0);
            m_nPid = -1;
        }
    }
    ~Child() { Stop(true); }

  private:
    pid_t m_nPid = -1;
    int m_nStdin = -1;
    int m_nStdout = -1;
};

// This run's own channel names, one set per child.
std::string NewPrefix() {
    static int count = 0;
    return "qmbench" + std::to_string(getpid()) + "_" + std::to_string(count++) + "_";
}

void UnlinkChannel(const std::string& prefix) {
    platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
    platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
    platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
}

// Polls (every 0.2 ms) until the region holds a packet; false after `limit`.
bool WaitForFirstPacket(const std::string& prefix, Clock::time_point limit) {
    platform::SharedMemory region;
    while (Clock::now() < limit) {
        if (region.IsOpen() || region.Open(prefix + kVCamShareMemName, kVCamShareMemSize)) {
            if (VCamValidatePacketHeader(region.Data(), region.Size())) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
}

std::vector<std::string> FfmpegChain(bool realTime, double seconds) {
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "quiet"};
    if (realTime) {
        argv.push_back("-re");
    }
    const std::vector<std::string> rest = {
        "-loop",
        "1",
        "-framerate",
        "20",
        "-i",
        kAssets + "default.jpg",
        "-loop",
        "1",
        "-i",
        kAssets + "Logo.png",
        "-filter_complex",
        "[0:v]scale=640:480,format=bgr24[bg];[bg][1:v]overlay=W-w-8:8:format=auto,format=bgr24",
        "-t",
        std::to_string(seconds),
        "-f",
        "rawvideo",
        "pipe:1"};
    argv.insert(argv.end(), rest.begin(), rest.end());
    return argv;
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_StartToFirstFrame(benchmark::State& state) {
    qmbench::BenchHome home(kAssets);
    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<uint8_t> frame;
    for (auto _ : state) {
        const std::string prefix = NewPrefix();
        setenv(kVCamNamePrefixEnv, prefix.c_str(), 1);
        {
            Child host;
            const Clock::time_point start = Clock::now();
            if (!host.Start({QM_BENCH_QMHOST}, false) ||
                !WaitForFirstPacket(prefix, start + std::chrono::seconds(5))) {
                state.SkipWithError("qmhost gave no frame");
                return;
            }
            ours.push_back(Ms(Clock::now() - start));
            host.Stop(false);
        }
        UnlinkChannel(prefix);
        {
            Child ffmpeg;
            const Clock::time_point start = Clock::now();
            if (!ffmpeg.Start(FfmpegChain(false, 1.0), true) || !ffmpeg.ReadFrame(frame)) {
                state.SkipWithError("ffmpeg gave no frame");
                return;
            }
            theirs.push_back(Ms(Clock::now() - start));
            ffmpeg.Stop(true);
        }
    }
    const double oursMs = qmbench::Median(ours);
    const double theirsMs = qmbench::Median(theirs);
    state.counters["ours_ms"] = oursMs;
    state.counters["ffmpeg_ms"] = theirsMs;
    state.counters["ffmpeg_over_ours"] = oursMs > 0 ? theirsMs / oursMs : 0;
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(15);

struct GapFigures {
    double p50 = 0, p99 = 0, min = 0, max = 0;
    long under40 = 0;
};

GapFigures Figures(const std::vector<Clock::time_point>& arrivals) {
    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        gaps.push_back(Ms(arrivals[i] - arrivals[i - 1]));
    }
    GapFigures figures;
    if (gaps.empty()) {
        return figures;
    }
    std::sort(gaps.begin(), gaps.end());
    figures.p50 = gaps[gaps.size() / 2];
    figures.p99 = gaps[(gaps.size() - 1) * 99 / 100];
    figures.min = gaps.front();
    figures.max = gaps.back();
    figures.under40 = std::count_if(gaps.begin(), gaps.end(), [](double g) { return g < 40.0; });
    return figures;
}

constexpr double kGapSeconds = 10.0;  // 200 frames a side

void BM_ReaderGaps(benchmark::State& state) {
    qmbench::BenchHome home(kAssets);
    GapFigures ours;
    GapFigures theirs;
    std::vector<uint8_t> frame;
    for (auto _ : state) {
        const std::string prefix = NewPrefix();
        setenv(kVCamNamePrefixEnv, prefix.c_str(), 1);
        std::vector<Clock::time_point> arrivals;
        {
            // The reader's event exists before the writer, so no signal is lost.
            platform::NamedEvent readEvent;
            readEvent.CreateOrOpen(prefix + kVCamReadEventName);
            Child host;
            if (!host.Start({QM_BENCH_QMHOST}, false)) {
                state.SkipWithError("qmhost did not start");
                return;
            }
            const Clock::time_point end =
                Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(kGapSeconds + 1.0));
            while (Clock::now() < end) {
                if (readEvent.Wait(100)) {
                    arrivals.push_back(Clock::now());
                }
            }
            host.Stop(false);
        }
        UnlinkChannel(prefix);
        // The first second is the start's; the gaps are the steady run's.
        arrivals.erase(arrivals.begin(), arrivals.begin() + std::min<size_t>(20, arrivals.size()));
        ours = Figures(arrivals);

        arrivals.clear();
        {
            Child ffmpeg;
            if (!ffmpeg.Start(FfmpegChain(true, kGapSeconds + 1.0), true)) {
                state.SkipWithError("ffmpeg did not start");
                return;
            }
            while (ffmpeg.ReadFrame(frame)) {
                arrivals.push_back(Clock::now());
            }
            ffmpeg.Stop(false);
        }
        arrivals.erase(arrivals.begin(), arrivals.begin() + std::min<size_t>(20, arrivals.size()));
        theirs = Figures(arrivals);
    }
    state.counters["ours_p50_ms"] = ours.p50;
    state.counters["ours_p99_ms"] = ours.p99;
    state.counters["ours_min_ms"] = ours.min;
    state.counters["ours_max_ms"] = ours.max;
    state.counters["ours_under40"] = static_cast<double>(ours.under40);
    state.counters["ffmpeg_p50_ms"] = theirs.p50;
    state.counters["ffmpeg_p99_ms"] = theirs.p99;
    state.counters["ffmpeg_min_ms"] = theirs.min;
    state.counters["ffmpeg_max_ms"] = theirs.max;
    state.counters["floor_ms"] = kPeriodMs;
    state.counters["ffmpeg_over_ours_p99"] = ours.p99 > 0 ? theirs.p99 / ours.p99 : 0;
    state.counters["ours_over_floor_p99"] = ours.p99 / kPeriodMs;
}
BENCHMARK(BM_ReaderGaps)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
