#include "app/panel/panel_stream.h"

#include <algorithm>
#include <string>

#include "app/panel/panel_http.h"

namespace qmapp {
namespace {

constexpr size_t kMaxStreams = 8;  // preview streams at once
constexpr int kDefaultFps = 10;
constexpr int kMaxFps = 20;                  // the channel's own rate: more would repeat pictures
constexpr gint64 kFrameReuseUs = 40 * 1000;  // two streams in one frame period share an encode
constexpr gint64 kChannelRetryUs = 250 * 1000;  // the region appears once the kernel runs
constexpr char kBoundary[] = "qmframe";

}  // namespace

FrameStreams::~FrameStreams() {
    EndAll();
}

BytesPtr FrameStreams::LatestJpeg() {
    const gint64 now = g_get_monotonic_time();
    if (m_cachedJpeg != nullptr && now - m_cachedAt < kFrameReuseUs) {
        return BytesPtr(g_bytes_ref(m_cachedJpeg.get()));
    }
    std::string error;
    if (!m_reader.IsOpen()) {
        if (now - m_lastOpenTry < kChannelRetryUs) {
            return nullptr;
        }
        m_lastOpenTry = now;
        if (!m_reader.Open(error)) {
            return nullptr;
        }
    }
    if (m_reader.Current(m_frame, error) != qmvcam::ReadResult::kFrame) {
        return nullptr;
    }
    std::vector<uint8_t> encoded;
    if (!m_jpeg.Encode(m_frame.pixels.data(), m_frame.width, m_frame.height, m_frame.stride,
                       encoded, error)) {
        return nullptr;
    }
    m_cachedJpeg.reset(g_bytes_new(encoded.data(), encoded.size()));
    m_cachedAt = now;
    return BytesPtr(g_bytes_ref(m_cachedJpeg.get()));
}

void FrameStreams::ServeFrame(SoupServerMessage* msg) {
    const BytesPtr picture = LatestJpeg();
    if (picture == nullptr) {
        SetText(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "no picture in the channel yet\n");
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Type",
                                 "image/jpeg");
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), picture.get());
}

void FrameStreams::ServeStream(SoupServerMessage* msg, GHashTable* query) {
    int fps = kDefaultFps;
    const char* asked = QueryValue(query, "fps");
    if (asked != nullptr && !ParseWholeInt(asked, 1, kMaxFps, fps)) {
        SetText(msg, SOUP_STATUS_BAD_REQUEST,
                "fps must be a whole number 1 … " + std::to_string(kMaxFps) + "\n");
        return;
    }
    if (m_streams.size() >= kMaxStreams) {
        SetText(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "too many preview streams\n");
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_replace(
        headers, "Content-Type",
        (std::string("multipart/x-mixed-replace; boundary=") + kBoundary).c_str());
    // A written picture is let go: the body keeps none of what it sent.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    auto stream = std::make_unique<Stream>();
    stream->owner = this;
    stream->msg = msg;
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(OnWrote), stream.get());
    g_signal_connect(msg, "finished", G_CALLBACK(OnFinished), stream.get());
    stream->timer.reset(g_timeout_source_new(static_cast<guint>(1000 / fps)));
    g_source_set_callback(stream->timer.get(), OnTick, stream.get(), nullptr);
    g_source_attach(stream->timer.get(), m_context);
    Stream* raw = stream.get();
    m_streams.push_back(std::move(stream));
    WritePart(raw);
}

void FrameStreams::WritePart(Stream* stream) {
    if (stream->queuedChunks > 0) {
        return;  // a slow page skips pictures instead of queueing them
    }
    const BytesPtr picture = LatestJpeg();
    if (picture == nullptr) {
        return;
    }
    SoupMessageBody* body = soup_server_message_get_response_body(stream->msg);
    const std::string head = std::string("--") + kBoundary +
                             "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             std::to_string(g_bytes_get_size(picture.get())) + "\r\n\r\n";
    soup_message_body_append(body, SOUP_MEMORY_COPY, head.data(), head.size());
    soup_message_body_append_bytes(body, picture.get());
    soup_message_body_append(body, SOUP_MEMORY_STATIC, "\r\n", 2);
    stream->queuedChunks += 3;
    soup_server_message_unpause(stream->msg);
}

gboolean FrameStreams::OnTick(gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    stream->owner->WritePart(stream);
    return G_SOURCE_CONTINUE;
}

void FrameStreams::OnWrote(SoupServerMessage*, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    stream->queuedChunks = std::max(0, stream->queuedChunks - 1);
}

void FrameStreams::OnFinished(SoupServerMessage*, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    stream->owner->End(stream);
}

void FrameStreams::End(Stream* stream) {
    g_signal_handlers_disconnect_by_data(stream->msg, stream);
    m_streams.erase(
        std::remove_if(m_streams.begin(), m_streams.end(),
                       [stream](const std::unique_ptr<Stream>& s) { return s.get() == stream; }),
        m_streams.end());
}

void FrameStreams::EndAll() {
    while (!m_streams.empty()) {
        Stream* stream = m_streams.back().get();
        soup_message_body_complete(soup_server_message_get_response_body(stream->msg));
        soup_server_message_unpause(stream->msg);
        End(stream);
    }
    m_cachedJpeg.reset();
    m_reader.Close();
}

}  // namespace qmapp
