// CSlideSwitchGradient: the incoming picture fades in over the outgoing one.
// Each byte is trunc(t × incoming + (1 - t) × outgoing) in double precision.
#pragma once

#include "source/slide/slide_switch_base.h"

class CSlideSwitchGradient : public CSlideSwitchBase {
  public:
    int DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                 const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) override;
    int GetSwitchType() override { return 4; }
};
