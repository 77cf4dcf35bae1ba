// CVideoMgr: selects the video source and paces the frame stream, registered
// as "modVideoMgr".
//
// Threads: Init starts one frame thread and UnInit stops it (StopThread: the
// stop event, then 25 × 50 ms for it to end, then a log line and a join). The
// frame thread owns its frame buffer; every 50 ms slot it copies the selected
// source's picture (or the default picture) into it and hands it to the
// kernel, so it is the only thread that calls IVideoMgrCallBack. Between
// slots it sleeps on the stop event (and m_hSlotNowEvent) until the next
// slot's time itself, and its first slot is due as soon as it has announced
// the size. Sources call
// OnVideoStreamTypeChange on their own threads (the host's, the kernel's
// service thread).
//
// Shared state: m_nStreamType is atomic and read by the frame thread without
// a lock; m_hLiveEvent tells the frame thread a live source is selected;
// m_bFrameSizeChanged is atomic. m_oTypeLock makes the compare-and-switch of
// the stream type one step, so two sources switching at once each see the
// true previous type; it is never held across a call out of the video manager
// (a source's stop may wait for its own threads and locks, and a source may
// call in while holding those). m_oFrameInfo and m_pCallBack are written
// only while no frame thread runs. The default picture is decoded by the
// frame thread as it starts (while the kernel's other stages start, not
// before them) and read by it, and by UnInit once it has ended.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "kernel/i_data_video_mgr.h"
#include "kernel/i_video_deal.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "source/camera.h"
#include "source/media/media_file_list.h"
#include "source/slide/slide_list.h"

// The seam where a video source plugs into the frame thread for a stream
// type: the production sources (media file list, slide list, camera) and a
// test's stand-in alike. Called on the frame thread (GetFrame) and on the
// thread that switches the stream type away from the source (Stop).
class IFrameSource {
  public:
    virtual ~IFrameSource() = default;
    // Writes the latest picture (`size` bytes, the frame layout) into `dst`;
    // returns the bytes written, 0 when there is no picture (no frame then).
    virtual int GetFrame(uint8_t* dst, int size) = 0;
    // The stream type moved away from this source: stop producing.
    virtual void Stop() {}
};

// A frame source made of two calls, how the video manager puts its own
// sources behind the seam.
class CFrameSourceCalls : public IFrameSource {
  public:
    CFrameSourceCalls(std::function<int(uint8_t*, int)> get, std::function<void()> stop)
        : m_fnGet(std::move(get)), m_fnStop(std::move(stop)) {}
    int GetFrame(uint8_t* dst, int size) override { return m_fnGet(dst, size); }
    void Stop() override { m_fnStop(); }

  private:
    std::function<int(uint8_t*, int)> m_fnGet;
    std::function<void()> m_fnStop;
};

// The frame thread's 50 ms slot clock. A slot is due once its period has
// passed since the previous slot time; taking it advances the slot time by
// exactly one period (not to `now`), so a thread that fell behind delivers the
// missed slots back to back until it has caught up. Unsigned tick arithmetic
// survives the 32-bit counter's wrap.
class CFrameSlotClock {
  public:
    static constexpr uint32_t kPeriodMs = 50;  // 20 frames per second

    // The previous slot was at `start`: the next is due one period later.
    explicit CFrameSlotClock(uint32_t start) : m_nSlotTime(start) {}
    // A clock whose first slot is due at `now` itself.
    static CFrameSlotClock FirstSlotAt(uint32_t now) { return CFrameSlotClock(now - kPeriodMs); }

    bool IsDue(uint32_t now) const { return platform::TicksSince(now, m_nSlotTime) >= kPeriodMs; }
    // Milliseconds from `now` until the next slot is due; 0 when it is.
    uint32_t MsUntilDue(uint32_t now) const {
        return IsDue(now) ? 0 : kPeriodMs - platform::TicksSince(now, m_nSlotTime);
    }
    // True (and the slot time advanced by one period) when a slot is due.
    bool TakeSlot(uint32_t now) {
        if (!IsDue(now)) {
            return false;
        }
        m_nSlotTime += kPeriodMs;
        m_nTakenAt = now;
        m_bTaken = true;
        return true;
    }
    // The slots start again from `now`: the next is due at once, unless a
    // slot was taken less than kMinGapMs ago, then as soon as that has passed.
    void Restart(uint32_t now) {
        uint32_t due = now;
        if (m_bTaken && platform::TicksSince(now, m_nTakenAt) < kMinGapMs) {
            due = m_nTakenAt + kMinGapMs;
        }
        m_nSlotTime = due - kPeriodMs;
    }
    uint32_t SlotTime() const { return m_nSlotTime; }

