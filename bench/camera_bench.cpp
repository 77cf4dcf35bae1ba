// The camera path per frame: a 1280 × 720 picture of the synthetic camera,
// turned into bottom-up BGR24 rows as the capture thread does, then scaled to
// the 640 × 480 frame by the camera's scaler, beside the ffmpeg command line
// scaling the same pictures (rawvideo BGR24 on a pipe, scale=640:480, null
// output), one thread each.
//
// The command line pays for its start, so it runs twice per iteration: once
// on one picture and once on kPictures + 1; the difference over kPictures is
// its time per picture. Reported: "ours_us_per_frame",
// "ffmpeg_us_per_frame" and "ffmpeg_over_ours_per_frame" (above 1: ours is
// faster), medians over the iterations, beside RunSides' figures for whole
// iterations; and the floor, one plain copy of each camera picture (the
// least any path does with it), as "floor_us" and "ours_over_floor". Aim:
// ours at most the peer's time.
//
// BM_CameraScaleOnly times the scaling alone on the same bottom-up pictures:
// the camera's scaler ("ours_us_per_picture") beside libswscale in the same
// process doing what the scaler did before (bicubic BGR24 to BGR24 through
// gfx::ScalePackedInBounds, "swscale_us_per_picture"), and the floor, one
// plain copy of each picture ("floor_us_per_picture"). Aim: ours at most
// 1 ms a picture.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/paired.h"
#include "gfx/ffmpeg_ptr.h"
#include "gfx/sws_rows.h"
#include "platform/bitmap_info.h"
#include "source/camera_scaler.h"
#include "source/capture/camera_backend.h"
#include "source/capture/fake/fake_backend.h"

extern char** environ;

