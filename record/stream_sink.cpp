// The live stream's sender: FLV tags from the muxer to an RTMP server.
#include "record/stream_sink.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "gfx/ffmpeg_ptr.h"
#include "host/log.h"

namespace {

const char kLogFile[] = "DeDOvuzud.txt";
const char kLogModule[] = "StreamSink";

constexpr uint8_t kTagSound = 8;
constexpr uint8_t kTagVideo = 9;
constexpr uint8_t kTagScript = 18;
constexpr int kTagHeaderBytes = 11;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint32_t Be24(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
}

void PutStamp(uint8_t* tag, uint32_t ms) {
    tag[4] = static_cast<uint8_t>(ms >> 16);
    tag[5] = static_cast<uint8_t>(ms >> 8);
    tag[6] = static_cast<uint8_t>(ms);
    tag[7] = static_cast<uint8_t>(ms >> 24);
}

// The stdio stream over the sink. The muxer rewrites its metadata's duration
// in place now and then (a seek back and a write): bytes already handed on
// cannot change, so a write below the end is dropped; a stream has no
// duration anyway.
struct InputCookie {
    StreamSink* pSink;
    int64_t nPos = 0;
    int64_t nEnd = 0;
};

ssize_t CookieWrite(void* cookie, const char* data, size_t size) {
    auto* c = static_cast<InputCookie*>(cookie);
    size_t skip = 0;
    if (c->nPos < c->nEnd) {
        skip =
            static_cast<size_t>(std::min<int64_t>(c->nEnd - c->nPos, static_cast<int64_t>(size)));
    }
    if (size > skip) {
        c->pSink->Feed(reinterpret_cast<const uint8_t*>(data) + skip, size - skip);
    }
    c->nPos += static_cast<int64_t>(size);
    c->nEnd = std::max(c->nEnd, c->nPos);
    return static_cast<ssize_t>(size);
}

int CookieSeek(void* cookie, off64_t* offset, int whence) {
    auto* c = static_cast<InputCookie*>(cookie);
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? c->nPos : c->nEnd;
    const int64_t pos = base + *offset;
    if (pos < 0) {
        errno = EINVAL;
        return -1;
    }
    c->nPos = pos;
    *offset = pos;
    return 0;
}

int CookieClose(void* cookie) {
    delete static_cast<InputCookie*>(cookie);
    return 0;
}

// Errors that a later attempt may not meet: the network or the server away.
// Anything else after the name resolved (an I/O error in the RTMP exchange,
// a refusal) is the server's answer to this publish.
bool IsTransient(int err) {
    return err == AVERROR(ECONNREFUSED) || err == AVERROR(ETIMEDOUT) ||
           err == AVERROR(EHOSTUNREACH) || err == AVERROR(ENETUNREACH) ||
           err == AVERROR(ENETDOWN) || err == AVERROR(ECONNRESET) || err == AVERROR(EPIPE) ||
           err == AVERROR(EAGAIN) || err == AVERROR(ECONNABORTED) || err == AVERROR(EHOSTDOWN);
}

// Whether the URL's host resolves; false (with `error`) when it does not.
bool Resolves(const std::string& url, std::string& error) {
    char host[256] = {};
    char proto[16] = {};
    int port = -1;
    av_url_split(proto, sizeof proto, nullptr, 0, host, sizeof host, &port, nullptr, 0,
                 url.c_str());
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host, nullptr, &hints, &found);
    if (rc != 0) {
        error = std::string("cannot resolve the host ") + host + ": " + gai_strerror(rc);
        return false;
    }
    freeaddrinfo(found);
    return true;
}

}  // namespace

StreamSink::~StreamSink() {
    Stop();
}

std::FILE* StreamSink::OpenInput() {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_vParse.clear();
        m_nHeaderLeft = 9;
    }
    auto* cookie = new InputCookie{this};
    cookie_io_functions_t io{};
    io.write = CookieWrite;
    io.seek = CookieSeek;
    io.close = CookieClose;
    std::FILE* file = fopencookie(cookie, "wb", io);
    if (file == nullptr) {
        delete cookie;
    }
    return file;
}

