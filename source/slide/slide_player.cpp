// The playback thread and the show's state machine; the threads and locks are
// told at the top of slide_player.h.
#include "source/slide/slide_player.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "gfx/draw.h"
#include "host/ridiz.h"
#include "platform/thread.h"
#include "platform/tick.h"
#include "source/slide/slide_rhythm.h"

namespace {

constexpr int kStopPollMs = 20;  // the playback thread's end is checked every 20 ms
// A tick may be inside a long decode; Stop waits for it however long it takes
// (the thread holds the store's lock meanwhile), polling this often.
constexpr int kStopPolls = 1000;

}  // namespace

// The clock is a replaceable function because both the transition choice and the random picture
// choice take their seconds from it.
CSlidePlayer::CSlidePlayer() : m_fnCalendarSeconds([] { return std::time(nullptr); }) {}

// The playback thread uses this object's members, so it must be joined before they are destroyed;
// destroying a joinable std::thread would also end the program.
CSlidePlayer::~CSlidePlayer() {
    Stop();
}

// The output size is set here and stays, while the render size may change later through
// ApplyResize. Nothing here is locked, so the playback thread must not be running.
void CSlidePlayer::Attach(ISlideMediaOut* out, int width, int height) {
    m_pOut = out;
    m_nWidth = width;
    m_nHeight = height;
    m_nOutWidth = width;
    m_nOutHeight = height;
    m_oStore.m_pOut = out;
    m_oStore.m_nWidth = width;
    m_oStore.m_nHeight = height;
    m_pSwitchSet = std::make_unique<CSlideSwitchSet>();
    // The stop event is manual and stays set after Stop. Without this reset a restarted thread
    // would leave at its first wait.
    m_hStopEvent.ResetEvent();
    m_hPlayEvent.ResetEvent();
    m_hResizeEvent.ResetEvent();
    m_eShowState = SlideShow_Idle;
    MakeRenderBuffer(width, height);
}

void CSlidePlayer::Start(ISlideMediaOut* out, int width, int height) {
    if (m_hThread.joinable()) {
        return;
    }
    Attach(out, width, height);
    {
        std::lock_guard<std::mutex> lock(m_oPrepareLock);
        m_bPrepareStop = false;
    }
    m_hPrepareThread = std::thread(&CSlidePlayer::PrepareThread, this);
    m_hThread = std::thread(&CSlidePlayer::PlaybackThread, this);
}

void CSlidePlayer::StopPreparer() {
    {
        std::lock_guard<std::mutex> lock(m_oPrepareLock);
        m_bPrepareStop = true;
        m_bPrepareQueued = false;
        m_bPrepareDone = false;
        m_oPrepareJob = PrepareJob{};
        m_pPrepared.reset();
    }
    m_oPrepareCond.notify_all();
    if (m_hPrepareThread.joinable()) {
        m_hPrepareThread.join();
    }
    std::lock_guard<std::mutex> lock(m_oPrepareLock);
    m_pPrepared.reset();
}

void CSlidePlayer::PrepareThread() {
    std::unique_lock<std::mutex> lock(m_oPrepareLock);
    for (;;) {
        m_oPrepareCond.wait(lock, [this] { return m_bPrepareStop || m_bPrepareQueued; });
        if (m_bPrepareStop) {
            return;
        }
        const PrepareJob job = m_oPrepareJob;
        m_bPrepareQueued = false;
        m_bPrepareBusy = true;
        lock.unlock();
        std::unique_ptr<SlidePicture> picture =
            LoadSlidePicture(job.strPath, job.nId, job.strThumb, job.oFitting);
        lock.lock();
        m_bPrepareBusy = false;
        // Kept only while it is still what is asked for.
        if (!m_bPrepareQueued && m_oPrepareJob.nId == job.nId &&
            m_oPrepareJob.strPath == job.strPath) {
            m_pPrepared = std::move(picture);
            m_bPrepareDone = true;
        }
        m_oPrepareCond.notify_all();
    }
}

namespace {

bool SameFitting(const SlideFitting& a, const SlideFitting& b) {
    return a.nWidth == b.nWidth && a.nHeight == b.nHeight && a.bStretch == b.bStretch &&
           a.nBackColor == b.nBackColor;
}

}  // namespace

