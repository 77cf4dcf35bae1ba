// CSlideSwitchGrid: the frame is cut into m_nCols × m_nRows cells; in the
// centre of every cell a rectangle of the incoming picture grows until it
// fills the cell.
#pragma once

#include <cstdint>
#include <vector>

#include "source/slide/slide_switch_base.h"

class CSlideSwitchGrid : public CSlideSwitchBase {
  public:
    int DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                 const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) override;
    int GetSwitchType() override { return 6; }

    int m_nCols = 40;  // cells across: 16-pixel squares at 640 × 480
    int m_nRows = 30;  // cells down

  private:
    std::vector<uint32_t> m_vChoose;  // per column of a banded row: ~0 incoming, 0 outgoing
};
