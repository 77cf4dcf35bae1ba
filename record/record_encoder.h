// RecordEncoder: turns the frames and sound chunks the record list hands it
// into H.264 + AAC (video records, written as FLV) or MP3 (sound records,
// written raw) through one RecordWriter.
//
// Threads: a video record runs two workers, a sound record one; each is
// started by the open operation, owns its codec context, picture and queue,
// and ends in CloseRecord after it has encoded everything queued and drained
// its encoder. Beside them the clock thread, started and ended with the
// workers, wakes every 50 ms and fills the sound with silence where the
// input has delivered nothing, so a record is as long as it ran. Producers (the frame thread, the
// sound capture's thread) only copy their data and post it; the worker owns the copy from then on.
// The open and close operations run on the host's thread, never concurrently with each other.
// m_oPushLock guards the hand-over: the running flag's change at close, and the sound clock that
// stamps every picture.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/message_queue.h"

struct AVCodec;
struct AVCodecContext;
struct AVFrame;
struct RecordWriter;

// Worker messages: wParam is the copy of the data, lParam its length.
inline constexpr uint32_t kMsgAudioChunk = 0x464;  // WM_USER + 100
inline constexpr uint32_t kMsgVideoFrame = 0x465;  // WM_USER + 101

struct RecordEncoder {
    RecordEncoder();
    ~RecordEncoder();  // ends a recording still open, finishing its file
    RecordEncoder(const RecordEncoder&) = delete;
    RecordEncoder& operator=(const RecordEncoder&) = delete;

    AVCodecContext* m_pAudioContext = nullptr;  // owned; the sound worker's while open
    AVCodecContext* m_pVideoContext = nullptr;  // owned; the video worker's while open
    const AVCodec* m_pAudioCodec = nullptr;
    const AVCodec* m_pVideoCodec = nullptr;
    std::atomic<bool> m_bRunning{false};    // set once a recording is open completely
    std::atomic<int> m_nAudioChunkSize{0};  // the only chunk length the sound path takes
    std::thread m_oAudioWorker;
    std::thread m_oVideoWorker;
    std::thread m_oClockThread;
    std::mutex m_oClockLock;
    std::condition_variable m_oClockWake;  // the clock thread is to end
    bool m_bClockStop = false;             // guarded by m_oClockLock
    std::unique_ptr<platform::MessageQueue> m_pAudioQueue;
    std::unique_ptr<platform::MessageQueue> m_pVideoQueue;
    AVFrame* m_pSourcePicture = nullptr;   // owned; BGR24 over m_pSourceBuffer
    AVFrame* m_pEncoderPicture = nullptr;  // owned; YUV 4:2:0, pts counts frames
    uint8_t* m_pSourceBuffer = nullptr;    // owned
    int m_nSourceBufferBytes = 0;
    std::unique_ptr<RecordWriter> m_pWriter;  // null while closed

    std::mutex m_oPushLock;
    // Sound samples handed to the sound worker, captured or silence; with the
    // ticks below it makes the sound clock. Guarded by m_oPushLock.
    int64_t m_nSoundSamples = 0;
    uint32_t m_nOpenTick = 0;              // guarded by m_oPushLock
    uint32_t m_nLastCaptureTick = 0;       // guarded by m_oPushLock; last captured chunk
    uint32_t m_nLastAdvanceTick = 0;       // guarded by m_oPushLock; last change of the clock
    double m_dLastVideoStamp = 0;          // guarded by m_oPushLock
    double m_dFirstVideoStamp = 0;         // guarded by m_oPushLock; start of the picture grid
    int m_nFrameSize = 0;                  // guarded by m_oPushLock; samples per codec frame
    int64_t m_nSilenceChunks = 0;          // guarded by m_oPushLock; filled in for missing sound
    int64_t m_nSkippedChunks = 0;          // guarded by m_oPushLock; late sound skipped
    int m_nBehindLooks = 0;                // guarded by m_oPushLock; the clock thread's looks
    int m_nAheadLooks = 0;                 // guarded by m_oPushLock
    double m_dSkipMs = 0;                  // guarded by m_oPushLock; sound still to skip
    int64_t m_nPushedFrames = 0;           // guarded by m_oPushLock; frames posted this recording
    bool m_bVideoRecord = false;           // guarded by m_oPushLock; a video record runs
    std::atomic<int> m_nDroppedFrames{0};  // pictures skipped, by the video worker or the push
    // How the last recording's file ended, kept by CloseRecord: the errno of
    // its first failed write (0: none) and whether it holds anything that
    // plays. Host's thread.
    std::atomic<int> m_nClosedError{0};
    bool m_bClosedPlays = false;
};

// 0 on success; -1 (logged) when an encoder cannot be opened or the record
// file cannot be created (or its name ends in none of ".flv", ".mp3"), and
// then nothing runs. Each ends a recording still open.
int OpenAudioRecord(RecordEncoder* encoder, const std::string& path);
int OpenVideoRecord(RecordEncoder* encoder, const std::string& path, int width, int height);
// The video encoder's settings where a user of the engine other than the
// record files (the live stream) needs its own, and where its FLV goes.
struct VideoEncodeSettings {
    int nBitRate = 400000;         // bits per second
    int nKeyFrameInterval = 10;    // frames between key frames, at most
    const char* pPreset = "slow";  // x264's speed preset
    bool bConstantRate = false;    // cap the rate at nBitRate (a live link's budget)
    std::FILE* pFlvOut = nullptr;  // the FLV goes here (owned from the open on), not to `path`
};
// OpenVideoRecord with those settings; `path` only names the output in the
// log when pFlvOut is given.
int OpenVideoRecordWith(RecordEncoder* encoder, const std::string& path, int width, int height,
                        const VideoEncodeSettings& settings);
// Ends the recording: what is queued is encoded, the encoders are drained,
// a video record's sound is filled with silence up to now (and at least to
// the end of its last picture), the file is finished. Nothing happens to an
// encoder that is not open. Stop the capture first: a push racing the close
// is dropped.
void CloseRecord(RecordEncoder* encoder);
// Copies a chunk of 16-bit sound and posts it; ignored unless a recording runs
// and `length` is the audio chunk size.
void PushAudioFrame(RecordEncoder* encoder, const unsigned char* data, long length);
// Copies a bottom-up BGR24 frame and posts it; ignored unless a video
// recording runs.
void PushVideoFrame(RecordEncoder* encoder, const unsigned char* data, long length);
// Milliseconds recorded so far (the writer's clock), 0 without a writer.
double GetRecordedMs(RecordEncoder* encoder);
// The errno of the first write to the record file that failed (a full disk,
// an I/O error), 0 while every write went through; after CloseRecord, that
// of the recording it closed. A recording whose writes fail writes nothing
// more: its owner ends it.
int GetRecordError(RecordEncoder* encoder);
// After CloseRecord: whether the closed record's file holds any sound or
// picture (false for a file that failed before its first).
bool ClosedRecordPlays(const RecordEncoder* encoder);
// Bytes of sound the encoder takes per push (2048 for AAC, 2304 for MP3 at one
// channel), 0 while closed.
int GetAudioChunkSize(const RecordEncoder* encoder);