void CSlidePlayer::RequestPrepare() {
    const int mode = m_nPlayMode;
    m_nPredrawnId = -1;
    if (!m_hPrepareThread.joinable() || !m_pCurrent ||
        (mode != ePlayModeOrder && mode != ePlayModeLoopList && mode != ePlayModeRandom)) {
        return;
    }
    PrepareJob job;
    {
        std::lock_guard<std::mutex> lock(m_oStore.m_oStoreLock);
        auto& slides = m_oStore.m_mapSlides;
        if (slides.empty()) {
            return;
        }
        EntryIt it = slides.end();
        if (mode == ePlayModeRandom) {
            const size_t k = CSlideSwitchSet::RandomDraw(m_fnCalendarSeconds()) % slides.size();
            it = std::next(slides.begin(), static_cast<std::ptrdiff_t>(k));
            m_nPredrawnId = it->second.nId;
        } else {
            it = slides.upper_bound(m_pCurrent->nId);
            if (it == slides.end() && mode == ePlayModeLoopList) {
                it = slides.begin();
            }
        }
        if (it == slides.end() || it->second.nId == m_pCurrent->nId) {
            return;  // nothing after it, or only itself again
        }
        job = {it->second.nId, it->second.strFilePath, it->second.strThumbPath, m_oStore.Fitting()};
    }
    {
        std::lock_guard<std::mutex> lock(m_oPrepareLock);
        if (m_oPrepareJob.nId == job.nId && m_oPrepareJob.strPath == job.strPath &&
            SameFitting(m_oPrepareJob.oFitting, job.oFitting) &&
            (m_bPrepareQueued || m_bPrepareBusy || m_bPrepareDone)) {
            return;  // already asked for
        }
        m_oPrepareJob = std::move(job);
        m_pPrepared.reset();
        m_bPrepareDone = false;
        m_bPrepareQueued = true;
    }
    m_oPrepareCond.notify_all();
}

std::optional<std::unique_ptr<SlidePicture>> CSlidePlayer::TakePrepared(
    const SlideEntry& entry, const SlideFitting& fitting) {
    std::unique_lock<std::mutex> lock(m_oPrepareLock);
    if (m_oPrepareJob.nId != entry.nId || m_oPrepareJob.strPath != entry.strFilePath ||
        !SameFitting(m_oPrepareJob.oFitting, fitting)) {
        return std::nullopt;
    }
    if (m_bPrepareQueued) {
        // Not started yet: the caller decodes it now instead.
        m_bPrepareQueued = false;
        m_oPrepareJob = PrepareJob{};
        return std::nullopt;
    }
    // Already under way: waiting costs less than decoding it a second time.
    m_oPrepareCond.wait(lock, [this] { return !m_bPrepareBusy || m_bPrepareStop; });
    if (!m_bPrepareDone) {
        return std::nullopt;
    }
    m_bPrepareDone = false;
    m_oPrepareJob = PrepareJob{};
    return std::move(m_pPrepared);
}

void CSlidePlayer::Stop() {
    if (m_hThread.joinable()) {
        m_hStopEvent.Set();
        platform::StopThread(m_hThread, m_nThreadCount, kStopPollMs, kStopPolls, [] {});
    }
    StopPreparer();
    m_oStore.StopAdding();
    Release();
    m_pSwitchSet.reset();
    m_oStore.Clear();
}

void CSlidePlayer::Release() {
    m_pCurrent.reset();
    m_pNext.reset();
    m_pSwitch = nullptr;
    m_eShowState = SlideShow_Idle;
}

void CSlidePlayer::MakeRenderBuffer(int width, int height) {
    m_oRenderHeader = platform::BITMAPINFOHEADER{};
    m_oRenderHeader.biSize = sizeof(platform::BITMAPINFOHEADER);
    m_oRenderHeader.biWidth = width;
    m_oRenderHeader.biHeight = height;
    m_oRenderHeader.biPlanes = 1;
    m_oRenderHeader.biBitCount = static_cast<uint16_t>(m_nBitCount);
    const size_t bytes = static_cast<size_t>(platform::DibImageBytes(width, height, m_nBitCount));
    // Shrinking keeps a vector's capacity: one huge size would hold its
    // memory for good. A buffer far larger than needed is given back.
    if (m_vecRender.capacity() > 2 * bytes) {
        std::vector<unsigned char>().swap(m_vecRender);
    }
    m_vecRender.assign(bytes, 0);
}

