/*
 * Draws one step of a wipe by splitting each row at one column, outgoing picture before it and
 * incoming from it on.
 */
#include "source/slide/slide_switch_left.h"

#include <algorithm>

// Incoming where j > W - trunc(W·t): the columns after the border.
int CSlideSwitchLeft::DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                               const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) {
    Step step;
    if (!BeginStep(out, header, outgoing, incoming, step)) {
        return 2;
    }
    // With Scaled 0 this is width + 1, clamped to width for an empty incoming run.
    const int first = std::clamp(step.width - step.Scaled(step.width) + 1, 0, step.width);
    for (int i = 0; i < step.height; ++i) {
        CopyRun(step.Row(i), step.OutgoingRow(i), 0, first);
        CopyRun(step.Row(i), step.IncomingRow(i), first, step.width);
    }
    return step.Result();
}
