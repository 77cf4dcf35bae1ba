// The virtual camera stage (type 5): publishes every finished frame in the
// shared-memory frame channel for the virtual camera device.
//
// Threads: Init and UnInit run on the kernel's thread; OnNotifyFrameSize and
// DealFrame on the video manager's frame thread, or during AddVideoDeal on the
// kernel's thread, always with the chain's lock held. That lock guards the
// frame copy: UnInit frees it only after RemoveVideoDeal has returned, and
// no frame reaches the stage after that. The packet buffer is the frame
// thread's alone.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel/i_video_deal.h"
#include "vcam/v_cam_share_mem.h"

class CVCamera : public IVideoDeal {
  public:
    CVCamera();
    ~CVCamera();
    CVCamera(const CVCamera&) = delete;
    CVCamera& operator=(const CVCamera&) = delete;

    // Joins the chain, then opens the channel under the names of
    // v_cam_frame_packet.h (with QMHOST_VCAM_NAME_PREFIX before them).
    void Init();
    // Leaves the chain, then closes the channel and frees the frame copy.
    void UnInit();

    bool OnNotifyFrameSize(const BITMAPINFO* info) override;
    void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) override;
    int GetDealType() override { return VideoDeal_Output; }

    const CVCamShareMem& ShareMem() const { return m_oShareMem; }

  private:
    CVCamShareMem m_oShareMem;
    std::unique_ptr<uint8_t[]> m_pPacket;  // one VCamFramePacket, the frame thread's
    std::unique_ptr<uint8_t[]> m_pFrame;   // guarded by the chain's lock
    int m_nFrameLen = 0;                   // guarded by the chain's lock
};
