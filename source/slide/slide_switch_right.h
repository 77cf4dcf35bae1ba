// CSlideSwitchRight: the incoming picture enters at the left edge and grows rightward.
#pragma once

#include "source/slide/slide_switch_base.h"

class CSlideSwitchRight : public CSlideSwitchBase {
  public:
    int DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                 const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) override;
    int GetSwitchType() override { return 1; }
};