void StreamSink::Start(const std::string& url, const std::string& maskedUrl,
                       StreamSinkEvents events, const std::string& caFile) {
    Stop();
    m_strUrl = url;
    m_strCaFile = caFile;
    m_strMaskedUrl = maskedUrl;
    m_oEvents = std::move(events);
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_dTags.clear();
        m_nQueuedBytes = 0;
        m_bConnected = false;
        m_bStopping = false;
        m_bSenderDone = false;
        m_vMeta.clear();
        m_vVideoConfig.clear();
        m_vAudioConfig.clear();
        m_oFigures = StreamSinkFigures{};
        m_oFigures.nState = 1;  // connecting
        m_nStartMs = NowMs();
    }
    m_bAbort = false;
    m_bFailed = false;
    m_hSender = std::thread(&StreamSink::SenderThread, this);
}

void StreamSink::Stop() {
    if (!m_hSender.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_bStopping = true;
        // Not connected: nothing to drain, and a connect or a wait in
        // progress ends now.
        if (!m_bConnected) {
            m_bAbort = true;
        }
    }
    m_oCond.notify_all();
    {
        // What is queued gets kDrainMs to leave; then every call ends.
        std::unique_lock<std::mutex> lock(m_oLock);
        m_oCond.wait_for(lock, std::chrono::milliseconds(kDrainMs), [&] { return m_bSenderDone; });
        m_bAbort = true;
    }
    m_oCond.notify_all();
    m_hSender.join();
    std::lock_guard<std::mutex> lock(m_oLock);
    m_oFigures.nState = 0;
    m_dTags.clear();
    m_nQueuedBytes = 0;
}

StreamSinkFigures StreamSink::Figures() {
    std::lock_guard<std::mutex> lock(m_oLock);
    StreamSinkFigures figures = m_oFigures;
    if (figures.nState != 0) {
        figures.dSecondsLive = (NowMs() - m_nStartMs) / 1000.0;
    }
    return figures;
}

// --- the producers' side -----------------------------------------------------

void StreamSink::Feed(const uint8_t* data, size_t length) {
    // The writer's lock serialises the producers; m_vParse is theirs, but
    // OpenInput resets it, so it is kept under m_oLock too (never contended).
    std::lock_guard<std::mutex> lock(m_oLock);
    if (m_nHeaderLeft > 0) {
        const size_t skip = std::min(m_nHeaderLeft, length);
        m_nHeaderLeft -= skip;
        data += skip;
        length -= skip;
    }
    m_vParse.insert(m_vParse.end(), data, data + length);
    // What follows the header: [previous tag's size][tag], one after another.
    size_t used = 0;
    while (m_vParse.size() - used >= 4 + kTagHeaderBytes) {
        const uint8_t* head = m_vParse.data() + used + 4;
        const size_t tagBytes = kTagHeaderBytes + Be24(head + 1);
        if (m_vParse.size() - used < 4 + tagBytes) {
            break;
        }
        Tag tag;
        tag.nType = head[0] & 0x1F;
        tag.nStampMs = Be24(head + 4) | (static_cast<uint32_t>(head[7]) << 24);
        tag.vBytes.assign(head, head + tagBytes);
        used += 4 + tagBytes;
        TakeTag(std::move(tag));
    }
    m_vParse.erase(m_vParse.begin(), m_vParse.begin() + static_cast<std::ptrdiff_t>(used));
    m_oCond.notify_all();
}

