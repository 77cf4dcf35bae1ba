// The virtual camera stage's cost per frame: one pass of a chain holding only
// that stage (two copies inside the stage and one into the shared region)
// against the physical floor of three plain copies of a 640 × 480 frame. The
// stage should stay within twice the floor.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/deal_chain.h"
#include "platform/shared_memory.h"
#include "vcam/v_cam_frame_packet.h"
#include "vcam/v_camera.h"

namespace {

constexpr size_t kFrameBytes = 921600;

// Names of this run's own, apart from a running product.
std::string BenchPrefix() {
    return "qmbench" + std::to_string(getpid()) + "_";
}

void BM_VCameraChainPass(benchmark::State& state) {
    const std::string prefix = BenchPrefix();
    setenv(kVCamNamePrefixEnv, prefix.c_str(), 1);
    {
        CDealChain chain;
        const BITMAPINFO info = platform::MakeBgr24Info(640, 480);
        chain.NotifyFrameSize(&info);
        CVCamera camera;
        camera.Init();  // no kernel registered: only the channel opens
        chain.Add(&camera);
        if (!camera.ShareMem().IsOpen()) {
            state.SkipWithError("the shared-memory channel could not be opened");
        }
        std::vector<unsigned char> frame(kFrameBytes, 0x80);
        for (auto _ : state) {
            chain.DealFrame(frame.data(), 0);
            benchmark::ClobberMemory();
        }
        chain.Remove(&camera);
        camera.UnInit();
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
    }
    platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
    platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
    platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
}
BENCHMARK(BM_VCameraChainPass)->Unit(benchmark::kMicrosecond);

void BM_ThreeFrameCopies(benchmark::State& state) {
    std::vector<unsigned char> a(kFrameBytes, 0x80), b(kFrameBytes), c(kFrameBytes + 12),
        d(kVCamShareMemSize);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), kFrameBytes);
        std::memcpy(c.data() + 12, b.data(), kFrameBytes);
        std::memcpy(d.data(), c.data(), kFrameBytes + 12);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
}
BENCHMARK(BM_ThreeFrameCopies)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
