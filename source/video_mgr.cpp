// Starts and stops the frame thread; the threads, the events between them and
// the type lock are told at the top of video_mgr.h.
#include "source/video_mgr.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/draw.h"
#include "gfx/picture.h"
#include "host/data_manager.h"
#include "host/log.h"
#include "host/message_manager.h"
#include "host/ridiz.h"
#include "platform/thread.h"

namespace {

const char kLogFile[] = "QmVVideoSrc.txt";
const char kModule[] = "CVideoMgr";
const char kModuleName[] = "modVideoMgr";
const char kObserverChannel[] = "modVideoMgr_ob";
constexpr int kStreamTypeChanged = 0;  // notification code: previous type, new type

constexpr int kFrameWidth = 640;  // the system's fixed output size
constexpr int kFrameHeight = 480;
constexpr int kStopPollMs = 50;  // the frame thread gets 25 × 50 ms to end
constexpr int kStopPolls = 25;

int FrameBytes(const BITMAPINFO& info) {
    return platform::DibImageBytes(info.bmiHeader.biWidth, info.bmiHeader.biHeight,
                                   info.bmiHeader.biBitCount);
}

bool IsLiveType(eVideoStreamType type) {
    return type == VideoStream_MediaFile || type == VideoStream_Slide || type == VideoStream_Camera;
}

}  // namespace

CVideoMgr::CVideoMgr()
    : m_oFrameInfo(platform::MakeBgr24Info(kFrameWidth, kFrameHeight)),
      m_aoOwnSources{{[](uint8_t*, int) { return 0; }, [] {}},
                     // No picture (nothing running), no frame.
                     {[this](uint8_t* dst, int) { return m_oMediaFileList.GetFrame(dst); },
                      [this] { m_oMediaFileList.StopInterval(); }},
                     // The show's output buffer, then always a frame. Switched away:
                     // the engine's play event reset and its state stopped, not the
                     // slide list's own stop, so no further notification comes from it.
                     {[this](uint8_t* dst, int size) {
                          m_oSlideList.CopyOutFrame(dst, size);
                          return size;
                      },
                      [this] { m_oSlideList.OnSwitchedAway(); }},
                     // Hook: m_oCamera.GetFrame(buffer), then a frame even when the
                     // camera had no new picture (the buffer keeps the previous one);
                     // switched away: m_oCamera.CloseCameraInternal().
                     {[this](uint8_t* dst, int size) {
                          m_oCamera.GetFrame(dst);
                          return size;
                      },
                      [this] { m_oCamera.CloseCameraInternal(); }}} {
    for (int type : {VideoStream_MediaFile, VideoStream_Slide, VideoStream_Camera}) {
        m_apFrameSources[type].store(&m_aoOwnSources[type]);
    }
}

CVideoMgr::~CVideoMgr() {
    // UnInit stops the thread; this only covers an owner that never called it.
    if (m_hThread.joinable()) {
        StopThread();
    }
}

bool CVideoMgr::Init(IVideoMgrCallBack* callBack) {
    if (m_hThread.joinable()) {
        return false;  // already running: a second Init would leak the thread
    }
    AfxGetDataManager()->AddData(kModuleName, this);
    m_oFrameInfo = platform::MakeBgr24Info(kFrameWidth, kFrameHeight);
    m_bFrameSizeChanged = true;
    // Hook: m_oCamera.Init(), m_oMediaFileList.Init(), m_oSlideList.Init() in
    // this order, each failure logged at level 3 and returning false:
    // "Init调用m_oCamera.Init失败", "Init调用m_oMediaFileList.Init失败",
    // "Init调用m_oSlideList.Init失败".
    if (!m_oCamera.Init()) {
        Zt_Log(kLogFile, 3, kModule, "Init调用m_oCamera.Init失败");
        return false;
    }
    if (!m_oMediaFileList.Init()) {
        Zt_Log(kLogFile, 3, kModule, "Init调用m_oMediaFileList.Init失败");
        return false;
    }
    if (!m_oSlideList.Init()) {
        Zt_Log(kLogFile, 3, kModule, "Init调用m_oSlideList.Init失败");
        return false;
    }
    m_pCallBack = callBack;
    if (m_pCallBack == nullptr) {
        return false;
    }
    m_hStopEvent.ResetEvent();
    m_hSlotNowEvent.ResetEvent();
    if (IsLiveType(m_nStreamType.load())) {
        m_hLiveEvent.Set();
    } else {
        m_hLiveEvent.ResetEvent();
    }
    m_hThread = std::thread(&CVideoMgr::FrameThread, this);
    return true;
}

void CVideoMgr::UnInit() {
    StopThread();
    if (m_pCallBack != nullptr && m_pDefaultPicture != nullptr) {
        // The picture itself, not a copy: the last frame the stages and the
        // virtual camera receive is the default picture.
        m_pCallBack->OnVideoFrame(m_pDefaultPicture.get(), m_nDefaultPictureSize,
                                  VideoStream_Default);
    }
    m_hStopEvent.ResetEvent();
    m_hLiveEvent.ResetEvent();
    // Hook: m_oSlideList.UnInit(), m_oMediaFileList.UnInit(), m_oCamera.UnInit().
    m_oSlideList.UnInit();
    m_oMediaFileList.UnInit();
    m_oCamera.UnInit();
    AfxGetDataManager()->RemoveData(kModuleName);
    m_pDefaultPicture.reset();
    m_nDefaultPictureSize = 0;
    // A later Init that fails before it stores its callback must not reach
    // this one.
    m_pCallBack = nullptr;
}

void CVideoMgr::AttachFrameSource(eVideoStreamType type, IFrameSource* source) {
    if (IsLiveType(type)) {
        m_apFrameSources[type].store(source ? source : &m_aoOwnSources[type]);
    }
}

