#include "source/slide/slide_switch_grid.h"

#include <algorithm>

// A cell is W / m_nCols wide and H / m_nRows tall, at least one pixel, so a
// frame smaller than the grid still renders. Inside a cell the incoming
// picture shows where ox <= (j mod cw) <= ox + a and oy <= (i mod ch) <= oy + b
// (inclusive), with a = trunc(cw·t), b = trunc(ch·t), ox = (cw - a) / 2,
// oy = (ch - b) / 2: columns are measured in the cell's width, rows in its
// height.
int CSlideSwitchGrid::DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                               const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) {
    Step step;
    if (!BeginStep(out, header, outgoing, incoming, step)) {
        return 2;
    }
    const int cw = std::max(1, m_nCols > 0 ? step.width / m_nCols : step.width);
    const int ch = std::max(1, m_nRows > 0 ? step.height / m_nRows : step.height);
    const int a = step.Scaled(cw);
    const int b = step.Scaled(ch);
    const int ox = (cw - a) / 2;
    const int oy = (ch - b) / 2;
    // The incoming run of a cell, as offsets [first, last] inside it.
    const int first = std::max(ox, 0);
    const int last = std::min(ox + a, cw - 1);
    for (int i = 0; i < step.height; ++i) {
        const int inCell = i % ch;
        if (inCell < oy || inCell > oy + b || first > last) {
            CopyRow(step, i, false);
            continue;
        }
        unsigned char* row = step.Row(i);
        const gfx::Argb* outgoingRow = step.OutgoingRow(i);
        const gfx::Argb* incomingRow = step.IncomingRow(i);
        int done = 0;
        for (int cell = 0; cell < step.width; cell += cw) {
            const int from = std::min(cell + first, step.width);
            const int to = std::min(cell + last + 1, step.width);
            CopyRun(row, outgoingRow, done, from);
            CopyRun(row, incomingRow, from, to);
            done = to;
        }
        CopyRun(row, outgoingRow, done, step.width);
    }
    return step.Result();
}