void StreamSink::TakeTag(Tag tag) {
    const uint8_t* body = tag.vBytes.data() + kTagHeaderBytes;
    const size_t bodyBytes = tag.vBytes.size() - kTagHeaderBytes;
    if (tag.nType == kTagScript) {
        m_vMeta = std::move(tag.vBytes);
        return;
    }
    if (bodyBytes < 2 || (tag.nType != kTagSound && tag.nType != kTagVideo)) {
        return;
    }
    // The sequence headers are kept apart and sent at every connection's start.
    if (body[1] == 0 && (tag.nType == kTagVideo ? (body[0] & 0x0F) == 7 : (body[0] >> 4) == 10)) {
        (tag.nType == kTagVideo ? m_vVideoConfig : m_vAudioConfig) = std::move(tag.vBytes);
        return;
    }
    tag.bKey = tag.nType == kTagVideo && (body[0] >> 4) == 1;
    if (m_oFigures.nState == 0 || m_bFailed) {
        return;
    }
    m_nQueuedBytes += tag.vBytes.size();
    const bool key = tag.bKey;
    // Signed: a sound tag may stand a little before the picture ahead of it.
    const int64_t newest = tag.nStampMs;
    m_dTags.push_back(std::move(tag));
    if (!m_bConnected && key) {
        // No one to send to: a connection starts at a key frame, so what
        // came before this one is of no use.
        DropToKeyFrame(true);
    }
    while (!m_dTags.empty() &&
           (m_nQueuedBytes > kMaxBacklogBytes ||
            newest - static_cast<int64_t>(m_dTags.front().nStampMs) > kMaxBacklogMs)) {
        const size_t before = m_dTags.size();
        DropToKeyFrame(false);
        if (m_dTags.size() == before) {
            break;
        }
    }
}

void StreamSink::DropToKeyFrame(bool keepNewestKey) {
    // keepNewestKey: drop everything before the newest key frame; else drop
    // the oldest tags up to the key frame after the front (all if none).
    size_t cut = 0;
    if (keepNewestKey) {
        for (size_t i = m_dTags.size(); i-- > 0;) {
            if (m_dTags[i].bKey) {
                cut = i;
                break;
            }
        }
    } else {
        cut = m_dTags.size();
        for (size_t i = 1; i < m_dTags.size(); ++i) {
            if (m_dTags[i].bKey) {
                cut = i;
                break;
            }
        }
    }
    for (size_t i = 0; i < cut; ++i) {
        if (m_dTags.front().nType == kTagVideo) {
            ++m_oFigures.nFramesDropped;
        }
        m_nQueuedBytes -= m_dTags.front().vBytes.size();
        m_dTags.pop_front();
    }
}

// --- the sender --------------------------------------------------------------

int StreamSink::Interrupt(void* opaque) {
    return static_cast<StreamSink*>(opaque)->m_bAbort ? 1 : 0;
}

bool StreamSink::Connect(std::string& error, bool& refused) {
    refused = false;
    if (!Resolves(m_strUrl, error)) {
        return false;
    }
    AVIOInterruptCB interrupt{&StreamSink::Interrupt, this};
    AVDictionary* options = nullptr;
    // Microseconds: a server that takes nothing for this long is gone.
    av_dict_set(&options, "rw_timeout", std::to_string(kIoTimeoutMs * 1000).c_str(), 0);
    // FFmpeg's TLS checks no certificate unless asked, and the key would go
    // to whoever answers: the server's certificate must name the host and
    // come from a trusted authority (the system's, or the ones set).
    av_dict_set(&options, "tls_verify", "1", 0);
    if (!m_strCaFile.empty()) {
        av_dict_set(&options, "ca_file", m_strCaFile.c_str(), 0);
    }
    const int err = avio_open2(&m_pIo, m_strUrl.c_str(), AVIO_FLAG_WRITE, &interrupt, &options);
    av_dict_free(&options);
    if (err < 0) {
        m_pIo = nullptr;
        if (m_bAbort) {
            return false;
        }
        refused = !IsTransient(err);
        const bool tls =
            m_strUrl.compare(0, 6, "rtmps:") == 0 || m_strUrl.compare(0, 6, "RTMPS:") == 0;
        error = refused ? "the server refused the stream (" + gfx::ErrorText(err) +
                              "): check the stream key and the application in the URL" +
                              (tls ? ", and that the server's certificate is trusted "
                                     "(\"stream cafile\")"
                                   : "")
                        : "cannot connect: " + gfx::ErrorText(err);
        return false;
    }
    m_bHeadersSent = false;
    return true;
}

