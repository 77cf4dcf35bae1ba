#include "source/slide/slide_picture.h"

#include <zlib.h>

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

namespace {

// Deflate's fastest level: an animation's frames (flat areas, few colours)
// shrink many times over, and a frame unpacks in well under a tick.
constexpr int kPackLevel = 1;

bool Pack(const gfx::Bitmap& bitmap, SlideFrame& frame) {
    const size_t raw = size_t(bitmap.Stride()) * size_t(bitmap.Height());
    uLongf packed = compressBound(uLong(raw));
    frame.vPacked.resize(packed);
    if (compress2(frame.vPacked.data(), &packed, bitmap.Data(), uLong(raw), kPackLevel) != Z_OK) {
        frame.vPacked.clear();
        return false;
    }
    frame.vPacked.resize(packed);
    frame.vPacked.shrink_to_fit();
    frame.nPackedWidth = bitmap.Width();
    frame.nPackedHeight = bitmap.Height();
    return true;
}

bool Unpack(const SlideFrame& frame, gfx::Bitmap& bitmap) {
    bitmap = gfx::Bitmap(frame.nPackedWidth, frame.nPackedHeight);
    uLongf size = uLongf(size_t(bitmap.Stride()) * size_t(bitmap.Height()));
    return uncompress(bitmap.Data(), &size, frame.vPacked.data(), uLong(frame.vPacked.size())) ==
               Z_OK &&
           size == uLongf(size_t(bitmap.Stride()) * size_t(bitmap.Height()));
}

// The size an animation frame is kept at: its own, or what it is shown at
// when that is smaller.
void KeptSize(const gfx::Bitmap& image, const SlideFitting& fitting, int& width, int& height) {
    const gfx::Rect rect =
        FitRect(fitting.nWidth, fitting.nHeight, image.Width(), image.Height(), fitting.bStretch);
    width = std::max(1, std::min(image.Width(), rect.width));
    height = std::max(1, std::min(image.Height(), rect.height));
}

}  // namespace

const gfx::Bitmap& ShownFrame(SlidePicture& picture, int index) {
    static const gfx::Bitmap kNone;  // immutable: shared by every thread safely
    if (index < 0 || index >= static_cast<int>(picture.vecFrames.size())) {
        return kNone;
    }
    SlideFrame& frame = picture.vecFrames[size_t(index)];
    if (frame.vPacked.empty()) {
        return frame.pBitmap;
    }
    if (picture.nShown != index || picture.oShown.Width() != picture.nWidth ||
        picture.oShown.Height() != picture.nHeight) {
        gfx::Bitmap image;
        picture.nShown = -1;
        picture.oShown = gfx::Bitmap(picture.nWidth, picture.nHeight);
        if (!Unpack(frame, image)) {
            picture.oShown.Fill(picture.nBackColor);
        } else {
            FitPicture(picture.oShown, image, picture.bStretch, picture.nBackColor);
        }
        picture.nShown = index;
    }
    return picture.oShown;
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
    picture->bStretch = fitting.bStretch;
    picture->nBackColor = fitting.nBackColor;

    // Frame by frame: each is packed as soon as it is decoded, so no more
    // than one frame is ever held whole. The first is kept as decoded too,
    // for a still or for an animation too large to keep.
    gfx::AnimationFrame first;
    size_t count = 0;
    bool packedAll = true;
    const auto pack = [&](const gfx::AnimationFrame& decoded) {
        int width = 0, height = 0;
        KeptSize(decoded.picture, fitting, width, height);
        const bool sameSize =
            width == decoded.picture.Width() && height == decoded.picture.Height();
        const gfx::Bitmap scaled =
            sameSize ? gfx::Bitmap() : gfx::ScaleBitmap(decoded.picture, width, height);
        SlideFrame frame;
        frame.nDelay = decoded.delayCs * 10;  // the file's hundredths of a second
        if ((!sameSize && scaled.Empty()) || !Pack(sameSize ? decoded.picture : scaled, frame)) {
            return false;
        }
        picture->nPackedBytes += static_cast<long long>(frame.vPacked.size() + sizeof(SlideFrame));
        if (picture->nPackedBytes > kMaxPreparedBytes) {
            return false;
        }
        picture->vecFrames.push_back(std::move(frame));
        return true;
    };
    const auto keep = [&](gfx::AnimationFrame& decoded) {
        ++count;
        if (count == 1) {
            first = std::move(decoded);  // a still needs nothing packed
            return true;
        }
        if (packedAll && count == 2) {
            packedAll = pack(first);
        }
        if (packedAll) {
            packedAll = pack(decoded);
        }
        if (!packedAll && !picture->vecFrames.empty()) {
            // Too large to keep: only counted from here on, shown as a still.
            picture->vecFrames.clear();
            picture->vecFrames.shrink_to_fit();
            picture->nPackedBytes = 0;
        }
        return true;
    };
    if (!gfx::LoadAnimationFrames(path, keep, gfx::kMaxAnimationBytes, nullptr, fitting.nWidth,
                                  fitting.nHeight) ||
        count == 0) {
        // An animation that cannot be read whole is still a picture when its
        // first frame can be: it is shown, and the entry stays in the list.
        if (count == 0 &&
            !gfx::LoadPictureFor(path, fitting.nWidth, fitting.nHeight, first.picture)) {
            return nullptr;
        }
        count = 1;
        packedAll = false;
    }
    if (count > 1 && packedAll) {
        return picture;
    }
    // A still (or an animation shown as its first frame): prepared once.
    picture->vecFrames.clear();
    picture->nPackedBytes = 0;
    SlideFrame still;
    if (!Prepare(first.picture, fitting, still.pBitmap)) {
        return nullptr;
    }
    picture->vecFrames.push_back(std::move(still));
    return picture;
}

void ResizeSlidePicture(SlidePicture& picture, int width, int height) {
    if (picture.nWidth == width && picture.nHeight == height) {
        return;
    }
    picture.nWidth = width;
    picture.nHeight = height;
    picture.nShown = -1;
    picture.oShown = gfx::Bitmap();
    std::vector<SlideFrame> resized;
    for (SlideFrame& frame : picture.vecFrames) {
        if (!frame.vPacked.empty()) {
            resized.push_back(std::move(frame));  // fitted anew when shown
            continue;
        }
        gfx::Bitmap scaled = gfx::ScaleBitmap(frame.pBitmap, width, height);
        if (scaled.Empty()) {
            continue;
        }
        SlideFrame still;
        still.pBitmap = std::move(scaled);
        still.nDelay = frame.nDelay;
        resized.push_back(std::move(still));
    }
    picture.vecFrames = std::move(resized);
    if (picture.nCurFrame >= static_cast<int>(picture.vecFrames.size())) {
        picture.nCurFrame = static_cast<int>(picture.vecFrames.size()) - 1;
    }
}