void CSlidePlayer::PlaybackThread() {
    m_nThreadCount = 1;
    CSlideRhythm rhythm(kIntervalMs);
    bool playing = false;  // the play event was set at the previous pass
    for (;;) {
        // The result is the event's place in this list: 0 stop, 1 resize, 2 play. Other values
        // mean that none was set within the wait.
        const int woke =
            platform::WaitAny({&m_hStopEvent, &m_hResizeEvent, &m_hPlayEvent}, kWaitMs);
        if (woke == 0) {
            break;
        }
        if (woke == 1) {
            // Handled even while paused, because it does not depend on the play event. The redrawn
            // buffer reaches the output with the next tick's hand-over.
            ApplyResize();
            continue;
        }
        if (woke != 2) {
            playing = false;  // stopped or paused: the rhythm starts afresh on play
            continue;
        }
        const uint32_t now = platform::TickCount();
        if (!playing) {
            rhythm.Restart(now);
            playing = true;
        }
        if (!rhythm.TakeTick(now)) {
            // The play event stays set during the show, so the wait above returns at once; without
            // this sleep the loop would spin between ticks.
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitMs));
            continue;
        }
        RunTick(now);
    }
    // The pictures are released before the count drops to 0, because that 0 announces that the
    // thread has finished its work.
    Release();
    m_nThreadCount = 0;
}

// The hand-over follows each tick, even one that drew nothing, so the output gets the unchanged
// buffer again. By then the selection has given up the store's lock.
void CSlidePlayer::RunTick(uint32_t now) {
    Tick(now);
    HandOver();
}

void CSlidePlayer::HandOver() {
    if (m_pOut == nullptr) {
        return;
    }
    const int width = m_oRenderHeader.biWidth;
    const int height = m_oRenderHeader.biHeight;
    // For example, after a start at 640 × 480 and a resize to 1280 × 720, each frame is rendered
    // at 1280 × 720 and stretched back to 640 × 480 below.
    if (width == m_nOutWidth && height == m_nOutHeight) {
        m_pOut->OnSlideFrame(m_vecRender.data(), static_cast<int>(m_vecRender.size()));
        return;
    }
    // Rendered at another size than the output's: stretched into it, so the
    // output never holds rows of another width.
    m_vecOut.resize(static_cast<size_t>(platform::DibImageBytes(m_nOutWidth, m_nOutHeight, 24)));
    const gfx::FrameView src(m_vecRender.data(), width, height,
                             platform::DibRowBytes(width, m_nBitCount));
    const gfx::FrameView dst(m_vecOut.data(), m_nOutWidth, m_nOutHeight,
                             platform::DibRowBytes(m_nOutWidth, 24));
    if (m_oStretcher.Stretch(src, gfx::Rect{0, 0, width, height}, dst)) {
        m_pOut->OnSlideFrame(m_vecOut.data(), static_cast<int>(m_vecOut.size()));
    }
}

void CSlidePlayer::ApplyResize() {
    const int width = m_nWidth;
    const int height = m_nHeight;
    m_oStore.m_nWidth = width;
    m_oStore.m_nHeight = height;
    MakeRenderBuffer(width, height);
    if (m_pCurrent) {
        ResizeSlidePicture(*m_pCurrent, width, height);
    }
    if (m_pNext) {
        ResizeSlidePicture(*m_pNext, width, height);
    }
    // The new buffer starts black; the picture on screen is drawn into it
    // again at once instead of only when its next frame or picture is due
    // (a still would leave the frame black for up to its hold time).
    if (m_pCurrent && !m_pCurrent->vecFrames.empty()) {
        const int last = static_cast<int>(m_pCurrent->vecFrames.size()) - 1;
        DrawFrame(ShownFrame(*m_pCurrent, std::clamp(m_pCurrent->nCurFrame, 0, last)));
    }
}

// --- the state machine ------------------------------------------------------

void CSlidePlayer::Show(uint32_t now) {
    m_eShowState =
        DrawSlidePicture(*m_pCurrent, now) == 2 ? SlideShow_Holding : SlideShow_Animating;
    RequestPrepare();
}

void CSlidePlayer::CutFromInvalidCurrent(uint32_t now) {
    bool outgoingValid = false;
    // IsSlideValid may already have erased the entry, but the picture's id is enough to find its
    // successor. In loop-one mode the selection returns null and the show goes idle.
    std::unique_ptr<SlidePicture> next =
        SelectNextSlide(m_pCurrent.get(), m_nPlayMode, outgoingValid);
    m_pCurrent = std::move(next);
    m_pNext.reset();
    if (m_pCurrent) {
        Show(now);
    } else {
        m_eShowState = SlideShow_Idle;
    }
}

