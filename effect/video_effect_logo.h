// The logo: a fixed picture in the lower left corner of every frame, 5
// pixels from the left and bottom edges. A stage of type 2 from the end of
// the kernel's Init on; it has no host interface and no settings.
//
// Threads: after Init only the video manager's frame thread calls it, inside
// the chain's lock, so it needs no lock of its own.
#pragma once

#include <memory>

#include "gfx/bitmap.h"
#include "kernel/i_video_deal.h"

class CVideoEffectLogo : public IVideoDeal {
  public:
    CVideoEffectLogo();
    ~CVideoEffectLogo();
    CVideoEffectLogo(const CVideoEffectLogo&) = delete;
    CVideoEffectLogo& operator=(const CVideoEffectLogo&) = delete;

    // Joins the chain; false when "Logo.png" cannot be loaded (the stage then
    // stays out and frames pass without a logo) or no kernel is registered.
    bool Init();

    // IVideoDeal
    // Loads the logo on first use and places it for the new frame size.
    bool OnNotifyFrameSize(const BITMAPINFO* info) override;
    void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) override;
    int GetDealType() override { return VideoDeal_Logo; }

    void DrawLogo(unsigned char* frame, const BITMAPINFO* info);

  private:
    struct RectF {
        float x = 0;
        float y = 0;
        float width = 0;
        float height = 0;
    };

    std::unique_ptr<gfx::Bitmap> m_pImageLogo;  // null until a load succeeds
    RectF m_rcLogo;                             // top-down frame coordinates
};
