// Picture files into owned bitmaps, the first frame or every frame of an
// animation: JPEG, PNG, BMP and TIFF through FFmpeg, GIF and animated PNG
// through FFmpeg's demuxers, WebP (still and animated) through libwebp, HEIC
// and AVIF through libheif, SVG through librsvg. Every picture comes upright:
// EXIF's orientation (JPEG, PNG, WebP, TIFF) and HEIF's own are applied.
//
// Hostile files are refused before any large allocation: more than 64
// megapixels (a long panorama of any side within that is fine), or an
// animation whose frames would need more than 256 MiB. Every failure gives a
// one-line reason. Paths are read as files only (never as URLs). Every
// function may run on any thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "gfx/bitmap.h"

namespace gfx {

// The largest side of a picture made to be drawn (a render target, a scaled
// copy); picture files are bounded by their pixel count only.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr long long kMaxPicturePixels = 64LL * 1000 * 1000;
inline constexpr long long kMaxAnimationBytes = 256LL * 1024 * 1024;
// What one animation frame is counted as at least against that bound.
inline constexpr long long kMinAnimationFrameBytes = 4096;

// The first frame. False with `error` set when the file cannot be read.
bool LoadPicture(const std::string& path, Bitmap& out, std::string* error = nullptr);

// The first frame for showing within width × height: a JPEG is decoded
// reduced (by 2, 4 or 8) as far as both sides stay at least the box's, an
// SVG is drawn to fit the box; other pictures come at their own size.
bool LoadPictureFor(const std::string& path, int width, int height, Bitmap& out,
                    std::string* error = nullptr);

struct AnimationFrame {
    Bitmap picture;   // composited as a viewer shows it, transparency kept
    int delayCs = 0;  // the file's raw delay, hundredths of a second
};

// Every frame of an animated GIF, PNG or WebP (a still picture gives one
// frame, delay 0).
bool LoadAnimation(const std::string& path, std::vector<AnimationFrame>& out,
                   std::string* error = nullptr);
// LoadAnimation with another bound than kMaxAnimationBytes on the decoded
// frames (frames × the larger of width × height × 4 and
// kMinAnimationFrameBytes).
bool LoadAnimationWithin(const std::string& path, std::vector<AnimationFrame>& out,
                         long long maxBytes, std::string* error = nullptr);

// Called with each decoded frame in turn; the callee may take the picture
// (move from it). Returning false stops the decoding.
using AnimationFrameSink = std::function<bool(AnimationFrame& frame)>;

// Every frame of an animation (a still picture gives one frame, delay 0)
// handed to `onFrame` as soon as it is decoded, so a caller that keeps the
// frames in a form of its own never holds them all at full size. The frames
// are bounded by count only (each counted as kMinAnimationFrameBytes against
// `maxBytes`); what the caller keeps is the caller's to bound. False with
// `error` set when the file cannot be read or `onFrame` returned false (its
// own `error` text kept when it set one).
// A still is decoded for showing within fitWidth × fitHeight as
// LoadPictureFor does (0 × 0: its own size).
bool LoadAnimationFrames(const std::string& path, const AnimationFrameSink& onFrame,
                         long long maxBytes = kMaxAnimationBytes, std::string* error = nullptr,
                         int fitWidth = 0, int fitHeight = 0);

// Saves as JPEG (FFmpeg's MJPEG encoder); quality 1 (worst) … 100 (best).
bool SaveJpeg(const Bitmap& bitmap, const std::string& path, int quality = 90,
              std::string* error = nullptr);
bool SaveJpeg(const FrameView& frame, const std::string& path, int quality = 90,
              std::string* error = nullptr);

// Saves as PNG with alpha.
bool SavePng(const Bitmap& bitmap, const std::string& path, std::string* error = nullptr);

// A thumbnail of exactly width × height, stretched.
Bitmap MakeThumbnail(const Bitmap& bitmap, int width, int height);

}  // namespace gfx