bool StreamSink::WriteTag(const Tag& tag, uint32_t stampMs) {
    std::vector<uint8_t> bytes = tag.vBytes;
    PutStamp(bytes.data(), stampMs);
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    const uint8_t prev[4] = {static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
                             static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
    avio_write(m_pIo, bytes.data(), static_cast<int>(bytes.size()));
    avio_write(m_pIo, prev, sizeof prev);
    m_nWindowBytes += static_cast<int64_t>(bytes.size() + sizeof prev);
    return m_pIo->error >= 0;
}

bool StreamSink::SendLoop(std::string& error) {
    for (;;) {
        Tag tag;
        std::vector<uint8_t> meta;
        std::vector<uint8_t> videoConfig;
        std::vector<uint8_t> audioConfig;
        {
            std::unique_lock<std::mutex> lock(m_oLock);
            const int64_t wait = std::max<int64_t>(0, m_nNextProgressMs - NowMs());
            m_oCond.wait_for(lock, std::chrono::milliseconds(wait),
                             [&] { return !m_dTags.empty() || m_bStopping || m_bAbort; });
            if (m_bAbort || (m_bStopping && m_dTags.empty())) {
                return true;
            }
            if (m_dTags.empty()) {
                lock.unlock();
                Progress(false);
                continue;
            }
            if (!m_bHeadersSent) {
                // A connection starts at a key frame with the configurations.
                while (!m_dTags.empty() && !m_dTags.front().bKey) {
                    if (m_dTags.front().nType == kTagVideo) {
                        ++m_oFigures.nFramesDropped;
                    }
                    m_nQueuedBytes -= m_dTags.front().vBytes.size();
                    m_dTags.pop_front();
                }
                if (m_dTags.empty()) {
                    continue;
                }
                if (m_vVideoConfig.empty()) {
                    // Cannot happen with our muxer (the configuration
                    // comes first); never send a key frame without it.
                    ++m_oFigures.nFramesDropped;
                    m_nQueuedBytes -= m_dTags.front().vBytes.size();
                    m_dTags.pop_front();
                    continue;
                }
                meta = m_vMeta;
                videoConfig = m_vVideoConfig;
                audioConfig = m_vAudioConfig;
            }
            tag = std::move(m_dTags.front());
            m_nQueuedBytes -= tag.vBytes.size();
            m_dTags.pop_front();
        }
        bool ok = true;
        if (!m_bHeadersSent) {
            // FFmpeg's rtmp protocol skips the file header (and the first
            // size) of what it is given.
            static const uint8_t kHeader[13] = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0};
            avio_write(m_pIo, kHeader, sizeof kHeader);
            if (!meta.empty()) {
                ok = WriteTag(Tag{kTagScript, 0, false, meta}, tag.nStampMs);
            }
            ok = ok && WriteTag(Tag{kTagVideo, 0, false, videoConfig}, tag.nStampMs);
            if (ok && !audioConfig.empty()) {
                ok = WriteTag(Tag{kTagSound, 0, false, audioConfig}, tag.nStampMs);
            }
            m_bHeadersSent = true;
        }
        ok = ok && WriteTag(tag, tag.nStampMs);
        avio_flush(m_pIo);
        if (!ok || m_pIo->error < 0) {
            error = "the connection was lost: " +
                    gfx::ErrorText(m_pIo->error < 0 ? m_pIo->error : AVERROR(EIO));
            return false;
        }
        Progress(false);
    }
}

