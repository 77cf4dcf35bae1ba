// Drawing onto frames. Every operation clips at the frame's edges: a
// rectangle partly or wholly outside is legal and draws what lies inside.
// Nothing here allocates per call except ScaleBitmap, whose result callers
// keep and draw every frame. The functions keep no state and may run on any
// thread; a FrameStretcher belongs to one thread at a time.
#pragma once

#include "gfx/bitmap.h"

namespace gfx {

// Fills `rect` with `argb`, blended source-over by its alpha (255 replaces,
// 0 leaves the frame as it is).
void FillRect(const FrameView& frame, const Rect& rect, Argb argb);

// Draws `bitmap` at its own size with its top-left corner at (x, y),
// blending each pixel source-over by its alpha.
void DrawBitmap(const FrameView& frame, const Bitmap& bitmap, int x, int y);

// Draws one row of `count` pixels with its left end at (x, y), blended as
// DrawBitmap blends, for callers that keep pictures as runs of rows.
void DrawPixels(const FrameView& frame, const Argb* pixels, int count, int x, int y);

// Copies `bitmap`'s colour at (x, y) ignoring alpha (pictures used as a
// background).
void CopyBitmap(const FrameView& frame, const Bitmap& bitmap, int x, int y);

// `bitmap` resampled to width × height with libswscale (bicubic), alpha
// kept. Returns an empty bitmap for an empty source or size, or a size beyond
// the picture limits of gfx/picture.h.
Bitmap ScaleBitmap(const Bitmap& bitmap, int width, int height);

// As ScaleBitmap, with each output pixel the plain average of the source
// area it covers (libswscale's area filter): for shrinking a lot, as a
// thumbnail does, where bicubic costs more and adds nothing.
Bitmap ShrinkBitmap(const Bitmap& bitmap, int width, int height);

// Stretches the part `srcRect` of `src` onto the whole of `dst` (bilinear).
// `src` and `dst` must not share pixels; both have the same size.
class FrameStretcher {
  public:
    FrameStretcher();
    ~FrameStretcher();
    FrameStretcher(const FrameStretcher&) = delete;
    FrameStretcher& operator=(const FrameStretcher&) = delete;
    // Reuses its scaling context while the sizes stay the same.
    bool Stretch(const FrameView& src, const Rect& srcRect, const FrameView& dst);
    // The rows `bandTop` … `bandTop + bandHeight − 1` of `frame` stretched
    // over all of its rows, in the frame itself: the same bytes as Stretch
    // of that band into another frame, without a copy of the band. The band
    // may not be taller than the frame.
    bool StretchRowsInPlace(const FrameView& frame, int bandTop, int bandHeight);

  private:
    struct Impl;
    Impl* m_pImpl;
};

}  // namespace gfx
