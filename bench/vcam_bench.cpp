// The virtual camera stage's cost per frame: one pass of a chain holding only
// that stage, which writes the frame into the shared region, beside its
// floor: one plain copy of the packet (header and 640 × 480 pixels) into a
// shared region of the same kind. The stage should stay within 1.3 times the
// floor. There is no peer doing this work.
//
// And the whole chain of the real kernel with every stage on (text band,
// colour filter, face thin, border, the product's logo, the virtual camera)
// on the default picture, its copy into the frame buffer included, beside
// three plain frame copies; it should stay within 1.5 times those. The
// kernel's own frame thread runs beside it at 20 frames a second, as it does
// in the product.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_home.h"
#include "bench/paired.h"
#include "host/config_manager.h"
#include "kernel/de_dovuzud.h"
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

void BM_WholeChainEveryStage(benchmark::State& state) {
    qmbench::BenchHome home(QM_BENCH_ASSETS_DIR);
    const std::string prefix = BenchPrefix();
    setenv(kVCamNamePrefixEnv, prefix.c_str(), 1);
    IConfigManager* config = AfxGetConfigManager();
    config->SetBool("VEText", "Enable", true);
    config->SetBool("VEFaceThin", "Enable", true);
    config->SetInt("VEFaceThin", "StretchRatio", 10);
    config->SetInt("VEPendant", "PendantID", 5);
    config->SetString("VEBorder", "BorderName", "彩灯", 0);
    {
        CDeDOvuzud kernel;
        if (!kernel.Init()) {
            state.SkipWithError("the kernel did not start");
            return;
        }
        // The default picture as the video manager hands it over.
        std::vector<unsigned char> picture(kFrameBytes);
        for (size_t i = 0; i < picture.size(); ++i) {
            picture[i] = static_cast<unsigned char>(i * 7 + i / 1920);
        }
        std::vector<unsigned char> frame(kFrameBytes);
        std::vector<unsigned char> copies[3] = {std::vector<unsigned char>(kFrameBytes),
                                                std::vector<unsigned char>(kFrameBytes),
                                                std::vector<unsigned char>(kFrameBytes)};
        qmbench::RunSides(state, {qmbench::Ours([&] {
                                      std::memcpy(frame.data(), picture.data(), kFrameBytes);
                                      kernel.OnVideoFrame(frame.data(), int(kFrameBytes), 0);
                                  }),
                                  qmbench::Floor([&] {
                                      for (auto& copy : copies) {
                                          std::memcpy(copy.data(), picture.data(), kFrameBytes);
                                      }
                                  })});
        kernel.UnInit();
    }
    platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
    platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
    platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
}
BENCHMARK(BM_WholeChainEveryStage)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
