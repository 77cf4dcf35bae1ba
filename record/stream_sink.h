// StreamSink: the live stream's end of the recording engine. The record
// writer's FLV muxer writes into the stream the sink opens (a stdio stream
// over the sink, so the muxer is the same one the record files use); the
// sink splits those bytes into FLV tags, keeps them in a bounded queue and
// sends them over RTMP (rtmp:// or rtmps://) with FFmpeg's protocols.
//
// Why FFmpeg's rtmp protocol through avio, not its flv muxer: our muxer
// already makes the FLV tags (the same ones the record files hold), and
// FFmpeg's rtmp protocol takes exactly an FLV byte stream on write (it skips
// the file header and turns every tag into an RTMP message, the script tag
// into @setDataFrame). Muxing again with libavformat would mean a second
// set of timestamps and headers to keep in step with the records; avio
// carries ours as they are, and gives rtmps:// (TLS) and timeouts for free.
//
// A lost connection is made again with growing waits (1, 2, 4 ... 30 s)
// until Stop; a refusal by the server (its answer to the publish, e.g. a
// wrong key) is not retried. While no connection stands only the tags since
// the newest key frame are kept, so memory stays bounded and a new
// connection starts at a key frame; the time stamps run on, as the encoder
// never stops. A link slower than the stream drops its oldest pictures (up
// to the next key frame) once more than kMaxBacklogMs wait.
//
// Threads: the sender thread (started by Start, joined by Stop) owns the
// connection and the avio context and is the only one to block on the
// network. The producers (the encoder's two workers, serialised by the
// record writer's lock) only parse and queue. m_oLock guards the queue, the
// stream's headers, the state and the figures; m_oCond wakes the sender for
// new tags and for Stop. The events are called on the sender thread, with
// no lock held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct StreamSinkFigures {
    int nState = 0;  // a StreamState
    double dSecondsLive = 0;
    int nKbps = 0;
    int64_t nBytesSent = 0;
    int nFramesDropped = 0;
    int nReconnects = 0;
    std::string strLastError;
};

// What the sink tells its owner, on the sender thread.
struct StreamSinkEvents {
    std::function<void()> started;                           // first connection made
    std::function<void(const std::string&, int)> lost;       // reason, seconds to the next try
    std::function<void(int)> reconnected;                    // reconnects so far
    std::function<void(const StreamSinkFigures&)> progress;  // every second
    std::function<void(const std::string&)> failed;          // refused: the sender has ended
};

class StreamSink {
  public:
    // While disconnected or behind, at most this much is kept.
    static constexpr int kMaxBacklogMs = 3000;
    static constexpr size_t kMaxBacklogBytes = 16u << 20;
    // Waits between attempts: 1 s, doubling, at most this.
    static constexpr int kMaxRetryWaitS = 30;
    // A connection that takes no data for this long is lost.
    static constexpr int kIoTimeoutMs = 5000;
    // At Stop, what is queued is sent for at most this long.
    static constexpr int kDrainMs = 1000;

    StreamSink() = default;
    ~StreamSink();
    StreamSink(const StreamSink&) = delete;
    StreamSink& operator=(const StreamSink&) = delete;

    // The stdio stream the FLV muxer writes into; owned by whoever takes it
    // (the muxer closes it at its finish). Null when it cannot be made.
    std::FILE* OpenInput();
    // Starts the sender on `url`; `maskedUrl` is what the log says instead.
    // An rtmps:// server's certificate is checked (name and authority)
    // against the system's authorities, or those of `caFile` when given.
    void Start(const std::string& url, const std::string& maskedUrl, StreamSinkEvents events,
               const std::string& caFile = "");
    // Sends what is queued (at most kDrainMs), closes the connection, joins
    // the sender. Nothing when not started.
    void Stop();
    StreamSinkFigures Figures();
    // Whether the sender has ended on its own (a refusal).
    bool Failed() const { return m_bFailed; }

    // The muxer's bytes, in order (the input stream's write).
    void Feed(const uint8_t* data, size_t length);

  private:
    struct Tag {
        uint8_t nType = 0;  // 8 sound, 9 video, 18 script
        uint32_t nStampMs = 0;
        bool bKey = false;            // a video key frame
        std::vector<uint8_t> vBytes;  // the tag, header included, no size after it
    };

    void TakeTag(Tag tag);                    // m_oLock held
    void DropToKeyFrame(bool keepNewestKey);  // m_oLock held
    void SenderThread();
    void SenderBody();
    // One connection: false at Stop; `refused` when the server said no.
    bool Connect(std::string& error, bool& refused);
    // Sends until the connection breaks (false, `error` set) or Stop has
    // drained the queue (true).
    bool SendLoop(std::string& error);
    bool WriteTag(const Tag& tag, uint32_t stampMs);
    void Progress(bool force);  // the sender's once-a-second report
    static int Interrupt(void* opaque);

    // The producers' side: bytes not yet a whole tag.
    std::vector<uint8_t> m_vParse;
    size_t m_nHeaderLeft = 9;  // of the FLV file header, still to skip

    std::mutex m_oLock;
    std::condition_variable m_oCond;
    std::deque<Tag> m_dTags;              // guarded by m_oLock
    size_t m_nQueuedBytes = 0;            // guarded by m_oLock
    std::vector<uint8_t> m_vMeta;         // guarded by m_oLock; the script tag
    std::vector<uint8_t> m_vVideoConfig;  // guarded by m_oLock; AVC sequence header tag
    std::vector<uint8_t> m_vAudioConfig;  // guarded by m_oLock; AAC sequence header tag
    bool m_bConnected = false;            // guarded by m_oLock
    bool m_bStopping = false;             // guarded by m_oLock
    bool m_bSenderDone = false;           // guarded by m_oLock; the sender has returned
    StreamSinkFigures m_oFigures;         // guarded by m_oLock
    int64_t m_nStartMs = 0;               // guarded by m_oLock; steady clock at Start

    std::atomic<bool> m_bAbort{false};   // ends any blocking network call
    std::atomic<bool> m_bFailed{false};  // the sender ended on a refusal
    std::thread m_hSender;               // the sender; started and joined by the owner's thread

    // The sender's own.
    std::string m_strUrl;
    std::string m_strMaskedUrl;
    std::string m_strCaFile;
    StreamSinkEvents m_oEvents;
    struct AVIOContext* m_pIo = nullptr;
    bool m_bHeadersSent = false;  // this connection has had the FLV header and configs
    int64_t m_nWindowStartMs = 0;
    int64_t m_nWindowBytes = 0;
    int64_t m_nNextProgressMs = 0;
};
