// The kernel object: owns every subsystem, the frame chain and the service
// thread.
//
// Threads: the host's thread calls Init/UnInit (through the module exports)
// and the IDataKernal operations; the service thread, started by Init and
// stopped by UnInit, runs the periodic progress checks; the video manager's
// frame thread enters through IVideoMgrCallBack. The kernel itself takes no
// lock: the chain guards its own state, and the checks lock for themselves.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "effect/video_effect_border.h"
#include "effect/video_effect_face_thin.h"
#include "effect/video_effect_logo.h"
#include "effect/video_effect_pendant.h"
#include "effect/video_effect_text.h"
#include "kernel/deal_chain.h"
#include "kernel/i_data_kernal.h"
#include "platform/event.h"
#include "record/record_list.h"
#include "record/stream_out.h"
#include "source/video_mgr.h"
#include "vcam/v_camera.h"

class CDeDOvuzud : public IDataKernal, public IVideoMgrCallBack {
  public:
    CDeDOvuzud();
    ~CDeDOvuzud() override;
    CDeDOvuzud(const CDeDOvuzud&) = delete;
    CDeDOvuzud& operator=(const CDeDOvuzud&) = delete;

    // IDataKernal
    bool AddVideoDeal(IVideoDeal* stage) override;
    void RemoveVideoDeal(IVideoDeal* stage) override;
    void ClearVideoDeal() override;

    // IVideoMgrCallBack
    void OnVideoFrame(unsigned char* frame, int length, int sourceType) override;
    void OnFrameSizeChange(const BITMAPINFO* info) override;

    bool Init();
    void UnInit();

    // Fault switch for tests: the member of this name ("m_oVideoMgr", ...)
    // reports a failed Init without being started.
    void FailInitOf(const std::string& member) { m_strFailInit = member; }

    bool IsServiceThreadRunning() const { return m_hThread.joinable(); }
    // Rounds of progress checks the service thread has made, for tests.
    uint64_t ServiceRounds() const { return m_nServiceRounds.load(); }
    const CDealChain& DealChain() const { return m_oDealChain; }

  private:
    void ServiceThread();
    bool InitMember(const char* member, bool (*init)(CDeDOvuzud&));

    std::atomic<bool> m_bStop{false};  // set by UnInit, cleared by Init; read by the service thread
    std::thread m_hThread;             // the service thread; owned by the host's thread
    std::atomic<int> m_nThreadCount{0};
    std::atomic<uint64_t> m_nServiceRounds{0};  // written by the service thread
    CVideoMgr m_oVideoMgr;
    // Wakes the service thread out of its 100 ms pause when UnInit sets it;
    // Init clears it again.
    platform::Event m_hStopEvent{platform::Event::Reset::kManual};
    CDealChain m_oDealChain;
    CVideoEffectText m_oVideoEffectText;
    CVCamera m_oVCamera;
    CVideoEffectPendant m_oVEPendant;
    CVideoEffectLogo m_oVideoEffectLogo;
    CVideoEffectFaceThin m_oVideoEffectFaceThin;
    CVideoEffectBorder m_oVideoEffectBorder;
    CRecordList m_oRecordList;
    CStreamOut m_oStream;       // after the record list: it shares the list's sound
    std::string m_strFailInit;  // host's thread only
};
