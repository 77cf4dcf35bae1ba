#include "gfx/draw.h"

#include "gfx/simd/draw_row.h"
#include "gfx/picture.h"
#include "gfx/simd/row_blend.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace gfx {

namespace {

// x / 255 rounded down, exact for every x below 65535 (a blend's numerator
// stays below 255 * 255 + 128); shifts instead of a division so the
// premultiplying loop vectorises.
inline uint32_t Div255(uint32_t x) {
    return (x + 1 + (x >> 8)) >> 8;
}

// The part of a w × h rectangle at (x, y) that lies inside a frame, and where
// that part starts inside the rectangle.
struct Clip {
    int dstX, dstY;  // frame coordinates of the first pixel drawn
    int srcX, srcY;  // the same pixel in the rectangle's own coordinates
    int width, height;
};

bool ClipToFrame(int frameWidth, int frameHeight, int x, int y, int width, int height, Clip& c) {
    // 64-bit sums: a rectangle near INT_MAX must not wrap into the frame.
    const long long left = std::max<long long>(x, 0);
    const long long top = std::max<long long>(y, 0);
    const long long right = std::min<long long>(static_cast<long long>(x) + width, frameWidth);
    const long long bottom = std::min<long long>(static_cast<long long>(y) + height, frameHeight);
    if (width <= 0 || height <= 0 || left >= right || top >= bottom) {
        return false;
    }
    c.dstX = int(left);
    c.dstY = int(top);
    c.srcX = int(left - x);
    c.srcY = int(top - y);
    c.width = int(right - left);
    c.height = int(bottom - top);
    return true;
}

inline void CopyRun(const Argb* src, uint8_t* dst, int count) {
    for (int i = 0; i < count; ++i) {
        const uint32_t s = src[i];
        dst[3 * i] = uint8_t(s);
        dst[3 * i + 1] = uint8_t(s >> 8);
        dst[3 * i + 2] = uint8_t(s >> 16);
    }
}

}  // namespace

void FillRect(const FrameView& frame, const Rect& rect, Argb argb) {
    Clip c;
    if (!ClipToFrame(frame.Width(), frame.Height(), rect.x, rect.y, rect.width, rect.height, c)) {
        return;
    }
    const uint32_t a = argb >> 24;
    if (a == 0) {
        return;
    }
    const uint8_t bgr[3] = {uint8_t(argb), uint8_t(argb >> 8), uint8_t(argb >> 16)};
    // One stretch of the row's repeating B, G, R pattern, copied as it is
    // where the colour is opaque.
    constexpr int kPatternPixels = 64;
    constexpr int kPattern = 3 * kPatternPixels;
    uint8_t opaque[kPattern];
    for (int i = 0; i < kPattern; ++i) {
        opaque[i] = bgr[i % 3];
    }
    const int rowBytes = 3 * c.width;
    for (int y = c.dstY; y < c.dstY + c.height; ++y) {
        uint8_t* row = frame.Row(y) + 3 * c.dstX;
        if (a < 255) {
            FillRow(row, c.width, argb);
            continue;
        }
        for (int done = 0; done < rowBytes; done += kPattern) {
            std::memcpy(row + done, opaque, size_t(std::min(kPattern, rowBytes - done)));
        }
    }
}

void DrawBitmap(const FrameView& frame, const Bitmap& bitmap, int x, int y) {
    Clip c;
    if (!ClipToFrame(frame.Width(), frame.Height(), x, y, bitmap.Width(), bitmap.Height(), c)) {
        return;
    }
    for (int row = 0; row < c.height; ++row) {
        DrawRow(bitmap.Row(c.srcY + row) + c.srcX, frame.Row(c.dstY + row) + 3 * c.dstX, c.width);
    }
}

void DrawPixels(const FrameView& frame, const Argb* pixels, int count, int x, int y) {
    Clip c;
    if (!ClipToFrame(frame.Width(), frame.Height(), x, y, count, 1, c)) {
        return;
    }
    DrawRow(pixels + c.srcX, frame.Row(c.dstY) + 3 * c.dstX, c.width);
}

void CopyBitmap(const FrameView& frame, const Bitmap& bitmap, int x, int y) {
    Clip c;
    if (!ClipToFrame(frame.Width(), frame.Height(), x, y, bitmap.Width(), bitmap.Height(), c)) {
        return;
    }
    for (int row = 0; row < c.height; ++row) {
        CopyRun(bitmap.Row(c.srcY + row) + c.srcX, frame.Row(c.dstY + row) + 3 * c.dstX, c.width);
    }
}

