// CVideoEffectFaceThin: the vertical stretch that makes faces look thinner,
// stage 1 of the frame chain while switched on.
//
// Threads: the host's thread calls Init, UnInit and the interface; DealFrame
// runs on the frame thread under the chain's lock. The ratio is the only
// state the two share, an atomic read once per frame; the stretcher belongs
// to the frame thread.
#pragma once

#include <atomic>

#include "gfx/draw.h"
#include "kernel/i_data_video_effect_face_thin.h"
#include "kernel/i_video_deal.h"

class CVideoEffectFaceThin : public IVideoDeal, public IDataVEFaceThin {
  public:
    CVideoEffectFaceThin() = default;
    ~CVideoEffectFaceThin() override = default;
    CVideoEffectFaceThin(const CVideoEffectFaceThin&) = delete;
    CVideoEffectFaceThin& operator=(const CVideoEffectFaceThin&) = delete;

    // IVideoDeal
    void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) override;
    int GetDealType() override { return VideoDeal_FaceThin; }

    // IDataVEFaceThin
    bool SetEnable(bool enable) override;
    bool GetEnable() override;
    void SetStretchRatio(int ratio) override;
    int GetStretchRatio() override { return m_nStretchRatio; }

    bool Init();
    void UnInit();

  private:
    // Written by the host's thread, read once per frame.
    std::atomic<int> m_nStretchRatio{0};
    gfx::FrameStretcher m_oStretcher;  // frame thread only
};
