// Recording CPU: a video record of 30 s of material (640 × 480 pictures at
// 20 a second, 44.1 kHz mono sound), as the engine records it in real time,
// beside the ffmpeg command line encoding the same material with the same
// settings (libx264 preset slow, GOP 10, 400 kb/s, no B-frames, AAC 128 kb/s,
// FLV) as fast as it can, in the same run:
//   ffmpeg -f rawvideo -pix_fmt bgr24 -s 640x480 -r 20 -i - -f s16le -ar 44100
//          -ac 1 -i tone -c:v libx264 -preset slow -g 10 -b:v 400k -bf 0
//          -c:a aac -b:a 128k -f flv -
// The pictures reach ffmpeg on a pipe (30 s of them would be a 550 MB file).
// Ours is timed by this process's CPU usage over the recording (pushes,
// encoder workers, writer), the peer by its own usage as a child. Counters:
// CPU seconds per second of recording for each ("ours_cpu_per_s",
// "ffmpeg_cpu_per_s") and "ours_over_ffmpeg" (aim: at most 1.1), medians
// over the iterations.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_home.h"
#include "bench/paired.h"
#include "record/record_encoder.h"

extern char** environ;

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kRate = 20;
constexpr int kSeconds = 30;
constexpr int kFrames = kSeconds * kRate;
constexpr int kSoundRate = 44100;
constexpr int kDistinct = 20;  // one second of motion, looped

using Clock = std::chrono::steady_clock;

double CpuSeconds(const rusage& usage) {
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// Diagonal bands that slide 8 pixels a picture over a gradient.
std::vector<std::vector<uint8_t>> MakePictures() {
    std::vector<std::vector<uint8_t>> pictures(kDistinct);
    for (int i = 0; i < kDistinct; ++i) {
        std::vector<uint8_t>& p = pictures[size_t(i)];
        p.resize(size_t(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = p.data() + size_t(y) * kWidth * 3;
            for (int x = 0; x < kWidth; ++x) {
                const bool band = ((x + y + i * 8) / 40) % 2 == 0;
                row[x * 3 + 0] = uint8_t(band ? 200 : x * 255 / kWidth);
                row[x * 3 + 1] = uint8_t(band ? 60 : y * 255 / kHeight);
                row[x * 3 + 2] = uint8_t(band ? 30 : 128);
            }
        }
    }
    return pictures;
}

std::vector<int16_t> MakeTone() {
    std::vector<int16_t> tone(size_t(kSeconds) * kSoundRate);
    for (size_t i = 0; i < tone.size(); ++i) {
        tone[i] = int16_t(std::lround(9000 * std::sin(2 * M_PI * 1000 * double(i) / kSoundRate)));
    }
    return tone;
}

// One real-time recording: sound chunks and pictures pushed by their own
// deadlines, as the capture and the frame thread do. CPU seconds used.
double RecordOnce(const std::string& path, const std::vector<std::vector<uint8_t>>& pictures,
                  const std::vector<int16_t>& tone) {
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    RecordEncoder encoder;
    if (OpenVideoRecord(&encoder, path, kWidth, kHeight) != 0) {
        return -1;
    }
    const int chunkSamples = GetAudioChunkSize(&encoder) / 2;
    const Clock::time_point start = Clock::now();
    std::thread sound([&] {
        for (size_t at = 0; at + size_t(chunkSamples) <= tone.size(); at += size_t(chunkSamples)) {
            const auto due = std::chrono::microseconds(
                int64_t((at + size_t(chunkSamples)) * 1000000 / kSoundRate));
            std::this_thread::sleep_until(start + due);
            PushAudioFrame(&encoder, reinterpret_cast<const unsigned char*>(tone.data() + at),
                           chunkSamples * 2);
        }
    });
    for (int i = 0; i < kFrames; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * 1000 / kRate));
        const std::vector<uint8_t>& p = pictures[size_t(i % kDistinct)];
        PushVideoFrame(&encoder, p.data(), long(p.size()));
    }
    sound.join();
    CloseRecord(&encoder);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    return CpuSeconds(after) - CpuSeconds(before);
}

// The command line on the same material; its CPU seconds, -1 on failure.
double FfmpegOnce(const std::string& tonePath, const std::vector<std::vector<uint8_t>>& pictures) {
    std::vector<std::string> args = {
        "ffmpeg",  "-nostdin", "-v",   "error", "-f",   "rawvideo", "-pix_fmt", "bgr24",
        "-s",      "640x480",  "-r",   "20",    "-i",   "-",        "-f",       "s16le",
        "-ar",     "44100",    "-ac",  "1",     "-i",   tonePath,   "-c:v",     "libx264",
        "-preset", "slow",     "-g",   "10",    "-b:v", "400k",     "-bf",      "0",
        "-c:a",    "aac",      "-b:a", "128k",  "-f",   "flv",      "-"};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    bool written = spawned == 0;
    for (int i = 0; written && i < kFrames; ++i) {
        const std::vector<uint8_t>& p = pictures[size_t(i % kDistinct)];
        size_t done = 0;
        while (done < p.size()) {
            const ssize_t n = write(fds[1], p.data() + done, p.size() - done);
            if (n <= 0) {
                written = false;
                break;
            }
            done += size_t(n);
        }
    }
    close(fds[1]);
    if (spawned != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !written || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return CpuSeconds(usage);
}

void BM_RecordingCpu(benchmark::State& state) {
    signal(SIGPIPE, SIG_IGN);  // a failed ffmpeg must end the run with an error, not a signal
    qmbench::BenchHome home;
    if (!home.Ready()) {
        state.SkipWithError("no private home");
        return;
    }
    const std::string dir = home.Assets();
    const std::vector<std::vector<uint8_t>> pictures = MakePictures();
    const std::vector<int16_t> tone = MakeTone();
    const std::string tonePath = dir + "tone.raw";
    std::ofstream(tonePath, std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()), std::streamsize(tone.size() * 2));
    std::vector<double> ours;
    std::vector<double> theirs;
    for (auto _ : state) {
        const double a = RecordOnce(dir + "rec.flv", pictures, tone);
        const double b = FfmpegOnce(tonePath, pictures);
        if (a < 0 || b < 0) {
            state.SkipWithError(a < 0 ? "the record did not open" : "ffmpeg failed");
            return;
        }
        ours.push_back(a / kSeconds);
        theirs.push_back(b / kSeconds);
    }
    const double o = qmbench::Median(ours);
    const double t = qmbench::Median(theirs);
    state.counters["ours_cpu_per_s"] = o;
    state.counters["ffmpeg_cpu_per_s"] = t;
    if (t > 0) {
        state.counters["ours_over_ffmpeg"] = o / t;
    }
}
BENCHMARK(BM_RecordingCpu)->Unit(benchmark::kSecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
