// Start and stop of the real module as a host does them, every cycle whole:
// dlopen, QmDllInit, QmDllExit, dlclose, with every effect on (text band,
// colour filter, face thin, border, the product's logo), so the start loads
// the module's libraries and every stage's pictures. Each cycle runs in a
// fresh process (this program again, with --cycle), as a host loads the
// module once: the libraries it brings (GLib's type system among them) are
// not made to be loaded twice in one process. Medians of the cycle,
// of its start (dlopen and QmDllInit) and of its stop (QmDllExit and
// dlclose); a normal stop should wait no more than about 100 ms for the
// service thread. No peer does this work; bench/pacing_bench times qmhost's
// whole start to its first frame beside ffmpeg's.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_home.h"
#include "bench/paired.h"
#include "host/config_manager.h"
#include "host/message_manager.h"

extern char** environ;

namespace {

using Entry = void (*)();
using Clock = std::chrono::steady_clock;

// Every effect on, through the settings the stages read at their Init.
void EnableEveryEffect() {
    IConfigManager* config = AfxGetConfigManager();
    config->SetBool("VEText", "Enable", true);
    config->SetBool("VEFaceThin", "Enable", true);
    config->SetInt("VEFaceThin", "StretchRatio", 10);
    config->SetInt("VEPendant", "PendantID", 5);  // "怀旧"
    config->SetString("VEBorder", "BorderName", "彩灯", 0);
}

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// One cycle in this process; prints "<start ms> <stop ms>".
int RunCycle() {
    EnableEveryEffect();
    const Clock::time_point begin = Clock::now();
    void* module = dlopen(QM_BENCH_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 1;
    }
    auto init = reinterpret_cast<Entry>(dlsym(module, "QmDllInit"));
    auto exit = reinterpret_cast<Entry>(dlsym(module, "QmDllExit"));
    if (init == nullptr || exit == nullptr) {
        std::fprintf(stderr, "QmDllInit or QmDllExit missing\n");
        return 1;
    }
    init();
    const Clock::time_point started = Clock::now();
    exit();
    AfxGetMessageManager()->Flush();  // nothing the module posted outlives it
    dlclose(module);
    const Clock::time_point end = Clock::now();
    std::printf("%f %f\n", Ms(started - begin), Ms(end - started));
    return 0;
}

std::string g_strSelf;  // this program, for the cycles

// Runs one cycle in a child; false when it fails.
bool ChildCycle(double& startMs, double& stopMs) {
    int out[2];
    if (pipe(out) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = g_strSelf;
    std::string flag = "--cycle";
    char* argv[] = {self.data(), flag.data(), nullptr};
    pid_t pid = 0;
    const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while (spawned && (n = read(out[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, size_t(n));
    }
    close(out[0]);
    int status = 0;
    if (!spawned || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return false;
    }
    return std::sscanf(text.c_str(), "%lf %lf", &startMs, &stopMs) == 2;
}

void BM_ModuleStartStop(benchmark::State& state) {
    std::vector<double> cycles;
    std::vector<double> starts;
    std::vector<double> stops;
    for (auto _ : state) {
        double startMs = 0;
        double stopMs = 0;
        if (!ChildCycle(startMs, stopMs)) {
            state.SkipWithError("the module's cycle failed");
            return;
        }
        cycles.push_back(startMs + stopMs);
        starts.push_back(startMs);
        stops.push_back(stopMs);
    }
    state.counters["cycle_ms"] = qmbench::Median(cycles);
    state.counters["start_ms"] = qmbench::Median(starts);
    state.counters["stop_ms"] = qmbench::Median(stops);
}
BENCHMARK(BM_ModuleStartStop)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

// The bench's home (settings with every effect on, the product's pictures)
// and channel names are made here and passed on to the cycles.
int main(int argc, char** argv) {
    qmbench::BenchHome home(QM_BENCH_ASSETS_DIR);
    if (!home.Ready()) {
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "--cycle") == 0) {
        return RunCycle();
    }
    g_strSelf = argv[0];
    setenv("QMHOST_VCAM_NAME_PREFIX", ("qmbench" + std::to_string(getpid()) + "_").c_str(), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
