#include "source/slide/slide_picture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "gfx/draw.h"
#include "gfx/picture.h"

namespace {

// Source-over of straight-alpha `src` onto straight-alpha `dst` with src's
// top-left corner at (x, y); parts outside `dst` are cut off. Opaque source
// pixels (every pixel of a JPEG, most of a PNG) are copied.
void BlendOnto(gfx::Bitmap& dst, const gfx::Bitmap& src, int x, int y) {
    const int left = std::max(x, 0);
    const int top = std::max(y, 0);
    const int right = std::min(x + src.Width(), dst.Width());
    const int bottom = std::min(y + src.Height(), dst.Height());
    for (int row = top; row < bottom; ++row) {
        const gfx::Argb* s = src.Row(row - y) + (left - x);
        gfx::Argb* d = dst.Row(row) + left;
        for (int col = 0; col < right - left; ++col) {
            const uint32_t sp = s[col];
            const uint32_t sa = sp >> 24;
            if (sa == 255) {
                d[col] = sp;
                continue;
            }
            if (sa == 0) {
                continue;
            }
            const uint32_t dp = d[col];
            const uint32_t da = dp >> 24;
            // out alpha = sa + da·(1 - sa); colours weighted by their alphas.
            const uint32_t dw = da * (255 - sa);  // dst weight, scaled by 255
            const uint32_t oa255 = sa * 255 + dw;
            if (oa255 == 0) {
                d[col] = 0;
                continue;
            }
            uint32_t out = ((oa255 + 127) / 255) << 24;
            for (int shift = 0; shift < 24; shift += 8) {
                const uint32_t sc = (sp >> shift) & 0xFF;
                const uint32_t dc = (dp >> shift) & 0xFF;
                const uint32_t c = (sc * sa * 255 + dc * dw + oa255 / 2) / oa255;
                out |= std::min<uint32_t>(c, 255) << shift;
            }
            d[col] = out;
        }
    }
}

bool Prepare(const gfx::Bitmap& image, const SlideFitting& fitting, gfx::Bitmap& frame) {
    frame = gfx::Bitmap(fitting.nWidth, fitting.nHeight);
    FitPicture(frame, image, fitting.bStretch, fitting.nBackColor);
    return !frame.Empty();
}

}  // namespace

gfx::Rect FitRect(int tw, int th, int sw, int sh, bool stretch) {
    const float ta = static_cast<float>(tw) / static_cast<float>(th);
    const float sa = static_cast<float>(sw) / static_cast<float>(sh);
    float x = 0.0f, y = 0.0f, w = static_cast<float>(tw), h = static_cast<float>(th);
    if (stretch || sa == ta) {
        // the whole target
    } else if (sa < ta) {
        // Narrower than the frame: bars left and right.
        w = sa * static_cast<float>(th);
        x = (static_cast<float>(tw) - w) * 0.5f;
    } else {
        // Wider: bars above and below.
        h = static_cast<float>(tw) / sa;
        y = (static_cast<float>(th) - h) * 0.5f;
    }
    // Whole pixels: the edges rounded, so the bars on both sides differ by
    // at most one pixel.
    const int left = static_cast<int>(std::lround(x));
    const int top = static_cast<int>(std::lround(y));
    return {left, top, static_cast<int>(std::lround(x + w)) - left,
            static_cast<int>(std::lround(y + h)) - top};
}

void FitPicture(gfx::Bitmap& target, const gfx::Bitmap& image, bool stretch, uint32_t color) {
    target.Fill(color);
    if (target.Empty() || image.Empty()) {
        return;
    }
    const gfx::Rect rect =
        FitRect(target.Width(), target.Height(), image.Width(), image.Height(), stretch);
    if (rect.width <= 0 || rect.height <= 0) {
        return;
    }
    if (rect.width == image.Width() && rect.height == image.Height()) {
        BlendOnto(target, image, rect.x, rect.y);
        return;
    }
    BlendOnto(target, gfx::ScaleBitmap(image, rect.width, rect.height), rect.x, rect.y);
}

std::unique_ptr<SlidePicture> LoadSlidePicture(const std::string& path, int id,
                                               const std::string& thumbPath,
                                               const SlideFitting& fitting) {
    auto picture = std::make_unique<SlidePicture>();
    picture->strFilePath = path;
    picture->nId = id;
    picture->strThumbPath = thumbPath;
    picture->nWidth = fitting.nWidth;
    picture->nHeight = fitting.nHeight;

    std::vector<gfx::AnimationFrame> frames;
    if (!gfx::LoadAnimation(path, frames)) {
        // An animation too large to decode whole is still a picture: its
        // first frame is shown, and the entry stays in the user's list.
        gfx::AnimationFrame first;
        if (!gfx::LoadPicture(path, first.picture)) {
            return nullptr;
        }
        frames.clear();
        frames.push_back(std::move(first));
    }
    if (frames.empty()) {
        return nullptr;
    }
    const long long frameBytes = 4LL * fitting.nWidth * fitting.nHeight;
    if (frames.size() > 1 &&
        static_cast<long long>(frames.size()) * frameBytes > kMaxPreparedBytes) {
        frames.resize(1);
    }
    const bool still = frames.size() == 1;
    for (gfx::AnimationFrame& decoded : frames) {
        SlideFrame frame;
        if (!Prepare(decoded.picture, fitting, frame.pBitmap)) {
            return nullptr;
        }
        // The file's delays in hundredths of a second; a still stays 0.
        frame.nDelay = still ? 0 : decoded.delayCs * 10;
        decoded.picture = gfx::Bitmap();  // the source frame is no longer needed
        picture->vecFrames.push_back(std::move(frame));
    }
    return picture;
}

void ResizeSlidePicture(SlidePicture& picture, int width, int height) {
    if (picture.nWidth == width && picture.nHeight == height) {
        return;
    }
    picture.nWidth = width;
    picture.nHeight = height;
    std::vector<SlideFrame> resized;
    for (SlideFrame& frame : picture.vecFrames) {
        gfx::Bitmap scaled = gfx::ScaleBitmap(frame.pBitmap, width, height);
        if (scaled.Empty()) {
            continue;
        }
        resized.push_back({std::move(scaled), frame.nDelay});
    }
    picture.vecFrames = std::move(resized);
    if (picture.nCurFrame >= static_cast<int>(picture.vecFrames.size())) {
        picture.nCurFrame = static_cast<int>(picture.vecFrames.size()) - 1;
    }
}
