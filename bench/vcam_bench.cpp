// The virtual camera stage's cost per frame: one pass of a chain holding only
// that stage, which writes the frame into the shared region, beside its
// floor: one plain copy of the packet (header and 640 × 480 pixels) into a
// shared region of the same kind. The stage should stay within 1.3 times the
// floor. There is no peer doing this work.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/paired.h"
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
    const std::string floorName = prefix + "floor";
    {
        CDealChain chain;
        const BITMAPINFO info = platform::MakeBgr24Info(640, 480);
        chain.NotifyFrameSize(&info);
        CVCamera camera;
        camera.Init();  // no kernel registered: only the channel opens
        chain.Add(&camera);
        platform::SharedMemory floorRegion;
        bool created = false;
        if (!camera.ShareMem().IsOpen() ||
            !floorRegion.CreateOrOpen(floorName, kVCamShareMemSize, created)) {
            state.SkipWithError("the shared-memory regions could not be opened");
        }
        std::vector<unsigned char> frame(kFrameBytes, 0x80);
        std::vector<unsigned char> packet(kFrameBytes + kVCamHeaderSize, 0x80);
        qmbench::RunSides(
            state, {qmbench::Ours([&] { chain.DealFrame(frame.data(), 0); }), qmbench::Floor([&] {
                        std::memcpy(floorRegion.Data(), packet.data(), packet.size());
                    })});
        chain.Remove(&camera);
        camera.UnInit();
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrameBytes));
    }
    platform::SharedMemory::Unlink(floorName);
    platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
    platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
    platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
}
BENCHMARK(BM_VCameraChainPass)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