namespace {

bool Opaque(const Bitmap& bitmap) {
    const uint8_t* p = bitmap.Data();
    const size_t pixels = size_t(bitmap.Width()) * bitmap.Height();
    for (size_t i = 0; i < pixels; ++i) {
        if (p[4 * i + 3] != 255) {
            return false;
        }
    }
    return true;
}

Bitmap Resample(const Bitmap& bitmap, int width, int height, int filter) {
    if (bitmap.Empty() || width <= 0 || height <= 0 || width > kMaxPictureSide ||
        height > kMaxPictureSide || static_cast<long long>(width) * height > kMaxPicturePixels) {
        return Bitmap();
    }
    if (width == bitmap.Width() && height == bitmap.Height()) {
        return bitmap;
    }
    // Scaled premultiplied, so the colour of invisible pixels does not bleed
    // into the edges of what is visible. An opaque picture (every JPEG) is
    // its own premultiplied form and is scaled as it is.
    const bool opaque = Opaque(bitmap);
    std::vector<uint8_t> premul;
    if (!opaque) {
        const size_t pixels = size_t(bitmap.Width()) * bitmap.Height();
        premul.resize(pixels * 4);
        const uint8_t* in = bitmap.Data();
        for (size_t i = 0; i < pixels; ++i) {
            const uint32_t a = in[4 * i + 3];
            premul[4 * i] = uint8_t(Div255(in[4 * i] * a + 127));
            premul[4 * i + 1] = uint8_t(Div255(in[4 * i + 1] * a + 127));
            premul[4 * i + 2] = uint8_t(Div255(in[4 * i + 2] * a + 127));
            premul[4 * i + 3] = uint8_t(a);
        }
    }
    SwsContext* sws = sws_getContext(
        bitmap.Width(), bitmap.Height(), AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_BGRA,
        filter | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP | SWS_ACCURATE_RND, nullptr, nullptr,
        nullptr);
    if (sws == nullptr) {
        return Bitmap();
    }
    Bitmap out(width, height);
    const uint8_t* srcPlanes[4] = {opaque ? bitmap.Data() : premul.data(), nullptr, nullptr,
                                   nullptr};
    const int srcStrides[4] = {bitmap.Stride(), 0, 0, 0};
    uint8_t* dstPlanes[4] = {out.Data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {out.Stride(), 0, 0, 0};
    const int rows =
        sws_scale(sws, srcPlanes, srcStrides, 0, bitmap.Height(), dstPlanes, dstStrides);
    sws_freeContext(sws);
    if (rows != height) {
        return Bitmap();
    }
    if (opaque) {
        return out;
    }
    uint8_t* px = out.Data();
    for (size_t i = 0; i < size_t(width) * height; ++i) {
        uint8_t* p = px + 4 * i;
        const uint32_t a = p[3];
        if (a == 0) {
            p[0] = p[1] = p[2] = 0;
        } else if (a < 255) {
            for (int k = 0; k < 3; ++k) {
                p[k] = uint8_t(std::min<uint32_t>(255, (p[k] * 255u + a / 2) / a));
            }
        }
    }
    return out;
}

}  // namespace

Bitmap ScaleBitmap(const Bitmap& bitmap, int width, int height) {
    return Resample(bitmap, width, height, SWS_BICUBIC);
}

Bitmap ShrinkBitmap(const Bitmap& bitmap, int width, int height) {
    return Resample(bitmap, width, height, SWS_AREA);
}

// Bilinear stretch in fixed point with weights of 0 … 256: a uniform area
// stays exactly its colour, and only the rows and columns of the source
// rectangle are ever read (the face thin copies just those).
struct FrameStretcher::Impl {
    struct Tap {
        int first;      // index of the first of the two source samples
        int second;     // the other one (equal at the edges)
        uint32_t frac;  // weight of the second, 0 … 256
    };
    Rect source{};
    int dstWidth = 0;
    int dstHeight = 0;
    bool identityColumns = false;
    std::vector<Tap> columns;
    std::vector<Tap> rows;
    std::vector<uint16_t> line;  // one vertically blended source row
    std::vector<uint8_t> saved;  // rows an in-place stretch reads after overwriting them

    static std::vector<Tap> Taps(int srcStart, int srcCount, int dstCount) {
        std::vector<Tap> taps(static_cast<size_t>(dstCount));
        const double scale = double(srcCount) / dstCount;
        for (int i = 0; i < dstCount; ++i) {
            // Pixel centres line up: destination i samples at (i + 0.5) *
            // scale - 0.5 in the source.
            double pos = (i + 0.5) * scale - 0.5;
            pos = std::clamp(pos, 0.0, double(srcCount - 1));
            int first = int(pos);
            uint32_t frac = uint32_t((pos - first) * 256.0 + 0.5);
            if (frac >= 256) {
                ++first;
                frac = 0;
            }
            first = std::min(first, srcCount - 1);
            const int second = std::min(first + 1, srcCount - 1);
            taps[size_t(i)] = {srcStart + first, srcStart + second, frac};
        }
        return taps;
    }