void CSlidePlayer::StartSwitch() {
    // Without a transition m_pSwitch is null, and TickSwitching then cuts to the next picture on
    // its first step.
    m_pSwitch = m_pSwitchSet ? m_pSwitchSet->ChooseSwitch(m_fnCalendarSeconds()) : nullptr;
    m_eShowState = SlideShow_Switching;
}

// Four outcomes follow from whether a next picture was found and whether the current one is still
// listed with its file. The selection checks the current one again under its own lock, since the
// host may have removed it after IsSlideValid let the lock go.
void CSlidePlayer::Advance(uint32_t now, bool holding) {
    bool outgoingValid = false;
    m_pNext = SelectNextSlide(m_pCurrent.get(), m_nPlayMode, outgoingValid);
    if (!m_pNext && outgoingValid) {
        if (holding) {
            Show(now);  // shown again: the question comes back after the hold time
        } else {
            // The state stays Animating, and -1 skips the delay check, so the next tick draws
            // frame 0.
            m_pCurrent->nCurFrame = -1;  // the animation plays again
        }
    } else if (!m_pNext) {
        m_pCurrent.reset();
        m_eShowState = SlideShow_Idle;
    } else if (outgoingValid) {
        StartSwitch();
    } else {
        // A transition needs a valid outgoing picture, so this is a plain cut.
        m_pCurrent = std::move(m_pNext);
        Show(now);
    }
}

void CSlidePlayer::TickSwitching(uint32_t now) {
    const bool currentValid = IsSlideValid(m_pCurrent.get());
    const bool nextValid = IsSlideValid(m_pNext.get());
    if (!currentValid && nextValid) {
        m_pCurrent = std::move(m_pNext);
        Show(now);
        return;
    }
    if (!currentValid) {
        bool outgoingValid = false;
        // The following picture is chosen from the next one's place.
        std::unique_ptr<SlidePicture> after =
            m_pNext ? SelectNextSlide(m_pNext.get(), m_nPlayMode, outgoingValid)
                    : SelectNextSlide(m_pCurrent.get(), m_nPlayMode, outgoingValid);
        m_pNext.reset();
        m_pCurrent = std::move(after);
        if (m_pCurrent) {
            Show(now);
        } else {
            m_eShowState = SlideShow_Idle;
        }
        return;
    }
    if (nextValid) {
        const gfx::Bitmap* outgoing =
            m_pCurrent->vecFrames.empty()
                ? nullptr
                : &ShownFrame(*m_pCurrent, static_cast<int>(m_pCurrent->vecFrames.size()) - 1);
        const gfx::Bitmap* incoming =
            m_pNext->vecFrames.empty() ? nullptr : &ShownFrame(*m_pNext, 0);
        const int r =
            m_pSwitch != nullptr
                ? m_pSwitch->DoSwitch(m_vecRender.data(), &m_oRenderHeader, outgoing, incoming)
                : 2;
        // The last step, or pictures no transition can mix: the next one
        // takes over in this tick.
        if (r == 1 || r == 2) {
            m_pCurrent = std::move(m_pNext);
            m_pSwitch = nullptr;
            Show(now);
        }
        return;
    }
    // The next picture vanished: choose again from the current one.
    m_pNext.reset();
    bool outgoingValid = false;
    m_pNext = SelectNextSlide(m_pCurrent.get(), m_nPlayMode, outgoingValid);
    if (!m_pNext && outgoingValid) {
        // Nothing to change to: the current picture replaces the half-blended
        // frame and stays.
        m_pCurrent->nCurFrame = -1;
        m_pSwitch = nullptr;
        Show(now);
    } else if (!m_pNext) {
        m_pCurrent.reset();
        m_pSwitch = nullptr;
        m_eShowState = SlideShow_Idle;
    } else if (outgoingValid) {
        StartSwitch();
    } else {
        m_pCurrent = std::move(m_pNext);
        m_pSwitch = nullptr;
        Show(now);
    }
}

