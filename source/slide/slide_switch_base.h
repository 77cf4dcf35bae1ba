// CSlideSwitchBase: one animated change from the outgoing to the incoming
// picture, rendered step by step into a bottom-up BGR24 frame.
//
// Every transition decides, pixel by pixel, which of the two pictures shows
// (the gradient mixes them); the decisions are made per row as runs of
// columns, so a step copies every pixel once without a per-pixel test. Only
// the slide engine's playback thread uses a transition; it takes no locks.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"
#include "gfx/simd/slide_rows.h"
#include "platform/bitmap_info.h"

namespace slideswitch {
// The copies a run is made of, on their own for the tests: the portable loop
// and the 16-pixel vector loop (gfx/simd/), which returns where it stopped
// (the rest is the portable loop's). The vector loop runs where the
// processor has it.
void CopyRunPortable(unsigned char* dst, const gfx::Argb* src, int from, int to);
using gfx::simd::CopyRunSsse3;
// The same for a row whose every column has its own source: `choose` holds
// all ones where the incoming picture shows and 0 where the outgoing one
// does, worked out once per step for every row alike.
void CopyChosenPortable(unsigned char* dst, const gfx::Argb* incoming, const gfx::Argb* outgoing,
                        const uint32_t* choose, int from, int to);
using gfx::simd::CopyChosenSsse3;
}  // namespace slideswitch

class CSlideSwitchBase {
  public:
    CSlideSwitchBase() = default;
    virtual ~CSlideSwitchBase() = default;
    CSlideSwitchBase(const CSlideSwitchBase&) = delete;
    CSlideSwitchBase& operator=(const CSlideSwitchBase&) = delete;

    // Renders step m_nCurStep into `out` (the rows `header` describes) from
    // `outgoing` and `incoming`, both of the header's size, and advances the
    // step. 1 after the last step, 0 before it; 2 when a bitmap is missing or
    // not of the header's size (nothing rendered, the step kept).
    virtual int DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                         const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) = 0;
    virtual int GetSwitchType() = 0;

    int m_nTotalStep = 30;  // steps of one transition: 1.5 s at one step per 50 ms tick
    int m_nCurStep = 1;     // the step the next DoSwitch renders

  protected:
    // What one step works on: its t, the frame's size and rows.
    struct Step {
        float t = 0.0f;  // m_nCurStep / m_nTotalStep in single precision
        int width = 0;
        int height = 0;
        int stride = 0;  // output row bytes
        unsigned char* out = nullptr;
        const gfx::Bitmap* outgoing = nullptr;
        const gfx::Bitmap* incoming = nullptr;

        // Output row i (0 is the bottom row in memory).
        unsigned char* Row(int i) const { return out + static_cast<size_t>(i) * stride; }
        // The source rows of output row i: the bitmaps are top-down.
        const gfx::Argb* OutgoingRow(int i) const { return outgoing->Row(height - 1 - i); }
        const gfx::Argb* IncomingRow(int i) const { return incoming->Row(height - 1 - i); }
        // trunc(n · t), the product formed in double from the single-precision t.
        int Scaled(int n) const { return static_cast<int>(static_cast<double>(n) * t); }
        // The result of the step: 1 when t reached exactly 1.
        int Result() const { return t == 1.0f ? 1 : 0; }
    };

    // Checks the bitmaps, fixes t and advances m_nCurStep; false (nothing
    // changed) when a bitmap is missing or of another size. `rowBits` is the
    // bit count the output rows are measured with.
    bool BeginStep(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                   const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming, int rowBits,
                   Step& step);
    bool BeginStep(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                   const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming, Step& step) {
        return BeginStep(out, header, outgoing, incoming,
                         header != nullptr ? header->biBitCount : 0, step);
    }

    // Writes the blue, green and red bytes of src[from … to) to the BGR24
    // pixels from … to of `dst` (alpha ignored). An empty run writes nothing.
    static void CopyRun(unsigned char* dst, const gfx::Argb* src, int from, int to);
    // Pixels from … to, each from the source `choose` names for its column.
    static void CopyChosen(unsigned char* dst, const gfx::Argb* incoming, const gfx::Argb* outgoing,
                           const uint32_t* choose, int from, int to);
    // A whole output row from one source.
    static void CopyRow(const Step& step, int i, bool incoming) {
        CopyRun(step.Row(i), incoming ? step.IncomingRow(i) : step.OutgoingRow(i), 0, step.width);
    }
};
