// CStreamOut: live streaming, registered as "modStream" (kernel/i_data_stream.h).
// A sink of the recording engine beside the record files: an encoder of its
// own (its own clock from the stream's start, its own settings: a key frame
// every 2 s, the bitrate setting, AAC 128 kb/s) writes the same FLV tags the
// records hold into a StreamSink, which sends them over RTMP. The picture is
// the channel's, taken by a stage of its own at the end of the frame chain
// (after every effect, beside the recorder); the sound is the program sound,
// the record list's capture shared through its stream tap.
//
// Threads:
//  - the host's threads call the interface, Init and UnInit; m_oOpLock
//    serialises what starts and stops the stream;
//  - the frame thread calls OnNotifyFrameSize and DealFrame (chain lock held);
//  - the capture's thread calls OnAudioBuffer (the record list's m_oLock held);
//  - the sink's sender thread calls the events (posting notifications only);
//    a refusal hands the stop to the reaper thread, which m_oReaperLock
//    guards and the host's threads join.
// m_oLock guards the frame size and the sound chunk being filled; the
// encoder guards its own hand-overs, so no push ever waits for the network.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/variant.h"
#include "kernel/i_data_stream.h"
#include "kernel/i_video_deal.h"
#include "record/i_audio_capture_event.h"
#include "record/record_encoder.h"
#include "record/stream_sink.h"

class CRecordList;

class CStreamOut : public IVideoDeal, public IDataStream, public IAudioProcessEvent {
  public:
    static constexpr int kDefaultBitRateKbps = 1500;
    // Key frames come by count of pictures; 38 at 20 a second leaves room
    // for two skipped slots within the 2 s live platforms allow.
    static constexpr int kKeyFrameFrames = 38;

    CStreamOut() = default;
    ~CStreamOut() override;
    CStreamOut(const CStreamOut&) = delete;
    CStreamOut& operator=(const CStreamOut&) = delete;

    // IVideoDeal
    bool OnNotifyFrameSize(const BITMAPINFO* info) override;
    void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) override;
    int GetDealType() override { return VideoDeal_Output; }

    // IDataStream
    bool StartStream(const std::string& url, std::string& error) override;
    void StopStream() override;
    void SetStreamKey(const std::string& key) override;
    bool SetBitRate(int kbps) override;
    StreamStatus GetStatus() override;
    void SetCaFile(const std::string& path) override;

    // IAudioProcessEvent: the program sound, on the capture's thread.
    void OnAudioBuffer(double sampleTime, unsigned char* buffer, long length) override;

    // Registers "modStream"; `records` shares its sound capture.
    bool Init(CRecordList* records);
    // Stops a running stream ("the program ends") and unregisters.
    void UnInit();

    // The URL split into the part before the key and the key (the last part
    // of the path, with any query); false with `error` for a URL that is not
    // rtmp:// or rtmps:// with a host and an application.
    static bool SplitUrl(const std::string& url, std::string& base, std::string& key,
                         std::string& error);

  private:
    void StopLocked(const std::string& reason, bool notify);  // m_oOpLock held
    void JoinReaper();
    void Post(int code, std::vector<RiDiz::Variant> args);

    CRecordList* m_pRecords = nullptr;  // set by Init
    std::unique_ptr<RecordEncoder> m_pEncoder = std::make_unique<RecordEncoder>();
    StreamSink m_oSink;
    bool m_bRunning = false;     // guarded by m_oOpLock
    bool m_bInStage = false;     // guarded by m_oOpLock
    int m_nGeneration = 0;       // guarded by m_oOpLock; one per start
    std::string m_strMaskedUrl;  // guarded by m_oOpLock

    std::mutex m_oOpLock;
    std::mutex m_oLock;
    int m_nWidth = 640;  // guarded by m_oLock
    int m_nHeight = 480;
    std::vector<unsigned char> m_vChunk;  // guarded by m_oLock; sound not yet a whole chunk

    std::mutex m_oReaperLock;
    std::thread m_hReaper;  // guarded by m_oReaperLock
};
