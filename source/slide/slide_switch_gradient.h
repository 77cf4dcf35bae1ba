// CSlideSwitchGradient: the incoming picture fades in over the outgoing one.
// Each byte is trunc(t × incoming + (1 - t) × outgoing) in double precision.
#pragma once

#include "source/slide/slide_switch_base.h"

class CSlideSwitchGradient : public CSlideSwitchBase {
  public:
    int DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                 const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) override;
    int GetSwitchType() override { return 4; }

    // False: the portable loop only, where the vector one would run (the
    // tests compare the two; the bytes are the same).
    bool m_bVector = true;
};
