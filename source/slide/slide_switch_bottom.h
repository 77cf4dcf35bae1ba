// CSlideSwitchBottom: the incoming picture enters at the bottom edge and grows upward.
#pragma once

#include "source/slide/slide_switch_base.h"

class CSlideSwitchBottom : public CSlideSwitchBase {
  public:
    int DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                 const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) override;
    int GetSwitchType() override { return 2; }
};
