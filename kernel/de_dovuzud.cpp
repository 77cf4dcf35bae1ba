// Starts and stops the service thread; which threads meet in the kernel and
// what guards what is told at the top of de_dovuzud.h.
#include "kernel/de_dovuzud.h"

#include "gfx/text.h"
#include "host/data_manager.h"
#include "host/log.h"
#include "platform/thread.h"
#include "source/media/wave_out.h"
#include "vcam/v_sound_packet.h"

namespace {

const char kLogFile[] = "DeDOvuzud.txt";
const char kModule[] = "CDeDOvuzud";
constexpr uint32_t kServicePeriodMs = 100;  // progress checks run ten times a second
constexpr int kStopPollMs = 100;            // the service thread gets 20 × 100 ms to end
constexpr int kStopPolls = 20;

// The sound channel the player's tap writes into: process-wide like the
// module's kernel pointer (there is one kernel a process), set by Init and
// cleared by UnInit before the channel closes.
std::atomic<CVSoundShareMem*> g_pSoundChannel{nullptr};

bool PlayerSoundTap(const int16_t* samples, unsigned frames, unsigned channels, unsigned rate,
                    int64_t endNs) {
    CVSoundShareMem* channel = g_pSoundChannel.load(std::memory_order_acquire);
    if (channel == nullptr) {
        return false;
    }
    const uint32_t flags =
        channel->Write(kVSoundStreamPlayer, samples, frames, channels, rate, endNs);
    return (flags & kVSoundFlagMuteSpeakers) != 0;
}

// The sound input as captured. It arrives a capture buffer at a time, the
// last sample just taken; a reader playing it live would run past it before
// the next buffer comes, so it is heard a buffer and a margin later.
void InputSoundTap(const int16_t* samples, unsigned frames, unsigned channels, unsigned rate) {
    constexpr int64_t kMarginNs = 30000000;
    if (CVSoundShareMem* channel = g_pSoundChannel.load(std::memory_order_acquire)) {
        const int64_t buffer = rate > 0 ? int64_t(frames) * 1000000000 / rate : 0;
        channel->Write(kVSoundStreamInput, samples, frames, channels, rate,
                       CVSoundShareMem::NowNs() + buffer + kMarginNs);
    }
}

}  // namespace

CDeDOvuzud::CDeDOvuzud() = default;

CDeDOvuzud::~CDeDOvuzud() {
    // UnInit joins the thread; this only guards against a kernel destroyed
    // without it.
    if (m_hThread.joinable()) {
        m_bStop = true;
        m_hStopEvent.Set();
        m_hThread.join();
    }
}

bool CDeDOvuzud::AddVideoDeal(IVideoDeal* stage) {
    return m_oDealChain.Add(stage);
}

void CDeDOvuzud::RemoveVideoDeal(IVideoDeal* stage) {
    m_oDealChain.Remove(stage);
}

void CDeDOvuzud::ClearVideoDeal() {
    m_oDealChain.Clear();
}

void CDeDOvuzud::OnVideoFrame(unsigned char* frame, int /*length*/, int sourceType) {
    m_oDealChain.DealFrame(frame, sourceType);
}

void CDeDOvuzud::OnFrameSizeChange(const BITMAPINFO* info) {
    m_oDealChain.NotifyFrameSize(info);
}

bool CDeDOvuzud::InitMember(const char* member, bool (*init)(CDeDOvuzud&)) {
    if (m_strFailInit != member && init(*this)) {
        return true;
    }
    Zt_Log(kLogFile, 3, kModule, "%s.Init return false", member);
    return false;
}