  private:
    // A restart never puts two frames closer than four fifths of a period.
    static constexpr uint32_t kMinGapMs = 40;

    uint32_t m_nSlotTime;
    uint32_t m_nTakenAt = 0;  // tick of the last slot taken
    bool m_bTaken = false;
};

class CVideoMgr : public IDataVideoMgr {
  public:
    CVideoMgr();
    ~CVideoMgr() override;
    CVideoMgr(const CVideoMgr&) = delete;
    CVideoMgr& operator=(const CVideoMgr&) = delete;

    bool Init(IVideoMgrCallBack* callBack);
    void UnInit();

    // IDataVideoMgr
    void OnVideoStreamTypeChange(eVideoStreamType newType) override;

    // Called before Init: the first slot waits for TakeSlotNow, at most one
    // period, instead of being due at once. The kernel holds it while its
    // stages join, so its first frame reaches all of them.
    void HoldFirstSlot() { m_bHoldFirstSlot = true; }
    // The next slot is due at once and the slots go on from it (see
    // CFrameSlotClock::Restart). The kernel calls it when its chain is
    // complete, so the first frame that reaches every stage leaves then
    // instead of up to a period later. Any thread.
    void TakeSlotNow() { m_hSlotNowEvent.Set(); }

    // Attaches `source` as the frames of stream type `type` (1 to 3) in
    // place of the production source; null puts the production source back.
    // The source must outlive UnInit; attach before Init.
    void AttachFrameSource(eVideoStreamType type, IFrameSource* source);

    eVideoStreamType StreamType() const { return m_nStreamType.load(); }
    const BITMAPINFO& FrameInfo() const { return m_oFrameInfo; }
    bool IsFrameThreadRunning() const { return m_hThread.joinable(); }

    // One pass of the frame loop at tick `now`, `live` when a live source is
    // selected: when a slot is due, takes it and delivers its frame (the live
    // source's, or the default picture) and returns true; otherwise false.
    // `buffer` holds `size` bytes.
    bool FramePass(CFrameSlotClock& clock, bool live, uint32_t now, uint8_t* buffer, int size);

  private:
    void StopThread();
    void LoadDefaultPicture();
    void FrameThread();
    void DeliverLiveFrame(eVideoStreamType type, uint8_t* buffer, int size);
    void StopSource(eVideoStreamType type);

    IVideoMgrCallBack* m_pCallBack = nullptr;
    BITMAPINFO m_oFrameInfo;
    std::atomic<bool> m_bFrameSizeChanged{false};
    // The sources' members go here in this order: m_oCamera (CCamera),
    // m_oMediaFileList (CMediaFileList), m_oSlideList (CSlideList).
    CCamera m_oCamera;

  public:
    // The media file list (stream type 1); the kernel's service thread calls
    // its progress check.
    CMediaFileList m_oMediaFileList;
    // The slide show (stream type 2).
    CSlideList m_oSlideList;

  private:
    std::atomic<eVideoStreamType> m_nStreamType{VideoStream_Default};
    platform::Event m_hStopEvent{platform::Event::Reset::kManual};
    std::thread m_hThread;
    // Set exactly while m_nStreamType is not VideoStream_Default.
    platform::Event m_hLiveEvent{platform::Event::Reset::kManual};
    // Wakes the frame thread to take a slot at once (TakeSlotNow).
    platform::Event m_hSlotNowEvent{platform::Event::Reset::kAuto};
    // Read and cleared by the frame thread as it starts (HoldFirstSlot).
    std::atomic<bool> m_bHoldFirstSlot{false};
    std::atomic<int> m_nThreadCount{0};
    // The frame thread's while it runs, UnInit's after (see the top).
    std::unique_ptr<uint8_t[]> m_pDefaultPicture;
    int m_nDefaultPictureSize = 0;

    // The production sources behind the seam, by stream type (index 0
    // unused): the media list gives a frame only while a file gives a
    // picture; the slide show and the camera give one every slot (a paused
    // show, a camera without a new picture repeat the last).
    CFrameSourceCalls m_aoOwnSources[4];
    // The source of each stream type: its production source or a stand-in.
    std::atomic<IFrameSource*> m_apFrameSources[4] = {};
    std::mutex m_oTypeLock;  // see the top of the file
};
