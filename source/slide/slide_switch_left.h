// CSlideSwitchLeft: the incoming picture enters at the right edge and grows leftward.
#pragma once

#include "source/slide/slide_switch_base.h"

class CSlideSwitchLeft : public CSlideSwitchBase {
  public:
    int DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                 const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) override;
    int GetSwitchType() override { return 0; }
};
