// CSlidePlayer: the slide show engine. It turns the store's entries into
// frames: on every 50 ms tick a small state machine keeps the current picture,
// plays its next animation frame, replaces it by the next picture of the play
// mode, or runs a transition to it; the result goes to the slide list.
//
// Threads: Start starts the playback thread and Stop ends it (stop event,
// then a join after it has announced its end in m_nThreadCount). The playback
// thread alone runs ticks and owns the render buffer, the render state and
// the prepared pictures. The host's threads write the play state, mode,
// requested id and render size (atomics) and set the events that must be
// seen: play (manual), resize (auto), stop (manual).
//
// The preparer thread (started by Start, stopped and joined by Stop) decodes
// the picture expected next while the current one is shown, so that a large
// photo neither holds the show nor loses its transition: the playback thread
// asks for it after showing a picture and takes it when its turn comes.
//
// Locks: every selection holds the store's m_oStoreLock for its whole run,
// decoding included (unless the preparer has the picture ready); IsSlideValid
// takes it too. m_oPrepareLock guards the preparer's job and result; it is
// taken inside m_oStoreLock (a selection takes the prepared picture), never
// the other way round, and the preparer decodes holding neither. The slide
// list's output lock is taken only inside OnSlideFrame, never while
// m_oStoreLock is held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gfx/draw.h"
#include "kernel/i_data_slide_list.h"
#include "platform/bitmap_info.h"
#include "platform/event.h"
#include "source/slide/i_slide_media_out.h"
#include "source/slide/slide_picture.h"
#include "source/slide/slide_store.h"
#include "source/slide/slide_switch_set.h"

enum eSlideShowState {
    SlideShow_Idle = 0,       // no current picture
    SlideShow_Animating = 1,  // the current picture plays its frames
    SlideShow_Holding = 2,    // the current picture is shown whole and stays its hold time
    SlideShow_Switching = 3,  // a transition to the next picture runs
};

class CSlidePlayer {
  public:
    static constexpr uint32_t kIntervalMs = 50;  // one tick per frame of the video manager
    static constexpr uint32_t kHoldMs = 2000;    // a still picture stays 2 s
    static constexpr uint32_t kWaitMs = 5;       // the thread's wait and sleep granularity
    static constexpr int kMaxFrameSide = 16384;  // the largest render side accepted

    CSlidePlayer();
    ~CSlidePlayer();
    CSlidePlayer(const CSlidePlayer&) = delete;
    CSlidePlayer& operator=(const CSlidePlayer&) = delete;

    // Prepares everything Start does and starts the playback thread, which
    // waits for the play event.
    void Start(ISlideMediaOut* out, int width, int height);
    // Start without the thread: a test then drives RunTick and ApplyResize.
    void Attach(ISlideMediaOut* out, int width, int height);
    // Ends the thread, releases the pictures, destroys the transitions and
    // clears the store.
    void Stop();

    // One tick at `now` and the hand-over of the frame (the thread's work
    // per tick).
    void RunTick(uint32_t now);
    // What the resize event does: render size, render buffer, pictures.
    void ApplyResize();

    // The state machine's step at `now`.
    void Tick(uint32_t now);
    // 0 nothing drawn (the frame's time is not up), 1 a frame drawn, 2 the
    // picture is shown whole (a still drawn, or an animation's last frame has
    // had its time), 3 nothing to draw.
    int DrawSlidePicture(SlidePicture& picture, uint32_t now);
    // False for none, an entry the host removed, or a file that is gone (the
    // entry is then dropped and reported).
    bool IsSlideValid(const SlidePicture* picture);
    // The picture after `after` by `mode`, or null; `outgoingValid` tells
    // whether `after` is still a listed picture with its file.
    std::unique_ptr<SlidePicture> SelectNextSlide(const SlidePicture* after, int mode,
                                                  bool& outgoingValid);
    std::unique_ptr<SlidePicture> SelectSlideById(int id);

    // The render state, for checks.
    eSlideShowState ShowState() const { return m_eShowState; }
    const SlidePicture* Current() const { return m_pCurrent.get(); }
    const SlidePicture* Next() const { return m_pNext.get(); }
    const CSlideSwitchBase* Switch() const { return m_pSwitch; }
    const std::vector<unsigned char>& RenderBuffer() const { return m_vecRender; }
    const platform::BITMAPINFOHEADER& RenderHeader() const { return m_oRenderHeader; }
    CSlideSwitchSet* SwitchSet() { return m_pSwitchSet.get(); }

