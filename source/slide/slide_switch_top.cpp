#include "source/slide/slide_switch_top.h"

// Incoming where i > H - trunc(H·t), i counted from the bottom row.
int CSlideSwitchTop::DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                              const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) {
    Step step;
    if (!BeginStep(out, header, outgoing, incoming, step)) {
        return 2;
    }
    const int border = step.height - step.Scaled(step.height);
    for (int i = 0; i < step.height; ++i) {
        CopyRow(step, i, i > border);
    }
    return step.Result();
}
