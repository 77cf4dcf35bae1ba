/*
 * Publishes a 640 × 480, 20 fps camera node on PipeWire and fills its buffers from the frame
 * channel. PipeWire's callbacks record whether a consumer streams and in which format; the feed
 * thread reads both and, for each new packet, converts the picture into a stream buffer under the
 * session lock. Start launches the feed thread last, once the stream is connected, and Stop joins
 * it first, before the stream goes away.
 */
#include "output/pipewire/pipewire_camera.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>

namespace qmout {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 20;
// The feed thread looks at its stop flag at least this often.
constexpr unsigned kWaitMs = 100;

// Returns an int rather than the enum so that -1 can stand for a format the converter is not used
// for; m_nFormat holds the same -1 while nothing is agreed.
int FormatOf(uint32_t video) {
    switch (video) {
        case SPA_VIDEO_FORMAT_YUY2:
            return static_cast<int>(gfx::CameraFormat::kYuy2);
        case SPA_VIDEO_FORMAT_I420:
            return static_cast<int>(gfx::CameraFormat::kI420);
        case SPA_VIDEO_FORMAT_BGRx:
            return static_cast<int>(gfx::CameraFormat::kBgrx);
        default:
            return -1;
    }
}

// Bytes per row of the first plane: 1280 for YUY2, 2560 for BGRx. For I420 it is the 640 of the
// luma rows; the chroma planes follow in the same block.
int StrideOf(gfx::CameraFormat format) {
    switch (format) {
        case gfx::CameraFormat::kYuy2:
            return kWidth * 2;
        case gfx::CameraFormat::kI420:
            return kWidth;
        case gfx::CameraFormat::kBgrx:
            return kWidth * 4;
    }
    return 0;
}

}  // namespace

// PipeWire keeps pointers to both members once the listener is added, so they live on the heap
// until the stream is destroyed.
struct PipeWireCamera::Hooks {
    spa_hook listener{};
    pw_stream_events events{};
};

PipeWireCamera::PipeWireCamera() = default;

PipeWireCamera::~PipeWireCamera() {
    Stop();
}

std::string PipeWireCamera::FormatName() const {
    // Loaded once, so the test and the cast see the same value even when the format changes in
    // between.
    const int format = m_nFormat.load();
    return m_bStreaming.load() && format >= 0
               ? gfx::CameraFormatName(static_cast<gfx::CameraFormat>(format))
               : "";
}

void PipeWireCamera::OnStateChanged(void* self, int /*old*/, int state, const char* /*error*/) {
    auto* camera = static_cast<PipeWireCamera*>(self);
    const bool streaming = state == PW_STREAM_STATE_STREAMING;
    // Only a change of the flag is reported, so steps such as connecting to paused stay silent.
    // The flag is set before FormatName reads it; on a stop the name is therefore empty.
    if (camera->m_bStreaming.exchange(streaming) != streaming && camera->m_fNotify) {
        camera->m_fNotify(streaming, camera->FormatName());
    }
}

void PipeWireCamera::OnParamChanged(void* self, uint32_t id, const spa_pod* param) {
    auto* camera = static_cast<PipeWireCamera*>(self);
    if (id != SPA_PARAM_Format) {
        return;
    }
    if (param == nullptr) {
        camera->m_nFormat = -1;  // the format was cleared: nothing to fill until the next
        return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0 || FormatOf(info.format) < 0) {
        camera->m_nFormat = -1;
        return;
    }
    const auto format = static_cast<gfx::CameraFormat>(FormatOf(info.format));
    camera->m_nFormat = static_cast<int>(format);
    const int size = static_cast<int>(gfx::CameraFormatBytes(format, kWidth, kHeight));
    const int stride = StrideOf(format);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1];
    // A few buffers: one being filled, one with the consumer, one spare; a
    // consumer holding them all makes frames drop, not wait.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_size, SPA_POD_Int(size), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
    // Answers the agreed format with the buffers it needs: one block of exactly the picture's
    // size, the same size SendFrame later requires of a buffer.
    pw_stream_update_params(camera->m_pStream, params, 1);
}

