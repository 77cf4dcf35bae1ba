#include "source/slide/slide_switch_bottom.h"

// Incoming where i < trunc(H·t), i counted from the bottom row.
int CSlideSwitchBottom::DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                                 const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) {
    Step step;
    if (!BeginStep(out, header, outgoing, incoming, step)) {
        return 2;
    }
    const int border = step.Scaled(step.height);
    for (int i = 0; i < step.height; ++i) {
        CopyRow(step, i, i < border);
    }
    return step.Result();
}
