// SlidePicture: a picture chosen for display, decoded and prepared once at
// the render size, every frame of an animation included, so that a tick only
// copies a prepared bitmap. Owned by the slide engine's playback thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/bitmap.h"

struct SlideFrame {
    gfx::Bitmap pBitmap;  // exactly the picture's nWidth × nHeight; empty: none
    int nDelay = 0;       // milliseconds the frame stays; 0 for a still picture
};

struct SlidePicture {
    std::string strFilePath;
    int nId = -1;
    std::string strThumbPath;
    std::vector<SlideFrame> vecFrames;  // in display order
    int nWidth = 0;                     // the size the frames were prepared at
    int nHeight = 0;
    int nCurFrame = -1;   // the frame last drawn; -1 before the first
    uint32_t dwTick = 0;  // when a frame of this picture was last drawn
};

// How pictures are prepared: the store's render settings at the time.
struct SlideFitting {
    int nWidth = 640;
    int nHeight = 480;
    bool bStretch = false;
    uint32_t nBackColor = 0xFF000000u;  // the bars' colour, 0xAARRGGBB
};

// Prepared frames of one picture are bounded: an animation whose frames at
// the render size would need more is shown as a still of its first frame.
inline constexpr long long kMaxPreparedBytes = 256LL * 1024 * 1024;

// Decodes `path` (a still picture in any format gfx reads, or every frame of
// an animated GIF with its delay) and fits each frame into a bitmap of the
// fitting's size. Null when the file cannot be decoded or has no frame.
std::unique_ptr<SlidePicture> LoadSlidePicture(const std::string& path, int id,
                                               const std::string& thumbPath,
                                               const SlideFitting& fitting);

// Fills `target` with `color` and draws `image` into it: stretched over the
// whole target, or (keeping its aspect ratio) centred between bars left and
// right or above and below.
void FitPicture(gfx::Bitmap& target, const gfx::Bitmap& image, bool stretch, uint32_t color);

// Where FitPicture draws an image of sw × sh into tw × th.
gfx::Rect FitRect(int tw, int th, int sw, int sh, bool stretch);

// Stretches every prepared frame to width × height (bars included: the
// picture is not fitted again); frames without a bitmap are dropped.
void ResizeSlidePicture(SlidePicture& picture, int width, int height);
