#include <algorithm>
#include <chrono>
#include <ctime>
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

// A wait on the read event at a time: another reader (a view, a feed) may
// take the signal, so the region is looked at after each wait as well.
constexpr unsigned kWaitMs = 100;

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
    IdleWatch watch;
    bool seen = false;  // a packet, if an idle one
    // A packet left by a writer that has ended is no picture of the camera:
    // wait for one that a writer is publishing.
    for (;;) {
        ReadResult result = reader.Next(std::min(kWaitMs, MsUntil(deadline)), frame, error);
        if (result == ReadResult::kBadPacket) {
            err << "qmvcam: refused: " << error << "\n";
            return 1;
        }
        if (result == ReadResult::kTimeout && reader.Current(frame, error) == ReadResult::kFrame) {
            result = ReadResult::kFrame;
        }
        if (result == ReadResult::kFrame) {
            seen = true;
            watch.Saw(frame, Clock::now(), static_cast<uint32_t>(std::time(nullptr)));
            if (!watch.Idle(Clock::now())) {
                break;
            }
        }
        if (MsUntil(deadline) == 0) {
            if (seen) {
                err << "qmvcam: the channel is idle: its packet has not changed for "
                    << IdleWatch::kIdleAfter.count() / 1000
                    << " s, so no writer publishes (is qmhost running?)\n";
            } else {
                err << "qmvcam: no frame within " << timeoutMs << " ms\n";
            }
            return 1;
        }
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
