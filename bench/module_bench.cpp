// Start and stop of the real module as a host does them: dlopen, QmDllInit,
// QmDllExit, dlclose. A normal stop should wait no more than about 100 ms for
// the service thread; the stop alone is timed apart from the whole cycle.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "bench/bench_home.h"
#include "host/message_manager.h"

namespace {

using Entry = void (*)();

void BM_ModuleStartStop(benchmark::State& state) {
    qmbench::BenchHome home(QM_BENCH_ASSETS_DIR);
    setenv("QMHOST_VCAM_NAME_PREFIX", ("qmbench" + std::to_string(getpid()) + "_").c_str(), 1);
    void* module = dlopen(QM_BENCH_MODULE, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        state.SkipWithError(dlerror());
        return;
    }
    auto init = reinterpret_cast<Entry>(dlsym(module, "QmDllInit"));
    auto exit = reinterpret_cast<Entry>(dlsym(module, "QmDllExit"));
    double stopSeconds = 0;
    for (auto _ : state) {
        init();
        const auto before = std::chrono::steady_clock::now();
        exit();
        stopSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    }
    AfxGetMessageManager()->Flush();  // nothing the module posted outlives it
    dlclose(module);
    state.counters["stop_ms"] =
        benchmark::Counter(stopSeconds * 1000.0 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ModuleStartStop)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
