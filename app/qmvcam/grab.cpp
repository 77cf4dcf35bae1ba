#include <chrono>
#include <thread>

#include "app/qmvcam/channel_reader.h"
#include "app/qmvcam/commands.h"
#include "gfx/bitmap.h"
#include "gfx/picture.h"

namespace qmvcam {
namespace {

using Clock = std::chrono::steady_clock;

unsigned MsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<unsigned>(left) : 0;
}

}  // namespace

int Grab(const std::string& path, unsigned timeoutMs, std::ostream& out, std::ostream& err) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    ChannelReader reader;
    std::string error;
    // The host may still be starting: the region appears once its kernel
    // runs, and nothing signals that across processes.
    constexpr auto kOpenRetry = std::chrono::milliseconds(50);
    while (!reader.Open(error)) {
        if (MsUntil(deadline) == 0) {
            err << "qmvcam: " << error << "\n";
            return 1;
        }
        std::this_thread::sleep_for(kOpenRetry);
    }
    Frame frame;
    const ReadResult result = reader.Next(MsUntil(deadline), frame, error);
    if (result != ReadResult::kFrame) {
        err << "qmvcam: " << (result == ReadResult::kBadPacket ? "refused: " : "") << error << "\n";
        return 1;
    }
    gfx::FrameView view(frame.pixels.data(), frame.width, frame.height, frame.stride);
    if (!gfx::SavePng(gfx::BitmapFromFrame(view), path, &error)) {
        err << "qmvcam: cannot write " << path << ": " << error << "\n";
        return 1;
    }
    out << "wrote " << path << " (" << frame.width << "x" << frame.height << ")\n";
    return 0;
}

}  // namespace qmvcam
