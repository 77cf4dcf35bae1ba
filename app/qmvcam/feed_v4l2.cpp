#include <ctime>
#include <vector>

#include "app/qmvcam/channel_reader.h"
#include "app/qmvcam/commands.h"
#include "app/qmvcam/v4l2_output.h"
#include "app/qmvcam/yuyv.h"

namespace qmvcam {
namespace {

// Black in BT.601 limited range: Y 16, U and V 128.
void FillBlack(std::vector<uint8_t>& yuyv) {
    for (size_t i = 0; i + 3 < yuyv.size(); i += 4) {
        yuyv[i] = 16;
        yuyv[i + 1] = 128;
        yuyv[i + 2] = 16;
        yuyv[i + 3] = 128;
    }
}

bool Convert(const Frame& frame, std::vector<uint8_t>& yuyv, std::string& error) {
    if (frame.width != kV4l2Width || frame.height != kV4l2Height) {
        error = "a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                " is skipped: the device carries 640x480";
        return false;
    }
    Bgr24BottomUpToYuyv(frame.pixels.data(), frame.width, frame.height, frame.stride, yuyv.data());
    return true;
}

}  // namespace

int FeedV4l2(const FeedOptions& options, std::ostream& out, std::ostream& err) {
    V4l2Output output;
    std::string error;
    if (!output.Open(options.path, options.raw, error)) {
        err << "qmvcam: " << error << "\n";
        return 1;
    }
    std::vector<uint8_t> yuyv(kV4l2FrameBytes);
    ChannelReader reader;
    Frame frame;
    IdleWatch watch;
    using Clock = IdleWatch::Clock;
    // The first frame goes out before any wait, so a reader that opens the
    // device at once finds a format and a picture.
    if (!reader.Open(error) || reader.Current(frame, error) != ReadResult::kFrame ||
        !Convert(frame, yuyv, error)) {
        FillBlack(yuyv);
    } else {
        watch.Saw(frame, Clock::now(), static_cast<uint32_t>(std::time(nullptr)));
    }
    long written = 0;
    if (!output.Write(yuyv.data(), error)) {
        err << "qmvcam: " << error << "\n";
        return 1;
    }
    ++written;
    out << "feeding " << options.path << " with YUYV 640x480 at 20 frames per second\n"
        << std::flush;

    std::string lastWarning;
    while (options.maxFrames < 0 || written < options.maxFrames) {
        if (!reader.IsOpen() && !reader.Open(error)) {
            // No kernel has made the channel yet: keep the device alive with
            // the last picture until one does.
        } else {
            const ReadResult result = reader.Next(options.repeatMs, frame, error);
            if (result == ReadResult::kFrame) {
                watch.Saw(frame, Clock::now(), static_cast<uint32_t>(std::time(nullptr)));
                if (!Convert(frame, yuyv, error) && error != lastWarning) {
                    err << "qmvcam: " << error << "\n";
                    lastWarning = error;
                }
            } else if (result == ReadResult::kBadPacket && error != lastWarning) {
                err << "qmvcam: refused: " << error << "\n";
                lastWarning = error;
            }
            // A writer that has ended leaves its last picture on the device.
            watch.Report(Clock::now(), err);
            if (result == ReadResult::kFrame || result == ReadResult::kTimeout) {
                if (!output.Write(yuyv.data(), error)) {
                    err << "qmvcam: " << error << "\n";
                    return 1;
                }
                ++written;
            }
            continue;
        }
        // Without a channel there is no event to wait on; the repeat period
        // paces the retries and the repeated frame.
        struct timespec pause {
            static_cast<time_t>(options.repeatMs / 1000),
                static_cast<long>(options.repeatMs % 1000) * 1000000L
        };
        nanosleep(&pause, nullptr);
        if (!output.Write(yuyv.data(), error)) {
            err << "qmvcam: " << error << "\n";
            return 1;
        }
        ++written;
    }
    return 0;
}

}  // namespace qmvcam