bool CDeDOvuzud::Init() {
    AfxGetDataManager()->AddData("modKernal", this);
    // The font configuration loads while the video manager starts, not
    // after it: the text stage needs it next, and the first frame waits for
    // the text stage. Joined before the text stage's Init, or on the way out.
    std::thread fonts(gfx::PrepareFonts);
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) {
                thread.join();
            }
        }
    } joinFonts{fonts};
    // Its first frame waits for the whole chain (TakeSlotNow at the end).
    m_oVideoMgr.HoldFirstSlot();
    if (!InitMember("m_oVideoMgr", [](CDeDOvuzud& k) { return k.m_oVideoMgr.Init(&k); })) {
        return false;
    }
    fonts.join();
    if (!InitMember("m_oVideoEffectText",
                    [](CDeDOvuzud& k) { return k.m_oVideoEffectText.Init(); })) {
        return false;
    }
    m_oVCamera.Init();
    g_pSoundChannel.store(&m_oVCamera.SoundMem(), std::memory_order_release);
    LibWaveOut::SetTap(&PlayerSoundTap);
    CAudioProcess::SetInputTap(&InputSoundTap);
    if (!InitMember("m_oVEPendant", [](CDeDOvuzud& k) { return k.m_oVEPendant.Init(); })) {
        return false;
    }
    if (!InitMember("m_oVideoEffectFaceThin",
                    [](CDeDOvuzud& k) { return k.m_oVideoEffectFaceThin.Init(); })) {
        return false;
    }
    if (!InitMember("m_oVideoEffectBorder",
                    [](CDeDOvuzud& k) { return k.m_oVideoEffectBorder.Init(); })) {
        return false;
    }
    if (!InitMember("m_oRecordList", [](CDeDOvuzud& k) { return k.m_oRecordList.InitLists(); })) {
        return false;
    }
    m_oStream.Init(&m_oRecordList);
    // A start after a shut-down: the stop of the last run is over.
    m_bStop = false;
    m_hStopEvent.ResetEvent();
    m_hThread = std::thread(&CDeDOvuzud::ServiceThread, this);
    // Its result is not examined: without a logo picture frames pass as they are.
    m_oVideoEffectLogo.Init();
    // Every stage is in place: the next frame leaves now, not up to a slot later.
    m_oVideoMgr.TakeSlotNow();
    // The sound input is in no frame: SDL's audio starts while the first
    // frame is on its way, and is up before Init returns.
    m_oRecordList.InitSound();
    return true;
}

void CDeDOvuzud::UnInit() {
    m_bStop = true;
    m_hStopEvent.Set();
    m_oVideoEffectBorder.UnInit();
    m_oVideoEffectFaceThin.UnInit();
    m_oVEPendant.UnInit();
    m_oVideoEffectText.UnInit();
    platform::StopThread(m_hThread, m_nThreadCount, kStopPollMs, kStopPolls, [] {
        Zt_Log(kLogFile, 1, kModule, "UnInit::检测线程2秒内没有停止，调用TerminateThread关闭线程");
    });
    m_oStream.UnInit();
    m_oRecordList.UnInit();
    m_oVideoMgr.UnInit();
    LibWaveOut::SetTap(nullptr);
    CAudioProcess::SetInputTap(nullptr);
    g_pSoundChannel.store(nullptr, std::memory_order_release);
    m_oVCamera.UnInit();
    ClearVideoDeal();
    AfxGetDataManager()->RemoveData("modKernal");
}

void CDeDOvuzud::ServiceThread() {
    ++m_nThreadCount;
    while (!m_bStop) {
        m_oRecordList.CheckRecordProgress();
        m_oRecordList.KeepSoundInput((m_oVCamera.SoundMem().Flags() & kVSoundFlagWantInput) != 0);
        m_oVideoMgr.m_oMediaFileList.CheckPlayProgress();
        ++m_nServiceRounds;
        // A file that has played out wakes the thread at once, so its end is
        // told and the next file opened without waiting out the period.
        platform::WaitAny({&m_hStopEvent, &m_oVideoMgr.m_oMediaFileList.PlayedOutEvent()},
                          kServicePeriodMs);
    }
    --m_nThreadCount;
}
