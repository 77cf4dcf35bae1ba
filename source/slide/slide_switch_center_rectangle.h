// CSlideSwitchCenterRectangle: the incoming picture shows in a rectangle growing out of the centre.
#pragma once

#include "source/slide/slide_switch_base.h"

class CSlideSwitchCenterRectangle : public CSlideSwitchBase {
  public:
    int DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                 const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) override;
    int GetSwitchType() override { return 5; }
};