void CSlidePlayer::Tick(uint32_t now) {
    const int mode = m_nPlayMode;
    switch (m_eShowState) {
        case SlideShow_Idle: {
            bool outgoingValid = false;
            // Tried again on each tick while idle, so a newly added picture is picked up without a
            // signal. Loop-one mode selects nothing here; a requested id can still start the show.
            m_pCurrent = SelectNextSlide(nullptr, mode, outgoingValid);
            if (m_pCurrent) {
                Show(now);
            }
            break;
        }
        case SlideShow_Animating:
            if (!IsSlideValid(m_pCurrent.get())) {
                CutFromInvalidCurrent(now);
            } else if (DrawSlidePicture(*m_pCurrent, now) == 2) {
                if (mode == ePlayModeLoopOne) {
                    m_pCurrent->nCurFrame = -1;  // starts again at the next tick
                } else {
                    Advance(now, false);
                }
            }
            break;
        case SlideShow_Holding:
            // The hold counts from dwTick, the time of drawing: a still drawn at 10000 stays at
            // tick 11950 (1950 ms) and may advance at 12000.
            if (!IsSlideValid(m_pCurrent.get())) {
                CutFromInvalidCurrent(now);
            } else if (platform::TicksSince(now, m_pCurrent->dwTick) < kHoldMs) {
                // its hold time is not over
            } else if (mode == ePlayModeLoopOne) {
                // dwTick is not renewed, so once the mode changes, a still already past its 2 s
                // advances at the next tick.
                m_pCurrent->nCurFrame = -1;  // the still simply stays
            } else {
                Advance(now, true);
            }
            break;
        case SlideShow_Switching:
            TickSwitching(now);
            break;
    }
    // Taking the id and clearing it in one step keeps a request written at the same moment from
    // being lost. Of several requests between two ticks the latest counts. Coming after the state
    // machine, it overrides what this tick has just drawn.
    const int requested = m_nRequestId.exchange(-1);
    if (requested != -1) {
        // A requested picture replaces the show at once, without a transition.
        m_pCurrent.reset();
        m_pNext.reset();
        m_pSwitch = nullptr;
        // This works in every play mode. If the id is gone, a following entry is shown, so the
        // picture may carry another id.
        m_pCurrent = SelectSlideById(requested);
        if (m_pCurrent) {
            Show(now);
        } else {
            m_eShowState = SlideShow_Idle;
        }
    }
}

int CSlidePlayer::DrawSlidePicture(SlidePicture& picture, uint32_t now) {
    const int n = static_cast<int>(picture.vecFrames.size());
    if (n == 0) {
        return 3;
    }
    int frame = 0;
    int result = 2;
    if (n > 1) {
        if (picture.nCurFrame < -1 || picture.nCurFrame >= n) {
            return 3;
        }
        if (picture.nCurFrame >= 0 &&
            platform::TicksSince(now, picture.dwTick) <
                static_cast<uint32_t>(std::max(0, picture.vecFrames[picture.nCurFrame].nDelay))) {
            return 0;
        }
        if (picture.nCurFrame == n - 1) {
            return 2;
        }
        frame = ++picture.nCurFrame;
        result = 1;
    }
    DrawFrame(ShownFrame(picture, frame));
    picture.dwTick = now;
    return result;
}

void CSlidePlayer::DrawFrame(const gfx::Bitmap& bitmap) {
    const gfx::FrameView view(m_vecRender.data(), m_oRenderHeader.biWidth, m_oRenderHeader.biHeight,
                              platform::DibRowBytes(m_oRenderHeader.biWidth, m_nBitCount));
    // Prepared frames normally match the buffer and are copied directly; one of another size is
    // scaled for this draw only.
    if (bitmap.Width() == view.Width() && bitmap.Height() == view.Height()) {
        gfx::DrawBitmap(view, bitmap, 0, 0);
    } else {
        gfx::DrawBitmap(view, gfx::ScaleBitmap(bitmap, view.Width(), view.Height()), 0, 0);
    }
}

// --- selection ---------------------------------------------------------------

bool CSlidePlayer::IsSlideValid(const SlidePicture* picture) {
    if (picture == nullptr) {
        return false;
    }
    // The mutex is not recursive, so this must not be called with the store's lock held. The
    // selection methods therefore test the file themselves.
    std::lock_guard<std::mutex> lock(m_oStore.m_oStoreLock);
    auto it = m_oStore.m_mapSlides.find(picture->nId);
    if (it == m_oStore.m_mapSlides.end()) {
        return false;
    }
    if (RiDiz::Dir::IsExistFile(picture->strFilePath)) {
        return true;
    }
    Drop(it);
    return false;
}

// Reports the entry, deletes its thumbnail and erases it; the picture file itself is left. The
// returned iterator is the following entry, as `it` is dead afterwards. OnSlideRemoved runs under
// the store's lock and must not try to take it.
CSlidePlayer::EntryIt CSlidePlayer::Drop(EntryIt it) {
    if (m_pOut != nullptr) {
        m_pOut->OnSlideRemoved(it->second.nId, it->second.strThumbPath);
    }
    if (!it->second.strThumbPath.empty()) {
        RiDiz::Dir::RemoveFile(it->second.strThumbPath);
    }
    return m_oStore.m_mapSlides.erase(it);
}

