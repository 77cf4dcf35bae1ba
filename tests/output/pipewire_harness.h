// What the outputs' tests run against: a PipeWire daemon and WirePlumber of
// the test's own (under dbus-run-session, in a private XDG_RUNTIME_DIR, in a
// process group the test ends), and a consumer made with libpipewire that
// records what the camera and the microphone deliver and when.
//
// Threads: the consumer's callbacks run on its PipeWire thread loop; they
// fill vectors guarded by m_oLock, which the test reads through copies.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct pw_stream;
struct pw_thread_loop;
struct pw_context;
struct pw_core;

namespace qmtest {

class PrivatePipeWire {
  public:
    PrivatePipeWire() = default;
    ~PrivatePipeWire();  // ends the daemons and removes the folder
    PrivatePipeWire(const PrivatePipeWire&) = delete;
    PrivatePipeWire& operator=(const PrivatePipeWire&) = delete;

    // Starts both in `root` + "pw/" and sets XDG_RUNTIME_DIR (and the state
    // folders) for this process and its children. False with a reason when
    // the daemon cannot start here.
    bool Start(const std::string& root, std::string& error);
    void Stop();
    const std::string& RuntimeDir() const { return m_strRuntime; }
    // Waits until a node of that name is in the graph.
    bool WaitForNode(const std::string& name, int timeoutMs);

  private:
    pid_t m_nGroup = -1;
    std::string m_strRuntime;
};

// CLOCK_MONOTONIC in nanoseconds.
int64_t MonotonicNs();

struct ReceivedFrame {
    int64_t arrivedNs = 0;
    double meanLuma = 0;  // Y of the YUV formats, (B+G+R)/3 of BGRx
};

class Consumer {
  public:
    enum class Format { kYuy2, kI420, kBgrx };

    Consumer();
    ~Consumer();
    Consumer(const Consumer&) = delete;
    Consumer& operator=(const Consumer&) = delete;

    bool Connect(std::string& error);
    // The camera node, asking for `format` only.
    bool WatchCamera(Format format, std::string& error);
    // The microphone node, as 48 kHz stereo floats.
    bool WatchMicrophone(std::string& error);
    void Close();

    // While held, the camera's buffers are neither taken nor given back;
    // released, those that waited are taken at once.
    void Hold(bool held);

    std::vector<ReceivedFrame> Frames();
    std::vector<uint8_t> LastFrame();  // bytes of the last frame received
    // Left-channel samples and the time each was received.
    void Sound(std::vector<float>& samples, std::vector<int64_t>& arrivedNs);
    int VideoWidth() const { return 640; }

  private:
    static void OnVideo(void* self);
    static void OnAudio(void* self);

    pw_thread_loop* m_pLoop = nullptr;
    pw_context* m_pContext = nullptr;
    pw_core* m_pCore = nullptr;
    pw_stream* m_pVideo = nullptr;
    pw_stream* m_pAudio = nullptr;
    void* m_pVideoHook = nullptr;
    void* m_pAudioHook = nullptr;
    Format m_eFormat = Format::kYuy2;
    std::atomic<bool> m_bHold{false};
    std::mutex m_oLock;
    std::vector<ReceivedFrame> m_vFrames;  // guarded by m_oLock
    std::vector<uint8_t> m_vLast;          // guarded by m_oLock
    std::vector<float> m_vSamples;         // guarded by m_oLock
    std::vector<int64_t> m_vSampleTimes;   // guarded by m_oLock
};

}  // namespace qmtest
