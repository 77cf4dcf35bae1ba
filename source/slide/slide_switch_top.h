// CSlideSwitchTop: the incoming picture enters at the top edge and grows downward.
#pragma once

#include "source/slide/slide_switch_base.h"

class CSlideSwitchTop : public CSlideSwitchBase {
  public:
    int DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                 const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) override;
    int GetSwitchType() override { return 3; }
};
