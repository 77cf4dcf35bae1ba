// SlidePicture: a picture chosen for display, decoded and prepared once. A
// still is kept fitted at the render size, so that a tick only copies it.
// An animation's frames are kept compressed at the picture's own size (or
// the size shown, when that is smaller) and each is fitted as it is shown:
// thousands of frames stay within the bound that a few hundred frames at the
// render size would fill. Owned by the slide engine's playback thread (or by
// the preparer until it hands the picture over).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/bitmap.h"

struct SlideFrame {
    gfx::Bitmap pBitmap;  // a still: exactly the picture's nWidth × nHeight; empty: packed
    std::vector<uint8_t> vPacked;  // an animation's frame: deflated BGRA rows
    int nPackedWidth = 0;          // the packed frame's size
    int nPackedHeight = 0;
    int nDelay = 0;  // milliseconds the frame stays; 0 for a still picture
};

struct SlidePicture {
    std::string strFilePath;
    int nId = -1;
    std::string strThumbPath;
    std::vector<SlideFrame> vecFrames;  // in display order
    int nWidth = 0;                     // the size the frames were prepared at
    int nHeight = 0;
    int nCurFrame = -1;     // the frame last drawn; -1 before the first
    uint32_t dwTick = 0;    // when a frame of this picture was last drawn
    bool bStretch = false;  // how packed frames are fitted when shown
    uint32_t nBackColor = 0xFF000000u;
    long long nPackedBytes = 0;  // what the packed frames hold
    gfx::Bitmap oShown;          // the packed frame nShown fitted at nWidth × nHeight
    int nShown = -1;
};

// How pictures are prepared: the store's render settings at the time.
struct SlideFitting {
    int nWidth = 640;
    int nHeight = 480;
    bool bStretch = false;
    uint32_t nBackColor = 0xFF000000u;  // the bars' colour, 0xAARRGGBB
};

// Prepared frames of one picture are bounded: an animation whose packed
// frames would need more is shown as a still of its first frame.
inline constexpr long long kMaxPreparedBytes = 256LL * 1024 * 1024;

// Frame `index` as shown, at the picture's nWidth × nHeight: a still's own
// bitmap, or a packed frame unpacked and fitted (kept until another frame is
// asked for). Empty when there is no such frame.
const gfx::Bitmap& ShownFrame(SlidePicture& picture, int index);

// Decodes `path` (a still picture in any format gfx reads, decoded for the
// fitting's size, or every frame of an animation with its delay) and keeps
// it as above. Null when the file cannot be decoded or has no frame.
std::unique_ptr<SlidePicture> LoadSlidePicture(const std::string& path, int id,
                                               const std::string& thumbPath,
                                               const SlideFitting& fitting);

// Fills `target` with `color` and draws `image` into it: stretched over the
// whole target, or (keeping its aspect ratio) centred between bars left and
// right or above and below.
void FitPicture(gfx::Bitmap& target, const gfx::Bitmap& image, bool stretch, uint32_t color);

// Where FitPicture draws an image of sw × sh into tw × th.
gfx::Rect FitRect(int tw, int th, int sw, int sh, bool stretch);

// Stretches a still's prepared frame to width × height (bars included: the
// picture is not fitted again); packed frames are fitted anew when shown.
void ResizeSlidePicture(SlidePicture& picture, int width, int height);