    void Prepare(const Rect& src, int width, int height) {
        if (src.x == source.x && src.y == source.y && src.width == source.width &&
            src.height == source.height && width == dstWidth && height == dstHeight) {
            return;
        }
        source = src;
        dstWidth = width;
        dstHeight = height;
        columns = Taps(src.x, src.width, width);
        rows = Taps(src.y, src.height, height);
        identityColumns = src.width == width;
        line.assign(size_t(3) * (size_t(src.x) + src.width), 0);
    }
};

FrameStretcher::FrameStretcher() : m_pImpl(new Impl) {}

FrameStretcher::~FrameStretcher() {
    delete m_pImpl;
}

bool FrameStretcher::Stretch(const FrameView& src, const Rect& srcRect, const FrameView& dst) {
    if (src.Data() == nullptr || dst.Data() == nullptr || dst.Width() <= 0 || dst.Height() <= 0 ||
        srcRect.width <= 0 || srcRect.height <= 0 || srcRect.x < 0 || srcRect.y < 0 ||
        srcRect.x > src.Width() - srcRect.width || srcRect.y > src.Height() - srcRect.height) {
        return false;
    }
    Impl& impl = *m_pImpl;
    impl.Prepare(srcRect, dst.Width(), dst.Height());
    const int bytes = 3 * dst.Width();
    for (int y = 0; y < dst.Height(); ++y) {
        const Impl::Tap& r = impl.rows[size_t(y)];
        const uint8_t* top = src.Row(r.first);
        const uint8_t* bottom = src.Row(r.second);
        const uint32_t wb = r.frac;
        const uint32_t wt = 256 - wb;
        uint8_t* out = dst.Row(y);
        if (impl.identityColumns) {
            BlendRows(out, top + 3 * srcRect.x, bottom + 3 * srcRect.x, wb, size_t(bytes));
            continue;
        }
        uint16_t* line = impl.line.data();
        for (int i = 3 * srcRect.x; i < 3 * (srcRect.x + srcRect.width); ++i) {
            line[i] = uint16_t(top[i] * wt + bottom[i] * wb);
        }
        for (int x = 0; x < dst.Width(); ++x) {
            const Impl::Tap& c = impl.columns[size_t(x)];
            const uint32_t wr = c.frac;
            const uint32_t wl = 256 - wr;
            const uint16_t* left = line + 3 * c.first;
            const uint16_t* right = line + 3 * c.second;
            for (int k = 0; k < 3; ++k) {
                out[3 * x + k] = uint8_t((left[k] * wl + right[k] * wr + 32768) >> 16);
            }
        }
    }
    return true;
}

bool FrameStretcher::StretchRowsInPlace(const FrameView& frame, int bandTop, int bandHeight) {
    const int height = frame.Height();
    if (frame.Data() == nullptr || frame.Width() <= 0 || height <= 0 || bandHeight <= 0 ||
        bandTop < 0 || bandHeight > height || bandTop > height - bandHeight) {
        return false;
    }
    Impl& impl = *m_pImpl;
    impl.Prepare(Rect{0, bandTop, frame.Width(), bandHeight}, frame.Width(), height);
    const size_t bytes = size_t(3) * size_t(frame.Width());
    // With the band no taller than the frame, row y reads rows first(y) and
    // first(y) + 1, and first(y) − y never grows with y. The rows that read
    // at or below themselves (the top part) are done top-down, the others
    // bottom-up, so neither pass reads a row it has written. Only the few
    // rows about the split that both parts read are kept aside first.
    int split = 0;
    while (split < height && impl.rows[size_t(split)].first >= split) {
        ++split;
    }
    const int savedFirst = split < height ? std::min(impl.rows[size_t(split)].first, split) : split;
    const int savedRows = split - savedFirst;
    impl.saved.resize(size_t(savedRows) * bytes);
    for (int r = savedFirst; r < split; ++r) {
        std::memcpy(impl.saved.data() + size_t(r - savedFirst) * bytes, frame.Row(r), bytes);
    }
    for (int y = 0; y < split; ++y) {
        const Impl::Tap& r = impl.rows[size_t(y)];
        BlendRows(frame.Row(y), frame.Row(r.first), frame.Row(r.second), r.frac, bytes);
    }
    const auto source = [&](int row) -> const uint8_t* {
        return row < split ? impl.saved.data() + size_t(row - savedFirst) * bytes : frame.Row(row);
    };
    for (int y = height - 1; y >= split; --y) {
        const Impl::Tap& r = impl.rows[size_t(y)];
        BlendRows(frame.Row(y), source(r.first), source(r.second), r.frac, bytes);
    }
    return true;
}

}  // namespace gfx
