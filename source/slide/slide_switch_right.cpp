/*
 * Draws one step of a wipe by splitting each row at one column, incoming picture first, then
 * outgoing.
 */
#include "source/slide/slide_switch_right.h"

#include <algorithm>

// Incoming where j < trunc(W·t).
int CSlideSwitchRight::DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                                const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) {
    Step step;
    if (!BeginStep(out, header, outgoing, incoming, step)) {
        return 2;
    }
    // At width 640 and Scaled 160, columns 0 to 159 are incoming, 160 to 639 outgoing.
    const int end = std::clamp(step.Scaled(step.width), 0, step.width);
    for (int i = 0; i < step.height; ++i) {
        CopyRun(step.Row(i), step.IncomingRow(i), 0, end);
        CopyRun(step.Row(i), step.OutgoingRow(i), end, step.width);
    }
    return step.Result();
}
