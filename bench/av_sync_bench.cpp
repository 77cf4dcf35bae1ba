// Picture against sound in the media player: each flash-and-beep case of the
// sync test played once through the player with SDL's disk driver, the
// flash's time as the frame thread sees it against its own beep's time in the
// written sound. Prints a table of the median and worst offset (picture
// minus sound, negative: the picture early) of every case beside the limits
// the test holds them to; there is no other player to run beside it, the
// peer figure is zero.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "tests/source/av_sync_probe.h"

namespace {

const char* const kClips = QM_BENCH_SYNC_CLIPS;
constexpr double kMedianLimitMs = 50;
constexpr double kWorstLimitMs = 80;

std::map<std::string, qmtest::SyncResult>& Results() {
    static std::map<std::string, qmtest::SyncResult> results;  // filled by one thread
    return results;
}

void BM_AvSync(benchmark::State& state, const qmtest::SyncCase& c) {
    // The sound the disk driver writes, removed again after the case.
    const std::string sound = (std::filesystem::temp_directory_path() /
                               ("qm-av-sync-" + std::to_string(getpid()) + ".raw"))
                                  .string();
    qmtest::SyncResult result;
    for (auto _ : state) {
        result = qmtest::MeasureSync(std::string(kClips) + c.clip, sound, c.script);
    }
    std::filesystem::remove(sound);
    if (!result.error.empty()) {
        state.SkipWithError(result.error.c_str());
        return;
    }
    state.counters["median_ms"] = result.Median();
    state.counters["worst_ms"] = result.Worst();
    state.counters["pairs"] = static_cast<double>(result.offsets.size());
    Results()[c.name] = result;
}

}  // namespace

int main(int argc, char** argv) {
    for (const qmtest::SyncCase& c : qmtest::SyncCases()) {
        benchmark::RegisterBenchmark((std::string("BM_AvSync/") + c.name).c_str(), BM_AvSync, c)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "\nPicture minus sound, ms (negative: picture early; limits |median| %.0f, "
        "|worst| %.0f)\n",
        kMedianLimitMs, kWorstLimitMs);
    std::printf("%-36s %8s %8s %6s %-14s%s\n", "case", "median", "worst", "pairs", "flashes missed",
                " second:offset of each pair");
    for (const qmtest::SyncCase& c : qmtest::SyncCases()) {
        auto it = Results().find(c.name);
        if (it == Results().end()) {
            continue;
        }
        const qmtest::SyncResult& r = it->second;
        std::string missed;
        for (int second : c.flashes) {
            bool seen = false;
            for (int s : r.seconds) {
                seen = seen || s == second;
            }
            if (!seen) {
                missed += (missed.empty() ? "" : ",") + std::to_string(second);
            }
        }
        std::string pairs;
        for (size_t i = 0; i < r.offsets.size(); ++i) {
            pairs += " " + std::to_string(r.seconds[i]) + ":" +
                     std::to_string(static_cast<int>(std::lround(r.offsets[i])));
        }
        std::printf("%-36s %8.0f %8.0f %6zu %-14s%s\n", c.name, r.Median(), r.Worst(),
                    r.offsets.size(), missed.empty() ? "-" : missed.c_str(), pairs.c_str());
    }
    return 0;
}