void CVideoMgr::OnVideoStreamTypeChange(eVideoStreamType newType) {
    eVideoStreamType previous;
    {
        std::lock_guard<std::mutex> lock(m_oTypeLock);
        previous = m_nStreamType.load();
        Zt_Log(kLogFile, 0, kModule, "OnVideoStreamTypeChange 当前视频流类型:%d,修改为%d",
               static_cast<int>(previous), static_cast<int>(newType));
        if (newType == previous) {
            return;
        }
        AfxGetMessageManager()->PostMsg(kObserverChannel, kStreamTypeChanged, 0,
                                        {RiDiz::Variant(previous), RiDiz::Variant(newType)});
        if (previous == VideoStream_Default) {
            m_hLiveEvent.Set();
        } else if (newType == VideoStream_Default) {
            m_hLiveEvent.ResetEvent();
        }
        m_nStreamType.store(newType);
    }
    // The previous source is stopped outside the lock: its stop may wait for
    // its own threads, and a source may call in here holding its own lock.
    if (previous != VideoStream_Default) {
        StopSource(previous);
    }
}

void CVideoMgr::StopSource(eVideoStreamType type) {
    if (IsLiveType(type)) {
        m_apFrameSources[type].load()->Stop();
    }
}

void CVideoMgr::StopThread() {
    m_hStopEvent.Set();
    platform::StopThread(m_hThread, m_nThreadCount, kStopPollMs, kStopPolls, [] {
        Zt_Log(kLogFile, 2, kModule,
               "StopThread指定的时间内线程没有停止，调用TerminateThread关闭线程");
    });
}

void CVideoMgr::LoadDefaultPicture() {
    m_nDefaultPictureSize = FrameBytes(m_oFrameInfo);
    m_pDefaultPicture.reset(new uint8_t[m_nDefaultPictureSize]());
    const std::string path = RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_Picture) + "default.jpg";
    gfx::Bitmap picture;
    std::string error;
    if (!gfx::LoadPicture(path, picture, &error)) {
        Zt_Log(kLogFile, 2, kModule, "加载默认背景(%s)失败: %s", path.c_str(), error.c_str());
        return;
    }
    // Unscaled, bottom-left: the picture's bottom row on the frame's bottom
    // row. A wider picture is cut at the right edge, a taller one keeps its
    // bottom rows.
    gfx::FrameView frame(m_pDefaultPicture.get(), m_oFrameInfo);
    gfx::CopyBitmap(frame, picture, 0, frame.Height() - picture.Height());
    Zt_Log(kLogFile, 0, kModule, "加载默认背景(%s)成功宽:%d高:%d", path.c_str(), picture.Width(),
           picture.Height());
}

bool CVideoMgr::FramePass(CFrameSlotClock& clock, bool live, uint32_t now, uint8_t* buffer,
                          int size) {
    if (!clock.TakeSlot(now)) {
        return false;
    }
    if (live) {
        DeliverLiveFrame(m_nStreamType.load(), buffer, size);
        return true;
    }
    const int copied = std::min(size, m_nDefaultPictureSize);
    if (copied > 0) {
        std::memcpy(buffer, m_pDefaultPicture.get(), static_cast<size_t>(copied));
    }
    m_pCallBack->OnVideoFrame(buffer, size, VideoStream_Default);
    return true;
}

void CVideoMgr::DeliverLiveFrame(eVideoStreamType type, uint8_t* buffer, int size) {
    // The live event is set a moment before the type changes from 0.
    if (!IsLiveType(type)) {
        return;
    }
    if (m_apFrameSources[type].load()->GetFrame(buffer, size) > 0) {
        m_pCallBack->OnVideoFrame(buffer, size, type);
    }
}

void CVideoMgr::FrameThread() {
    ++m_nThreadCount;
    // Decoded here, beside the start of the kernel's other stages: the first
    // slot waits for them anyway (HoldFirstSlot), and no frame leaves before
    // the picture is in place.
    LoadDefaultPicture();
    std::vector<uint8_t> buffer;
    int size = 0;
    const uint32_t start = platform::TickCount();
    CFrameSlotClock clock = m_bHoldFirstSlot.exchange(false) ? CFrameSlotClock(start)
                                                             : CFrameSlotClock::FirstSlotAt(start);
    for (;;) {
        if (m_bFrameSizeChanged.load()) {
            // Allocated once per announcement, never per frame.
            size = FrameBytes(m_oFrameInfo);
            buffer.assign(static_cast<size_t>(size), 0);
            m_pCallBack->OnFrameSizeChange(&m_oFrameInfo);
            m_bFrameSizeChanged = false;
        }
        const auto at = std::chrono::steady_clock::now();
        const uint32_t now = platform::TickOf(at);
        if (const uint32_t wait = clock.MsUntilDue(now); wait > 0) {
            // Asleep until the slot's own time, not in short polls, so each
            // frame leaves on its slot; only a stop or a restart of the
            // slots wakes the thread sooner.
            const int woke = platform::WaitAnyUntil({&m_hStopEvent, &m_hSlotNowEvent},
                                                    platform::TickInstant(at, wait));
            if (woke == 0) {
                break;
            }
            if (woke == 1) {
                clock.Restart(platform::TickCount());
            }
            continue;
        }
        // A slot is due: the stop still wins, then the selected source
        // decides. A slot whose time passed during the previous frame (a
        // slow stage, a blocked source) is taken at once.
        if (m_hStopEvent.IsSet()) {
            break;
        }
        FramePass(clock, m_hLiveEvent.IsSet(), now, buffer.data(), size);
    }
    --m_nThreadCount;
}
