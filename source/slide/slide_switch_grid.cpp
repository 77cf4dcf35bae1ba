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
    // The incoming run of a cell, as offsets [first, last] inside it; every
    // row inside a cell's band has the same columns, chosen once per step.
    const int first = std::max(ox, 0);
    const int last = std::min(ox + a, cw - 1);
    m_vChoose.resize(static_cast<size_t>(step.width));
    for (int j = 0; j < step.width; ++j) {
        const int inCell = j % cw;
        m_vChoose[static_cast<size_t>(j)] = inCell >= first && inCell <= last ? ~0u : 0u;
    }
    for (int i = 0; i < step.height; ++i) {
        const int inCell = i % ch;
        if (inCell < oy || inCell > oy + b || first > last) {
            CopyRow(step, i, false);
        } else {
            CopyChosen(step.Row(i), step.IncomingRow(i), step.OutgoingRow(i), m_vChoose.data(), 0,
                       step.width);
        }
    }
    return step.Result();
}