namespace {

constexpr int kSrcWidth = 1280;
constexpr int kSrcHeight = 720;
constexpr int kOutWidth = 640;
constexpr int kOutHeight = 480;
constexpr int kDistinct = 8;    // different pictures, so no cache holds one picture only
constexpr int kPictures = 120;  // per run: enough that the command line's start is measured apart

constexpr size_t kSrcBytes = size_t(kSrcWidth) * 3 * kSrcHeight;

// Runs the ffmpeg command line on `count` of the pictures, written to its
// standard input; false when it cannot start or fails.
bool RunFfmpeg(const std::vector<std::vector<uint8_t>>& pictures, int count) {
    std::vector<std::string> args = {
        "ffmpeg",
        "-nostdin",
        "-v",
        "error",
        "-threads",
        "1",
        "-filter_threads",
        "1",
        "-f",
        "rawvideo",
        "-s",
        std::to_string(kSrcWidth) + "x" + std::to_string(kSrcHeight),
        "-pix_fmt",
        "bgr24",
        "-i",
        "-",
        "-vf",
        "scale=" + std::to_string(kOutWidth) + ":" + std::to_string(kOutHeight),
        "-f",
        "null",
        "-"};
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    // -nostdin only stops ffmpeg's key handling; the input "-" is still read.
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[0]);
    bool written = spawned == 0;
    for (int i = 0; written && i < count; ++i) {
        const std::vector<uint8_t>& picture = pictures[size_t(i % kDistinct)];
        size_t done = 0;
        while (done < picture.size()) {
            const ssize_t n = write(pipeFds[1], picture.data() + done, picture.size() - done);
            if (n <= 0) {
                written = false;
                break;
            }
            done += size_t(n);
        }
    }
    close(pipeFds[1]);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && written && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

void BM_CameraPathPerFrame(benchmark::State& state) {
    // A closed reader would end the benchmark with SIGPIPE instead of an error.
    signal(SIGPIPE, SIG_IGN);
    std::vector<std::vector<uint8_t>> pictures(kDistinct, std::vector<uint8_t>(kSrcBytes));
    for (int i = 0; i < kDistinct; ++i) {
        capture::DrawPattern(uint32_t(i), kSrcWidth, kSrcHeight, pictures[size_t(i)].data(),
                             size_t(kSrcWidth) * 3);
    }
    std::vector<uint8_t> dib(size_t(platform::DibImageBytes(kSrcWidth, kSrcHeight, 24)));
    std::vector<uint8_t> frame(size_t(platform::DibImageBytes(kOutWidth, kOutHeight, 24)));
    CCameraScaler scaler;
    if (!scaler.SetUp(kSrcWidth, kSrcHeight, 24, kOutWidth, kOutHeight, 24)) {
        state.SkipWithError("the scaler cannot be set up");
        return;
    }
    bool scaled = true;
    qmbench::RunSides(
        state, {qmbench::Ours([&] {
                    for (int i = 0; i < kPictures; ++i) {
                        capture::CopyToBottomUp(pictures[size_t(i % kDistinct)].data(),
                                                size_t(kSrcWidth) * 3, kSrcWidth, kSrcHeight,
                                                dib.data());
                        scaled = scaler.Scale(dib.data(), frame.data()) && scaled;
                    }
                }),
                qmbench::Peer("ffmpeg_start", [&] { return RunFfmpeg(pictures, 1); }),
                qmbench::Peer("ffmpeg", [&] { return RunFfmpeg(pictures, kPictures + 1); }),
                qmbench::Floor([&] {
                    for (int i = 0; i < kPictures; ++i) {
                        std::memcpy(dib.data(), pictures[size_t(i % kDistinct)].data(), kSrcBytes);
                    }
                })});
    if (!scaled) {
        state.SkipWithError("the scaler failed");
        return;
    }
    const double ours = state.counters["ours_us"];
    const double start = state.counters["ffmpeg_start_us"];
    const double whole = state.counters["ffmpeg_us"];
    if (ours > 0 && whole > start) {
        const double oursPerFrame = ours / kPictures;
        const double peerPerFrame = (whole - start) / kPictures;
        state.counters["ours_us_per_frame"] = oursPerFrame;
        state.counters["ffmpeg_us_per_frame"] = peerPerFrame;
        state.counters["ffmpeg_over_ours_per_frame"] = peerPerFrame / oursPerFrame;
    }
}
BENCHMARK(BM_CameraPathPerFrame)->Unit(benchmark::kMillisecond)->Iterations(7);

void BM_CameraScaleOnly(benchmark::State& state) {
    const int srcRowBytes = platform::DibRowBytes(kSrcWidth, 24);
    const int outRowBytes = platform::DibRowBytes(kOutWidth, 24);
    std::vector<std::vector<uint8_t>> dibs(
        kDistinct,
        std::vector<uint8_t>(size_t(platform::DibImageBytes(kSrcWidth, kSrcHeight, 24))));
    std::vector<uint8_t> topDown(kSrcBytes);
    for (int i = 0; i < kDistinct; ++i) {
        capture::DrawPattern(uint32_t(i), kSrcWidth, kSrcHeight, topDown.data(),
                             size_t(kSrcWidth) * 3);
        capture::CopyToBottomUp(topDown.data(), size_t(kSrcWidth) * 3, kSrcWidth, kSrcHeight,
                                dibs[size_t(i)].data());
    }
    std::vector<uint8_t> frame(size_t(platform::DibImageBytes(kOutWidth, kOutHeight, 24)));
    std::vector<uint8_t> copy(dibs[0].size());
    CCameraScaler scaler;
    gfx::SwsPtr sws(sws_getContext(kSrcWidth, kSrcHeight, AV_PIX_FMT_BGR24, kOutWidth, kOutHeight,
                                   AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr));
    if (!scaler.SetUp(kSrcWidth, kSrcHeight, 24, kOutWidth, kOutHeight, 24) || !sws) {
        state.SkipWithError("the scalers cannot be set up");
        return;
    }
    std::vector<uint8_t> lastRow;
    bool scaled = true;
    qmbench::RunSides(
        state, {qmbench::Ours([&] {
                    for (int i = 0; i < kPictures; ++i) {
                        scaled = scaler.Scale(dibs[size_t(i % kDistinct)].data(), frame.data()) &&
                                 scaled;
                    }
                }),
                qmbench::Peer("swscale",
                              [&] {
                                  uint8_t* planes[4] = {frame.data(), nullptr, nullptr, nullptr};
                                  const int strides[4] = {outRowBytes, 0, 0, 0};
                                  bool ok = true;
                                  for (int i = 0; i < kPictures; ++i) {
                                      ok = gfx::ScalePackedInBounds(
                                               sws.get(), dibs[size_t(i % kDistinct)].data(),
                                               srcRowBytes, kSrcHeight, kOutWidth, kOutHeight,
                                               planes, strides, lastRow) == kOutHeight &&
                                           ok;
                                  }
                                  return ok;
                              }),
                qmbench::Floor([&] {
                    for (int i = 0; i < kPictures; ++i) {
                        std::memcpy(copy.data(), dibs[size_t(i % kDistinct)].data(), copy.size());
                    }
                })});
    if (!scaled) {
        state.SkipWithError("the scaler failed");
        return;
    }
    state.counters["ours_us_per_picture"] = state.counters["ours_us"] / kPictures;
    state.counters["swscale_us_per_picture"] = state.counters["swscale_us"] / kPictures;
    state.counters["floor_us_per_picture"] = state.counters["floor_us"] / kPictures;
}
BENCHMARK(BM_CameraScaleOnly)->Unit(benchmark::kMillisecond)->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