std::unique_ptr<SlidePicture> CSlidePlayer::Load(const SlideEntry& entry) {
    const SlideFitting fitting = m_oStore.Fitting();
    if (std::optional<std::unique_ptr<SlidePicture>> prepared = TakePrepared(entry, fitting)) {
        return std::move(*prepared);
    }
    return LoadSlidePicture(entry.strFilePath, entry.nId, entry.strThumbPath, fitting);
}

std::unique_ptr<SlidePicture> CSlidePlayer::LoadFrom(EntryIt it) {
    // An entry that cannot be decoded leaves the list for good, so it is not tried again at every
    // round.
    while (it != m_oStore.m_mapSlides.end()) {
        if (std::unique_ptr<SlidePicture> picture = Load(it->second)) {
            return picture;
        }
        it = Drop(it);
    }
    return nullptr;
}

std::unique_ptr<SlidePicture> CSlidePlayer::SelectNextSlide(const SlidePicture* after, int mode,
                                                            bool& outgoingValid) {
    // Set before the early returns, so callers find false there too, as in loop-one mode.
    outgoingValid = false;
    std::lock_guard<std::mutex> lock(m_oStore.m_oStoreLock);
    auto& slides = m_oStore.m_mapSlides;
    if (slides.empty()) {
        return nullptr;
    }
    if (mode == ePlayModeRandom) {
        return SelectRandom(after, outgoingValid);
    }
    if (mode != ePlayModeOrder && mode != ePlayModeLoopList) {
        return nullptr;
    }
    EntryIt start = slides.begin();
    if (after != nullptr) {
        auto own = slides.find(after->nId);
        if (own == slides.end()) {
            // The first larger id takes the place of the removed one: with 3, 7 and 9 listed and 5
            // gone, the search starts at 7.
            start = slides.upper_bound(after->nId);
        } else if (RiDiz::Dir::IsExistFile(own->second.strFilePath)) {
            start = std::next(own);
            outgoingValid = true;
        } else {
            start = Drop(own);
        }
    }
    std::unique_ptr<SlidePicture> picture = LoadFrom(start);
    // The first pass dropped every entry it tried, so this one meets none of them again. With a
    // single entry, the picture is loaded anew and the show changes from it to itself.
    if (!picture && mode == ePlayModeLoopList) {
        picture = LoadFrom(slides.begin());  // again from the first, its own entry included
    }
    return picture;
}

std::unique_ptr<SlidePicture> CSlidePlayer::SelectRandom(const SlidePicture* after,
                                                         bool& outgoingValid) {
    auto& slides = m_oStore.m_mapSlides;
    if (after != nullptr) {
        auto own = slides.find(after->nId);
        outgoingValid = own != slides.end() && RiDiz::Dir::IsExistFile(own->second.strFilePath);
    }
    while (!slides.empty()) {
        // The draw made when the current picture was shown, while listed.
        EntryIt it = m_nPredrawnId != -1 ? slides.find(m_nPredrawnId) : slides.end();
        m_nPredrawnId = -1;
        if (it == slides.end()) {
            const size_t k = CSlideSwitchSet::RandomDraw(m_fnCalendarSeconds()) % slides.size();
            it = std::next(slides.begin(), static_cast<std::ptrdiff_t>(k));
        }
        if (!RiDiz::Dir::IsExistFile(it->second.strFilePath)) {
            Drop(it);
            continue;
        }
        if (std::unique_ptr<SlidePicture> picture = Load(it->second)) {
            return picture;
        }
        Drop(it);
    }
    return nullptr;
}

std::unique_ptr<SlidePicture> CSlidePlayer::SelectSlideById(int id) {
    std::lock_guard<std::mutex> lock(m_oStore.m_oStoreLock);
    auto& slides = m_oStore.m_mapSlides;
    if (slides.empty()) {
        return nullptr;
    }
    EntryIt start = slides.find(id);
    if (start == slides.end()) {
        start = slides.upper_bound(id);
    } else if (!RiDiz::Dir::IsExistFile(start->second.strFilePath)) {
        start = Drop(start);
    }
    std::unique_ptr<SlidePicture> picture = LoadFrom(start);
    // Wraps around whatever the play mode: asking for 9 when only 3 and 5 are listed tries 3
    // first.
    if (!picture) {
        picture = LoadFrom(slides.begin());
    }
    return picture;
}