void StreamSink::Progress(bool force) {
    const int64_t now = NowMs();
    if (!force && now < m_nNextProgressMs) {
        return;
    }
    StreamSinkFigures figures;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        const int64_t span = std::max<int64_t>(1, now - m_nWindowStartMs);
        m_oFigures.nKbps = static_cast<int>(m_nWindowBytes * 8 / span);
        m_oFigures.nBytesSent += m_nWindowBytes;
        m_oFigures.dSecondsLive = (now - m_nStartMs) / 1000.0;
        figures = m_oFigures;
    }
    m_nWindowBytes = 0;
    m_nWindowStartMs = now;
    m_nNextProgressMs = now + 1000;
    if (m_oEvents.progress) {
        m_oEvents.progress(figures);
    }
}

void StreamSink::SenderThread() {
    SenderBody();
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_bSenderDone = true;
    }
    m_oCond.notify_all();
}

void StreamSink::SenderBody() {
    int waitS = 1;
    bool everConnected = false;
    m_nWindowBytes = 0;
    m_nWindowStartMs = NowMs();
    m_nNextProgressMs = m_nWindowStartMs + 1000;
    for (;;) {
        std::string error;
        bool refused = false;
        const bool connected = Connect(error, refused);
        if (m_bAbort) {
            if (m_pIo != nullptr) {
                avio_closep(&m_pIo);
            }
            return;
        }
        if (connected) {
            {
                std::lock_guard<std::mutex> lock(m_oLock);
                m_bConnected = true;
                m_oFigures.nState = 2;  // live
                m_oFigures.strLastError.clear();
                if (everConnected) {
                    ++m_oFigures.nReconnects;
                }
                // What waited for the connection starts at its newest key frame.
                DropToKeyFrame(true);
            }
            Zt_Log(kLogFile, 1, kLogModule, "%s: %s", m_strMaskedUrl.c_str(),
                   everConnected ? "connected again" : "connected");
            if (!everConnected) {
                if (m_oEvents.started) {
                    m_oEvents.started();
                }
            } else if (m_oEvents.reconnected) {
                m_oEvents.reconnected(Figures().nReconnects);
            }
            everConnected = true;
            waitS = 1;
            const bool done = SendLoop(error);
            {
                std::lock_guard<std::mutex> lock(m_oLock);
                m_bConnected = false;
            }
            if (done) {
                // Stop: the queue is sent (or the drain ran out); the
                // close tells the server the stream ends.
                m_bAbort = true;
                avio_closep(&m_pIo);
                return;
            }
            avio_closep(&m_pIo);
        } else if (refused) {
            Zt_Log(kLogFile, 3, kLogModule, "%s: %s", m_strMaskedUrl.c_str(), error.c_str());
            {
                std::lock_guard<std::mutex> lock(m_oLock);
                m_oFigures.strLastError = error;
                m_oFigures.nState = 0;
                m_dTags.clear();
                m_nQueuedBytes = 0;
            }
            m_bFailed = true;
            if (m_oEvents.failed) {
                m_oEvents.failed(error);
            }
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            m_oFigures.nState = everConnected ? 3 : 1;
            m_oFigures.strLastError = error;
        }
        Zt_Log(kLogFile, 2, kLogModule, "%s: %s; next attempt in %d s", m_strMaskedUrl.c_str(),
               error.c_str(), waitS);
        if (m_oEvents.lost) {
            m_oEvents.lost(error, waitS);
        }
        const int64_t until = NowMs() + waitS * 1000;
        for (;;) {
            std::unique_lock<std::mutex> lock(m_oLock);
            const int64_t now = NowMs();
            if (m_bAbort || m_bStopping || now >= until) {
                break;
            }
            m_oCond.wait_for(lock,
                             std::chrono::milliseconds(std::min(until, m_nNextProgressMs) - now),
                             [&] { return m_bStopping || m_bAbort.load(); });
            lock.unlock();
            Progress(false);
        }
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            if (m_bAbort || m_bStopping) {
                return;
            }
        }
        waitS = std::min(waitS * 2, kMaxRetryWaitS);
    }
}
