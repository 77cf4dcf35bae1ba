// The PipeWire camera: the channel's picture as a "Video/Source" node with
// the role "Camera" ("ZADEdi", shown as "ZADEdi Virtual Camera"), 640 × 480
// at 20 frames a second in YUY2, I420 or BGRx, whichever the consumer picks.
//
// The stream drives its own graph: the feed thread waits on the channel's
// output event and, while a consumer streams, converts the packet straight
// into a free buffer of the stream and triggers a cycle. No consumer: the
// thread wakes and does nothing (no copy, no conversion). A consumer that
// is behind holds every buffer: the frame is dropped, never waited for, so
// neither the kernel's frame thread nor this thread ever blocks on it.
//
// Threads: Start and Stop run on the caller's thread (a command); the feed
// thread (started by Start, stopped by m_bStop and joined by Stop) and
// PipeWire's loop thread share the stream under the session's lock. The
// stream's callbacks run on the loop thread; what they tell other threads
// is in the atomics below. Notify is called on the loop thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "gfx/pixel_convert.h"
#include "output/frame_reader.h"
#include "output/pipewire/pipewire_session.h"

struct pw_stream;
struct spa_pod;

namespace qmout {

class PipeWireCamera {
  public:
    // `consuming`: a consumer started (true, with the format it chose) or
    // stopped (false).
    using Notify = std::function<void(bool consuming, const std::string& format)>;

    PipeWireCamera();
    ~PipeWireCamera();
    PipeWireCamera(const PipeWireCamera&) = delete;
    PipeWireCamera& operator=(const PipeWireCamera&) = delete;

    bool Start(Notify notify, std::string& error);
    void Stop();
    bool Running() const { return m_bRunning.load(); }
    bool Consuming() const { return m_bStreaming.load(); }
    uint64_t FramesSent() const { return m_nSent.load(); }
    uint64_t FramesDropped() const { return m_nDropped.load(); }
    // The format a consumer streams in ("" without one).
    std::string FormatName() const;

  private:
    struct Hooks;  // libpipewire's listener
    static void OnStateChanged(void* self, int old, int state, const char* error);
    static void OnParamChanged(void* self, uint32_t id, const spa_pod* param);
    void FeedThread();
    // Converts the channel's packet into a free buffer; the session locked.
    void SendFrame();

    PipeWireSession m_oSession;
    pw_stream* m_pStream = nullptr;  // under the session's lock
    Hooks* m_pHooks = nullptr;       // lives with the stream
    Notify m_fNotify;                // set before the stream exists
    std::thread m_hThread;           // the feed thread
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bStreaming{false};  // written by the loop thread
    std::atomic<int> m_nFormat{-1};         // gfx::CameraFormat chosen, −1 none; loop thread
    std::atomic<uint64_t> m_nSent{0};
    std::atomic<uint64_t> m_nDropped{0};
    FrameReader m_oReader;             // the feed thread's
    gfx::PixelConverter m_oConverter;  // the feed thread's (used under the session's lock)
};

}  // namespace qmout
