/*
 * Runs a private PipeWire daemon with WirePlumber for the tests, and a client that records what
 * the camera and microphone nodes deliver. PrivatePipeWire::Start comes first, because it sets the
 * environment through which the daemons, pw-cli and Consumer::Connect find the same socket. After
 * Connect, the Watch calls open streams whose callbacks run on PipeWire's loop thread and store
 * frames and samples under m_oLock. The test thread takes copies through the getters. The loop
 * lock is separate and guards the PipeWire objects themselves.
 */
#include "tests/output/pipewire_harness.h"

#include <pipewire/pipewire.h>
#include <signal.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

namespace qmtest {

// The monotonic clock does not jump when the wall clock is set, so arrival times can be subtracted
// from each other.
int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

namespace {

// Returns what the command prints to standard output, or an empty string if it cannot be started.
// The exit status is dropped, so callers search the text. It blocks until the output ends, so
// callers check their deadlines only between commands.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got = 0;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            out.append(buffer, got);
        }
        pclose(pipe);
    }
    return out;
}

}  // namespace

PrivatePipeWire::~PrivatePipeWire() {
    Stop();
}

// Sets the variables in this process, not just in the child, since the test's own clients need
// them too. The root must end with a slash, as "pw/" is appended directly.
bool PrivatePipeWire::Start(const std::string& root, std::string& error) {
    m_strRuntime = root + "pw/";
    std::filesystem::create_directories(m_strRuntime + "state");
    chmod(m_strRuntime.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", m_strRuntime.c_str(), 1);
    setenv("XDG_STATE_HOME", (m_strRuntime + "state").c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", m_strRuntime.c_str(), 1);
    const pid_t child = fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // Parent and child both set the group, so it exists whichever of them runs first and Stop
        // can signal it as a whole.
        setpgid(0, 0);
        const std::string log = m_strRuntime + "daemons.log";
        freopen(log.c_str(), "w", stdout);
        freopen(log.c_str(), "a", stderr);
        // The daemons get a session bus of their own. The final wait keeps the shell, and with it
        // the bus, alive while they run.
        execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c",
               "pipewire & sleep 0.3; wireplumber & wait", static_cast<char*>(nullptr));
        // Reached only if exec failed. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    setpgid(child, child);
    m_nGroup = child;
    // The daemon answers once its socket is there and a client sees its core;
    // WirePlumber is up once it is a client.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < until) {
        // The cheap socket check comes first, so pw-cli is not run before there is a daemon to
        // ask.
        if (std::filesystem::exists(m_strRuntime + "pipewire-0") &&
            Capture("pw-cli ls Client 2>/dev/null").find("WirePlumber") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    error = "the private PipeWire daemon or WirePlumber did not start: " +
            Capture("cat '" + m_strRuntime + "daemons.log'");
    Stop();
    return false;
}

// Asks the group to end, then polls for its leader every 100 ms, up to 50 times, turning to
// SIGKILL after about 3 seconds. Resetting m_nGroup makes a second call do nothing. The check for
// a positive number matters, as kill with 0 would signal the caller's own group.
void PrivatePipeWire::Stop() {
    if (m_nGroup > 0) {
        kill(-m_nGroup, SIGTERM);
        int status = 0;
        for (int i = 0; i < 50; ++i) {
            if (waitpid(m_nGroup, &status, WNOHANG) == m_nGroup) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (i == 30) {
                kill(-m_nGroup, SIGKILL);
            }
        }
        kill(-m_nGroup, SIGKILL);  // whatever of the group is left
        m_nGroup = -1;
    }
}

// Polls every 100 ms. The closing quote is part of the search, so waiting for "ZADEdi" is not
// satisfied by "ZADEdi-Microphone". A timeout of 0 returns false without looking.
bool PrivatePipeWire::WaitForNode(const std::string& name, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        if (Capture("pw-cli ls Node 2>/dev/null").find("node.name = \"" + name + "\"") !=
            std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// The stream keeps pointers to both members, so they must outlive it. Each hook is therefore on
// the heap and is deleted in Close after its stream.
struct StreamHook {
    spa_hook listener{};
    pw_stream_events events{};
};

Consumer::Consumer() = default;

Consumer::~Consumer() {
    Close();
}

bool Consumer::Connect(std::string& error) {
    static bool initialised = false;
    if (!initialised) {
        pw_init(nullptr, nullptr);
        initialised = true;
    }
    m_pLoop = pw_thread_loop_new("test-consumer", nullptr);
    m_pContext = pw_context_new(pw_thread_loop_get_loop(m_pLoop), nullptr, 0);
    pw_thread_loop_start(m_pLoop);
    pw_thread_loop_lock(m_pLoop);
    // The loop thread is already running, so the connection is made under its lock.
    m_pCore = pw_context_connect(m_pContext, nullptr, 0);
    pw_thread_loop_unlock(m_pLoop);
    // The loop and context stay set on failure; Close frees them and passes over the missing core.
    if (m_pCore == nullptr) {
        error = "the consumer cannot connect to the daemon";
        return false;
    }
    return true;
}

// Runs on the loop thread, or from Hold under the loop lock. Once a buffer is dequeued it must be
// queued again, or the stream runs out of buffers.
void Consumer::OnVideo(void* self) {
    auto* consumer = static_cast<Consumer*>(self);
    if (consumer->m_bHold.load()) {
        return;  // a stalled reader: the buffers stay where they are
    }
    pw_buffer* buffer = nullptr;
    // The newest: older ones waiting behind it are given back unread.
    while (pw_buffer* next = pw_stream_dequeue_buffer(consumer->m_pVideo)) {
        if (buffer != nullptr) {
            pw_stream_queue_buffer(consumer->m_pVideo, buffer);
        }
        buffer = next;
    }
    if (buffer == nullptr) {
        return;
    }
    const spa_data& data = buffer->buffer->datas[0];
    const auto* bytes = static_cast<const uint8_t*>(data.data) + data.chunk->offset;
    const size_t size = data.chunk->size;
    ReceivedFrame frame;
    frame.arrivedNs = MonotonicNs();
    if (data.data != nullptr && size > 0) {
        double sum = 0;
        size_t count = 0;
        // Samples one pixel in eight. YUY2 has 2 bytes a pixel with luma at the even offsets, so
        // the step is 16 bytes; a 640x480 frame of 614400 bytes gives 38400 samples.
        if (consumer->m_eFormat == Format::kYuy2) {
            for (size_t i = 0; i < size; i += 2 * 8) {
                sum += bytes[i];
                ++count;
            }
        } else if (consumer->m_eFormat == Format::kI420) {
            // Stops after the 307200 luma bytes, so the chroma planes behind them do not enter the
            // mean.
            for (size_t i = 0; i < 640 * 480 && i < size; i += 8) {
                sum += bytes[i];
                ++count;
            }
        } else {
            // BGRx has 4 bytes a pixel, so the step is 32. The mean of the three colours is
            // unweighted: pure blue counts as 85, not as its true luma.
            for (size_t i = 0; i + 2 < size; i += 4 * 8) {
                sum += (bytes[i] + bytes[i + 1] + bytes[i + 2]) / 3.0;
                ++count;
            }
        }
        frame.meanLuma = count > 0 ? sum / count : 0;
        // Taken only after the sum is done, so a test reading the results waits briefly.
        std::lock_guard<std::mutex> lock(consumer->m_oLock);
        consumer->m_vFrames.push_back(frame);
        consumer->m_vLast.assign(bytes, bytes + size);
    }
    pw_stream_queue_buffer(consumer->m_pVideo, buffer);
}

// While held, OnVideo leaves the buffers in the stream's queue. Releasing calls it directly, under
// the loop lock so that it cannot overlap the loop thread's own call. The camera stream must exist
// by then, as OnVideo uses it unchecked.
void Consumer::Hold(bool held) {
    m_bHold = held;
    if (!held && m_pLoop != nullptr) {
        // No new buffer can come while every one waits here: take them now.
        pw_thread_loop_lock(m_pLoop);
        OnVideo(this);
        pw_thread_loop_unlock(m_pLoop);
    }
}

void Consumer::OnAudio(void* self) {
    auto* consumer = static_cast<Consumer*>(self);
    pw_buffer* buffer = pw_stream_dequeue_buffer(consumer->m_pAudio);
    if (buffer == nullptr) {
        return;
    }
    const int64_t now = MonotonicNs();
    const spa_data& data = buffer->buffer->datas[0];
    if (data.data != nullptr) {
        const auto* samples = reinterpret_cast<const float*>(
            static_cast<const uint8_t*>(data.data) + data.chunk->offset);
        // A frame is two floats, 8 bytes, so a chunk of 3840 bytes holds 480 frames.
        const size_t frames = data.chunk->size / (2 * sizeof(float));
        std::lock_guard<std::mutex> lock(consumer->m_oLock);
        for (size_t i = 0; i < frames; ++i) {
            // Keeps the left channel only. One time is stored per sample, so both vectors stay the
            // same length.
            consumer->m_vSamples.push_back(samples[2 * i]);
            // Produced for the moment the cycle began: the first sample now.
            consumer->m_vSampleTimes.push_back(now + static_cast<int64_t>(i * 1e9 / 48000));
        }
    }
    pw_stream_queue_buffer(consumer->m_pAudio, buffer);
}

bool Consumer::WatchCamera(Format format, std::string& error) {
    // Set before the stream exists, because OnVideo reads it on the loop thread to choose how to
    // sample.
    m_eFormat = format;
    auto* hook = new StreamHook;
    m_pVideoHook = hook;
    hook->events.version = PW_VERSION_STREAM_EVENTS;
    hook->events.process = &Consumer::OnVideo;
    pw_thread_loop_lock(m_pLoop);
    m_pVideo = pw_stream_new(
        m_pCore, "test-camera-consumer",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                          PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, "ZADEdi", nullptr));
    pw_stream_add_listener(m_pVideo, &hook->listener, &hook->events, this);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const uint32_t video = format == Format::kYuy2   ? SPA_VIDEO_FORMAT_YUY2
                           : format == Format::kI420 ? SPA_VIDEO_FORMAT_I420
                                                     : SPA_VIDEO_FORMAT_BGRx;
    spa_rectangle size = SPA_RECTANGLE(640, 480);
    spa_fraction rate = SPA_FRACTION(20, 1);
    const spa_pod* params[1];
    // Each property has a single value, so the link needs a node that offers this format at
    // 640x480 and 20 frames a second.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format, SPA_POD_Id(video),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
    // Autoconnect leaves the linking to the session manager, and mapped buffers give OnVideo
    // memory it can read. Success here means only that connecting has begun; frames come later.
    const int result = pw_stream_connect(
        m_pVideo, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    pw_thread_loop_unlock(m_pLoop);
    if (result < 0) {
        error = "the camera consumer cannot connect";
        return false;
    }
    return true;
}

// Works like WatchCamera, with OnAudio as the callback. The requested latency of 480/48000 is 10
// ms a cycle.
bool Consumer::WatchMicrophone(std::string& error) {
    auto* hook = new StreamHook;
    m_pAudioHook = hook;
    hook->events.version = PW_VERSION_STREAM_EVENTS;
    hook->events.process = &Consumer::OnAudio;
    pw_thread_loop_lock(m_pLoop);
    m_pAudio = pw_stream_new(
        m_pCore, "test-microphone-consumer",
        pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Capture",
                          PW_KEY_MEDIA_ROLE, "Communication", PW_KEY_TARGET_OBJECT,
                          "ZADEdi-Microphone", PW_KEY_NODE_LATENCY, "480/48000", nullptr));
    pw_stream_add_listener(m_pAudio, &hook->listener, &hook->events, this);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_audio_info_raw info{};
    // Interleaved 32-bit floats in two channels, the layout OnAudio assumes; change both together.
    info.format = SPA_AUDIO_FORMAT_F32;
    info.rate = 48000;
    info.channels = 2;
    info.position[0] = SPA_AUDIO_CHANNEL_FL;
    info.position[1] = SPA_AUDIO_CHANNEL_FR;
    const spa_pod* params[1];
    params[0] = spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info);
    const int result = pw_stream_connect(
        m_pAudio, PW_DIRECTION_INPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
        params, 1);
    pw_thread_loop_unlock(m_pLoop);
    if (result < 0) {
        error = "the microphone consumer cannot connect";
        return false;
    }
    return true;
}

// Safe to repeat, since a null m_pLoop ends it at once. The streams go first, under the lock,
// because the loop thread may still be in a callback.
void Consumer::Close() {
    if (m_pLoop == nullptr) {
        return;
    }
    pw_thread_loop_lock(m_pLoop);
    if (m_pVideo != nullptr) {
        pw_stream_destroy(m_pVideo);
        m_pVideo = nullptr;
    }
    if (m_pAudio != nullptr) {
        pw_stream_destroy(m_pAudio);
        m_pAudio = nullptr;
    }
    pw_thread_loop_unlock(m_pLoop);
    // Called with the lock released: stopping waits for the loop thread, which may need the lock
    // to finish. After it no callback can run, and the rest is torn down without locking.
    pw_thread_loop_stop(m_pLoop);
    if (m_pCore != nullptr) {
        pw_core_disconnect(m_pCore);
        m_pCore = nullptr;
    }
    pw_context_destroy(m_pContext);
    pw_thread_loop_destroy(m_pLoop);
    m_pLoop = nullptr;
    // Only now, with the streams gone, does nothing point into the hooks.
    delete static_cast<StreamHook*>(m_pVideoHook);
    delete static_cast<StreamHook*>(m_pAudioHook);
    m_pVideoHook = m_pAudioHook = nullptr;
}

// Returns a copy, so the loop thread can go on appending while the test reads.
std::vector<ReceivedFrame> Consumer::Frames() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_vFrames;
}

// Empty until a frame with data has come. It locks separately from Frames, so it may already be
// newer than the last entry returned there.
std::vector<uint8_t> Consumer::LastFrame() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_vLast;
}

// Copies both vectors under one lock, so index i names the same sample in each.
void Consumer::Sound(std::vector<float>& samples, std::vector<int64_t>& arrivedNs) {
    std::lock_guard<std::mutex> lock(m_oLock);
    samples = m_vSamples;
    arrivedNs = m_vSampleTimes;
}

}  // namespace qmtest