    // Calendar seconds that seed the random choices; a test fixes them.
    std::function<std::time_t()> m_fnCalendarSeconds;

    std::atomic<int> m_nPlayState{eSlideStopped};
    std::atomic<int> m_nPlayMode{ePlayModeLoopList};
    std::atomic<int> m_nRequestId{-1};
    std::atomic<int> m_nWidth{640};
    std::atomic<int> m_nHeight{480};
    // Set while the show is the video manager's source: PlaySlides selects
    // it, the video manager's switch away and StopSlides clear it.
    std::atomic<bool> m_bIsSource{false};
    platform::Event m_hStopEvent{platform::Event::Reset::kManual};
    platform::Event m_hPlayEvent{platform::Event::Reset::kManual};
    platform::Event m_hResizeEvent{platform::Event::Reset::kAuto};
    CSlideStore m_oStore;

  private:
    void PlaybackThread();
    void PrepareThread();
    // After a picture is shown: asks the preparer for the one after it in
    // the list's order, or for random play draws the next one now (taken at
    // its turn while still listed).
    void RequestPrepare();
    // The prepared picture when it is the entry's at this fitting (waiting
    // for a decode in progress); its value is null when the decode failed.
    // Nothing when the preparer holds no such picture. m_oStoreLock held.
    std::optional<std::unique_ptr<SlidePicture>> TakePrepared(const SlideEntry& entry,
                                                              const SlideFitting& fitting);
    void StopPreparer();
    void HandOver();
    void MakeRenderBuffer(int width, int height);
    // Draws a prepared frame over the whole render buffer.
    void DrawFrame(const gfx::Bitmap& bitmap);
    void Release();
    // show P: draw it; Holding when shown whole, else Animating.
    void Show(uint32_t now);
    // The current picture is no longer valid: cut to the one after it.
    void CutFromInvalidCurrent(uint32_t now);
    // The current picture has had its time: on to the next one.
    void Advance(uint32_t now, bool holding);
    void TickSwitching(uint32_t now);
    void StartSwitch();

    // m_oStore.m_oStoreLock held for these.
    using EntryIt = std::map<int, SlideEntry>::iterator;
    EntryIt Drop(EntryIt it);
    std::unique_ptr<SlidePicture> Load(const SlideEntry& entry);
    // Tries each entry from `it` to the end, dropping those that fail.
    std::unique_ptr<SlidePicture> LoadFrom(EntryIt it);
    std::unique_ptr<SlidePicture> SelectRandom(const SlidePicture* after, bool& outgoingValid);

    ISlideMediaOut* m_pOut = nullptr;
    int m_nBitCount = 24;
    int m_nOutWidth = 640;  // the output buffer's size, fixed by Start
    int m_nOutHeight = 480;
    std::thread m_hThread;
    std::atomic<int> m_nThreadCount{0};

    // What the preparer is asked for.
    struct PrepareJob {
        int nId = -1;  // -1: nothing
        std::string strPath;
        std::string strThumb;
        SlideFitting oFitting;
    };
    std::thread m_hPrepareThread;  // runs PrepareThread between Start and Stop
    std::mutex m_oPrepareLock;
    std::condition_variable m_oPrepareCond;  // a job queued, a job done, or stop
    PrepareJob m_oPrepareJob;                // guarded by m_oPrepareLock
    bool m_bPrepareQueued = false;           // guarded by m_oPrepareLock; the job waits
    bool m_bPrepareBusy = false;             // guarded by m_oPrepareLock; the job is decoded
    bool m_bPrepareDone = false;             // guarded by m_oPrepareLock; m_pPrepared is its result
    bool m_bPrepareStop = false;             // guarded by m_oPrepareLock
    std::unique_ptr<SlidePicture> m_pPrepared;  // guarded by m_oPrepareLock; null: decode failed
    int m_nPredrawnId = -1;  // the playback thread's: random play's next draw; -1 none
    std::unique_ptr<CSlideSwitchSet> m_pSwitchSet;

    // The playback thread's render state.
    eSlideShowState m_eShowState = SlideShow_Idle;
    std::unique_ptr<SlidePicture> m_pCurrent;
    std::unique_ptr<SlidePicture> m_pNext;
    CSlideSwitchBase* m_pSwitch = nullptr;
    platform::BITMAPINFOHEADER m_oRenderHeader{};
    std::vector<unsigned char> m_vecRender;
    std::vector<unsigned char> m_vecOut;  // the render stretched to the output size
    gfx::FrameStretcher m_oStretcher;
};
