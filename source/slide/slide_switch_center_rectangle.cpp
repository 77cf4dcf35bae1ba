#include "source/slide/slide_switch_center_rectangle.h"

#include <algorithm>

// Incoming where x0 < j < x0 + rw and y0 < i < y0 + rh (all strict), with
// rw = trunc(W·t), rh = trunc(H·t), x0 = (W - rw) / 2, y0 = (H - rh) / 2.
int CSlideSwitchCenterRectangle::DoSwitch(unsigned char* out,
                                          const platform::BITMAPINFOHEADER* header,
                                          const gfx::Bitmap* outgoing,
                                          const gfx::Bitmap* incoming) {
    Step step;
    if (!BeginStep(out, header, outgoing, incoming, step)) {
        return 2;
    }
    const int rw = step.Scaled(step.width);
    const int rh = step.Scaled(step.height);
    const int x0 = (step.width - rw) / 2;
    const int y0 = (step.height - rh) / 2;
    const int from = std::clamp(x0 + 1, 0, step.width);
    const int to = std::clamp(x0 + rw, from, step.width);
    for (int i = 0; i < step.height; ++i) {
        if (i > y0 && i < y0 + rh) {
            unsigned char* row = step.Row(i);
            CopyRun(row, step.OutgoingRow(i), 0, from);
            CopyRun(row, step.IncomingRow(i), from, to);
            CopyRun(row, step.OutgoingRow(i), to, step.width);
        } else {
            CopyRow(step, i, false);
        }
    }
    return step.Result();
}