bool PipeWireCamera::Start(Notify notify, std::string& error) {
    // A restart begins from nothing, so a Start that fails leaves the camera off even if it ran
    // before.
    Stop();
    if (!m_oSession.Connect("qmhost-camera", error)) {
        return false;
    }
    m_fNotify = std::move(notify);
    m_pHooks = new Hooks;
    m_pHooks->events.version = PW_VERSION_STREAM_EVENTS;
    m_pHooks->events.state_changed = [](void* self, pw_stream_state old, pw_stream_state state,
                                        const char* why) { OnStateChanged(self, old, state, why); };
    m_pHooks->events.param_changed = &PipeWireCamera::OnParamChanged;

    m_oSession.Lock();
    pw_properties* props = pw_properties_new(
        PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
        "Capture", PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_NODE_NAME, "ZADEdi", PW_KEY_NODE_DESCRIPTION,
        "ZADEdi Virtual Camera", PW_KEY_NODE_NICK, "ZADEdi", nullptr);
    // The stream takes ownership of `props`, even on failure, so they are not freed here.
    m_pStream = pw_stream_new(m_oSession.Core(), "ZADEdi", props);
    if (m_pStream == nullptr) {
        m_oSession.Unlock();
        error = std::string("cannot make the camera's stream: ") + std::strerror(errno);
        Stop();
        return false;
    }
    pw_stream_add_listener(m_pStream, &m_pHooks->listener, &m_pHooks->events, this);

    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size = SPA_RECTANGLE(kWidth, kHeight);
    spa_fraction rate = SPA_FRACTION(kFps, 1);
    const spa_pod* params[1];
    // In an enum choice the first value is the default and the alternatives follow, which is why
    // YUY2 appears twice and three formats count as four.
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(4, SPA_VIDEO_FORMAT_YUY2, SPA_VIDEO_FORMAT_YUY2,
                               SPA_VIDEO_FORMAT_I420, SPA_VIDEO_FORMAT_BGRx),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_Fraction(&rate)));
    // As a driver the node starts each graph cycle itself, with the trigger in SendFrame. Mapped
    // buffers give SendFrame a plain pointer to write to.
    const int result = pw_stream_connect(
        m_pStream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params,
        1);
    m_oSession.Unlock();
    if (result < 0) {
        error = std::string("cannot publish the camera: ") + std::strerror(-result);
        Stop();
        return false;
    }
    // Stop, called at the top, left the flag set; without this the feed thread would end at once.
    m_bStop = false;
    m_bRunning = true;
    m_hThread = std::thread(&PipeWireCamera::FeedThread, this);
    return true;
}

// Also cleans up after a Start that failed halfway, so each step copes with a part that was never
// made. The join comes first because the feed thread uses the stream, the session and the reader.
void PipeWireCamera::Stop() {
    m_bStop = true;
    if (m_hThread.joinable()) {
        m_hThread.join();
    }
    if (m_pStream != nullptr) {
        m_oSession.Lock();
        pw_stream_destroy(m_pStream);
        m_pStream = nullptr;
        m_oSession.Unlock();
    }
    m_oSession.Close();
    delete m_pHooks;
    m_pHooks = nullptr;
    // Reports the consumer's end unless the state callback already did; the exchange keeps it to
    // one report. This one runs on the thread that called Stop.
    if (m_bStreaming.exchange(false) && m_fNotify) {
        m_fNotify(false, "");
    }
    m_fNotify = nullptr;
    m_nFormat = -1;
    m_bRunning = false;
    m_oReader.Close();
}

void PipeWireCamera::FeedThread() {
    std::string error;
    while (!m_bStop.load()) {
        if (!m_oReader.IsOpen() && !m_oReader.Open(error)) {
            struct timespec pause {
                0, static_cast<long>(kWaitMs) * 1000000L
            };
            nanosleep(&pause, nullptr);
            continue;
        }
        // Wait is tested first so that an idle camera sleeps on the event instead of spinning
        // through the loop.
        if (!m_oReader.Wait(kWaitMs) || !m_bStreaming.load() || m_nFormat.load() < 0) {
            continue;  // idle: nobody consumes, nothing is copied
        }
        m_oSession.Lock();
        SendFrame();
        m_oSession.Unlock();
    }
}

void PipeWireCamera::SendFrame() {
    // Read again under the lock, as the format may have been cleared since FeedThread looked.
    const int format = m_nFormat.load();
    if (m_pStream == nullptr || format < 0) {
        return;
    }
    pw_buffer* buffer = pw_stream_dequeue_buffer(m_pStream);
    if (buffer == nullptr) {
        ++m_nDropped;  // the consumer holds every buffer: this frame is not sent
        return;
    }
    spa_data& data = buffer->buffer->datas[0];
    const auto cameraFormat = static_cast<gfx::CameraFormat>(format);
    const size_t bytes = gfx::CameraFormatBytes(cameraFormat, kWidth, kHeight);
    const uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    std::string error;
    bool filled = false;
    if (data.data != nullptr && data.maxsize >= bytes &&
        m_oReader.Peek(pixels, width, height, stride, error) && width == kWidth &&
        height == kHeight) {
        filled = m_oConverter.Convert(pixels, width, height, stride, cameraFormat,
                                      static_cast<uint8_t*>(data.data));
    }
    // A dequeued buffer has to go back to the stream even when no picture fits it, or the pool
    // would shrink. It is then queued empty, marked corrupted and counted as dropped.
    data.chunk->offset = 0;
    data.chunk->size = filled ? static_cast<uint32_t>(bytes) : 0;
    data.chunk->stride = StrideOf(cameraFormat);
    data.chunk->flags = filled ? 0 : SPA_CHUNK_FLAG_CORRUPTED;
    pw_stream_queue_buffer(m_pStream, buffer);
    pw_stream_trigger_process(m_pStream);
    ++(filled ? m_nSent : m_nDropped);
}

}  // namespace qmout
