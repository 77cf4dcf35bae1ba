// The virtual camera stage (type 5): publishes every finished frame in the
// shared-memory frame channel for the virtual camera device.
//
// Threads: Init and UnInit run on the kernel's thread; OnNotifyFrameSize and
// DealFrame on the video manager's frame thread, or during AddVideoDeal on the
// kernel's thread, always with the chain's lock held. That lock guards the
// frame size: UnInit clears it only after RemoveVideoDeal has returned, and
// no frame reaches the stage after that.
//
// A frame goes into the region with one copy, straight from the chain's
// buffer: the region's pixel layout is the frame's own, so no copy of the
// frame or of the packet is kept here.
#pragma once

#include "kernel/i_video_deal.h"
#include "vcam/v_cam_share_mem.h"
#include "vcam/v_sound_share_mem.h"

class CVCamera : public IVideoDeal {
  public:
    CVCamera();
    ~CVCamera();
    CVCamera(const CVCamera&) = delete;
    CVCamera& operator=(const CVCamera&) = delete;

    // Joins the chain, then opens the channel under the names of
    // v_cam_frame_packet.h (with QMHOST_VCAM_NAME_PREFIX before them), and
    // the sound channel beside it (v_sound_packet.h).
    void Init();
    // Leaves the chain, then closes the channels.
    void UnInit();

    bool OnNotifyFrameSize(const BITMAPINFO* info) override;
    void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) override;
    int GetDealType() override { return VideoDeal_Output; }

    const CVCamShareMem& ShareMem() const { return m_oShareMem; }
    // The sound channel's writer: the player's and the sound input's taps
    // write into it from their own threads (its own rules hold).
    CVSoundShareMem& SoundMem() { return m_oSoundMem; }

  private:
    CVCamShareMem m_oShareMem;
    std::string m_strLastFault;  // the channel's last fault logged; frame thread only
    CVSoundShareMem m_oSoundMem;
    // Pixel bytes of the announced frame size (0: none, or more than a
    // packet carries); guarded by the chain's lock.
    int m_nFrameLen = 0;
};
