// qmhost's loopback output: every frame of the channel, converted to YUYV,
// written to a v4l2loopback node (or, for tests and tools, a plain file or a
// pipe standing for one: those get the bytes without any ioctl).
//
// Threads: Start and Stop run on the caller's (the command's) thread; Start
// starts the feed thread, Stop sets m_bStop and joins it. The feed thread
// alone touches the reader, the converter and the device; it waits on the
// channel's output event, so the kernel's frame thread never waits for it,
// and a reader of the node that falls behind loses frames whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "gfx/pixel_convert.h"
#include "output/frame_reader.h"
#include "output/v4l2_device.h"

namespace qmout {

class LoopbackFeed {
  public:
    // Told (on the feed thread) when the feed ends by itself: the reason.
    using OnFailure = std::function<void(const std::string& reason)>;

    LoopbackFeed() = default;
    ~LoopbackFeed();
    LoopbackFeed(const LoopbackFeed&) = delete;
    LoopbackFeed& operator=(const LoopbackFeed&) = delete;

    // Opens `path` (a character device gets its format set; a file or pipe
    // that exists is written raw) and starts feeding it. False with a reason.
    bool Start(const std::string& path, OnFailure onFailure, std::string& error);
    void Stop();
    bool Running() const { return m_bRunning.load(); }
    uint64_t FramesWritten() const { return m_nWritten.load(); }
    uint64_t FramesDropped() const { return m_nDropped.load(); }

  private:
    void FeedThread();

    std::thread m_hThread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<uint64_t> m_nWritten{0};
    std::atomic<uint64_t> m_nDropped{0};
    OnFailure m_fOnFailure;            // set before the thread starts
    V4l2Output m_oDevice;              // the feed thread's once started
    FrameReader m_oReader;             // the feed thread's
    gfx::PixelConverter m_oConverter;  // the feed thread's
    std::vector<uint8_t> m_vFrame;     // the feed thread's: the last frame converted
};

}  // namespace qmout
