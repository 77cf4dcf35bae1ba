// Drawing onto bottom-up BGR24 frames: blending, clipping, the top-down view,
// scaling and the frame stretcher.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/simd/cpu_features.h"
#include "gfx/draw.h"
#include "gfx/simd/draw_row.h"
#include "gfx/simd/row_blend.h"

namespace {

using gfx::Argb;
using gfx::Bitmap;
using gfx::FrameView;
using gfx::MakeArgb;
using gfx::Rect;

// A small frame whose rows are padded (width 5: 15 bytes of pixels in a
// 16-byte row) with a guard band after it, so a write outside the picture
// shows up as a changed padding or guard byte.
class TestFrame {
  public:
    static constexpr uint8_t kPad = 0xA5;

    TestFrame(int width, int height, std::array<uint8_t, 3> bgr)
        : m_nWidth(width), m_nHeight(height), m_nStride(((width * 3) + 3) / 4 * 4) {
        m_vBytes.assign(size_t(m_nStride) * height + kGuard, kPad);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                std::memcpy(At(x, y), bgr.data(), 3);
            }
        }
    }
    FrameView View() { return FrameView(m_vBytes.data(), m_nWidth, m_nHeight, m_nStride); }
    // Pixel (x, y), y counted from the top.
    uint8_t* At(int x, int y) {
        return m_vBytes.data() + size_t(m_nHeight - 1 - y) * m_nStride + 3 * x;
    }
    std::array<uint8_t, 3> Bgr(int x, int y) {
        const uint8_t* p = At(x, y);
        return {p[0], p[1], p[2]};
    }
    bool PaddingIntact() const {
        for (int y = 0; y < m_nHeight; ++y) {
            for (int i = m_nWidth * 3; i < m_nStride; ++i) {
                if (m_vBytes[size_t(y) * m_nStride + i] != kPad) {
                    return false;
                }
            }
        }
        for (size_t i = size_t(m_nStride) * m_nHeight; i < m_vBytes.size(); ++i) {
            if (m_vBytes[i] != kPad) {
                return false;
            }
        }
        return true;
    }

  private:
    static constexpr size_t kGuard = 64;
    int m_nWidth;
    int m_nHeight;
    int m_nStride;
    std::vector<uint8_t> m_vBytes;
};

using Bgr = std::array<uint8_t, 3>;
constexpr Bgr kBackground = {10, 100, 200};

TEST(FrameViewTest, RowsCountFromTheTopOfABottomUpFrame) {
    std::vector<uint8_t> bytes(16 * 3);
    FrameView view(bytes.data(), 5, 3, 16);
    EXPECT_EQ(view.Row(0), bytes.data() + 32);
    EXPECT_EQ(view.Row(1), bytes.data() + 16);
    EXPECT_EQ(view.Row(2), bytes.data());

    const platform::BITMAPINFO info = platform::MakeBgr24Info(5, 3);
    FrameView described(bytes.data(), info);
    EXPECT_EQ(described.Width(), 5);
    EXPECT_EQ(described.Height(), 3);
    EXPECT_EQ(described.Stride(), 16);
    EXPECT_EQ(described.Row(0), bytes.data() + 32);
}

TEST(FrameViewTest, BitmapFromFrameIsOpaqueAndUpright) {
    TestFrame frame(5, 3, kBackground);
    frame.At(1, 0)[2] = 77;  // top row, red
    const Bitmap bitmap = gfx::BitmapFromFrame(frame.View());
    ASSERT_EQ(bitmap.Width(), 5);
    ASSERT_EQ(bitmap.Height(), 3);
    EXPECT_EQ(bitmap.Pixel(1, 0), MakeArgb(255, 77, 100, 10));
    EXPECT_EQ(bitmap.Pixel(4, 2), MakeArgb(255, 200, 100, 10));
}

// dst = (src * a + dst * (255 - a) + 127) / 255, worked by hand for a source
// of B 250, G 50, R 0 over B 10, G 100, R 200.
struct BlendRow {
    const char* name;
    uint8_t alpha;
    Bgr expected;
};

const BlendRow kBlendRows[] = {
    {"Alpha0LeavesTheFrame", 0, {10, 100, 200}},
    {"Alpha127Blends", 127, {130, 75, 100}},
    {"Alpha128Blends", 128, {130, 75, 100}},
    {"Alpha1", 1, {11, 100, 199}},
    {"Alpha254", 254, {249, 50, 1}},
    {"Alpha255Replaces", 255, {250, 50, 0}},
};

// Named in test output instead of dumped as bytes.
void PrintTo(const BlendRow& row, std::ostream* out) {
    *out << row.name;
}

class BlendTest : public ::testing::TestWithParam<BlendRow> {};

TEST_P(BlendTest, FillRectBlendsEveryPixel) {
    TestFrame frame(5, 4, kBackground);
    gfx::FillRect(frame.View(), Rect{0, 0, 5, 4}, MakeArgb(GetParam().alpha, 0, 50, 250));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            ASSERT_EQ(frame.Bgr(x, y), GetParam().expected) << x << "," << y;
        }
    }
    EXPECT_TRUE(frame.PaddingIntact());
}

TEST_P(BlendTest, DrawBitmapBlendsEveryPixel) {
    // Wide enough for whole blocks and a tail, so every path of the row loop
    // meets the same pixel.
    TestFrame frame(37, 2, kBackground);
    Bitmap bitmap(37, 2);
    bitmap.Fill(MakeArgb(GetParam().alpha, 0, 50, 250));
    gfx::DrawBitmap(frame.View(), bitmap, 0, 0);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 37; ++x) {
            ASSERT_EQ(frame.Bgr(x, y), GetParam().expected) << x << "," << y;
        }
    }
    EXPECT_TRUE(frame.PaddingIntact());
}

INSTANTIATE_TEST_SUITE_P(Alphas, BlendTest, ::testing::ValuesIn(kBlendRows),
                         [](const auto& info) { return info.param.name; });

TEST(DrawBitmapTest, EveryAlphaSourceAndFrameValueBlendsByTheFormula) {
    // All 256 x 256 x 256 combinations of one channel, against the formula
    // with a plain division; 261 pixels a row so whole blocks and the tail
    // both meet every value.
    constexpr int kWidth = 261;
    std::vector<uint8_t> row(kWidth * 3);
    FrameView frame(row.data(), kWidth, 1, kWidth * 3);
    Bitmap bitmap(kWidth, 1);
    for (int a = 0; a < 256; ++a) {
        for (int s = 0; s < 256; ++s) {
            bitmap.Fill(MakeArgb(uint8_t(a), uint8_t(s), uint8_t(255 - s), uint8_t(s)));
            for (int x = 0; x < kWidth; ++x) {
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = uint8_t(x);
            }
            gfx::DrawBitmap(frame, bitmap, 0, 0);
            for (int x = 0; x < kWidth; ++x) {
                const int d = x & 0xFF;
                const int blue = (s * a + d * (255 - a) + 127) / 255;
                const int green = ((255 - s) * a + d * (255 - a) + 127) / 255;
                ASSERT_EQ(row[3 * x], blue) << "a " << a << " s " << s << " d " << d;
                ASSERT_EQ(row[3 * x + 1], green) << "a " << a << " s " << 255 - s << " d " << d;
                ASSERT_EQ(row[3 * x + 2], blue) << "a " << a << " s " << s << " d " << d;
            }
        }
    }
}

TEST(DrawBitmapTest, MixedBlocksTakeEachPixelsOwnAlpha) {
    // One opaque pixel inside a transparent run, one transparent pixel in an
    // opaque run, and a half-transparent one: the block shortcuts must not
    // swallow any of them.
    TestFrame frame(48, 1, kBackground);
    Bitmap bitmap(48, 1);
    for (int x = 16; x < 32; ++x) {
        bitmap.SetPixel(x, 0, MakeArgb(255, 1, 2, 3));
    }
    bitmap.SetPixel(5, 0, MakeArgb(255, 9, 8, 7));
    bitmap.SetPixel(20, 0, MakeArgb(0, 9, 8, 7));
    bitmap.SetPixel(40, 0, MakeArgb(127, 0, 50, 250));
    gfx::DrawBitmap(frame.View(), bitmap, 0, 0);
    EXPECT_EQ(frame.Bgr(4, 0), kBackground);
    EXPECT_EQ(frame.Bgr(5, 0), (Bgr{7, 8, 9}));
    EXPECT_EQ(frame.Bgr(16, 0), (Bgr{3, 2, 1}));
    EXPECT_EQ(frame.Bgr(20, 0), kBackground);
    EXPECT_EQ(frame.Bgr(31, 0), (Bgr{3, 2, 1}));
    EXPECT_EQ(frame.Bgr(40, 0), (Bgr{130, 75, 100}));
    EXPECT_EQ(frame.Bgr(47, 0), kBackground);
}

// Rectangles against a 5 × 4 frame; `inside` is the part that must change.
struct ClipRow {
    const char* name;
    Rect rect;
    Rect inside;
};

const ClipRow kClipRows[] = {
    {"Inside", {1, 1, 2, 2}, {1, 1, 2, 2}},
    {"NegativeXY", {-2, -1, 4, 3}, {0, 0, 2, 2}},
    {"PastRightAndBottom", {3, 2, 10, 10}, {3, 2, 2, 2}},
    {"CoversEverything", {-10, -10, 100, 100}, {0, 0, 5, 4}},
    {"WhollyLeft", {-10, 0, 10, 4}, {0, 0, 0, 0}},
    {"WhollyBelow", {0, 4, 5, 4}, {0, 0, 0, 0}},
    {"FarAway", {INT_MAX - 1, INT_MAX - 1, INT_MAX, INT_MAX}, {0, 0, 0, 0}},
    {"NegativeSize", {1, 1, -3, 2}, {0, 0, 0, 0}},
    {"EmptySize", {1, 1, 0, 2}, {0, 0, 0, 0}},
};

bool InRect(const Rect& r, int x, int y) {
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

void PrintTo(const ClipRow& row, std::ostream* out) {
    *out << row.name << " {" << row.rect.x << ", " << row.rect.y << ", " << row.rect.width << ", "
         << row.rect.height << "}";
}

class ClipTest : public ::testing::TestWithParam<ClipRow> {};

TEST_P(ClipTest, FillRectChangesOnlyWhatLiesInside) {
    TestFrame frame(5, 4, kBackground);
    gfx::FillRect(frame.View(), GetParam().rect, MakeArgb(255, 1, 2, 3));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 5; ++x) {
            const Bgr expected = InRect(GetParam().inside, x, y) ? Bgr{3, 2, 1} : kBackground;
            ASSERT_EQ(frame.Bgr(x, y), expected) << x << "," << y;
        }
    }
    EXPECT_TRUE(frame.PaddingIntact());
}

TEST_P(ClipTest, DrawAndCopyBitmapChangeOnlyWhatLiesInside) {
    const Rect& r = GetParam().rect;
    // A rectangle of no size is an empty bitmap; one far too large for a
    // bitmap stands at its place as a small one, which must not wrap round
    // into the frame either.
    const bool usable = r.width > 0 && r.height > 0;
    const bool huge = usable && (r.width > 1000 || r.height > 1000);
    const Bitmap sized = !usable ? Bitmap() : huge ? Bitmap(3, 3) : Bitmap(r.width, r.height);
    // Each pixel's colour says where in the bitmap it came from.
    Bitmap bitmap = sized;
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            bitmap.SetPixel(x, y, MakeArgb(255, uint8_t(x), uint8_t(y), 99));
        }
    }
    for (bool copy : {false, true}) {
        TestFrame frame(5, 4, kBackground);
        if (copy) {
            gfx::CopyBitmap(frame.View(), bitmap, r.x, r.y);
        } else {
            gfx::DrawBitmap(frame.View(), bitmap, r.x, r.y);
        }
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 5; ++x) {
                const Bgr expected = InRect(GetParam().inside, x, y)
                                         ? Bgr{99, uint8_t(y - r.y), uint8_t(x - r.x)}
                                         : kBackground;
                ASSERT_EQ(frame.Bgr(x, y), expected) << x << "," << y << " copy " << copy;
            }
        }
        EXPECT_TRUE(frame.PaddingIntact());
    }
}

INSTANTIATE_TEST_SUITE_P(Rects, ClipTest, ::testing::ValuesIn(kClipRows),
                         [](const auto& info) { return info.param.name; });

TEST(CopyBitmapTest, IgnoresAlpha) {
    TestFrame frame(2, 1, kBackground);
    Bitmap bitmap(2, 1);
    bitmap.SetPixel(0, 0, MakeArgb(0, 1, 2, 3));
    bitmap.SetPixel(1, 0, MakeArgb(128, 4, 5, 6));
    gfx::CopyBitmap(frame.View(), bitmap, 0, 0);
    EXPECT_EQ(frame.Bgr(0, 0), (Bgr{3, 2, 1}));
    EXPECT_EQ(frame.Bgr(1, 0), (Bgr{6, 5, 4}));
}

TEST(ScaleBitmapTest, GivesTheSizeAskedAndKeepsUniformColour) {
    Bitmap bitmap(64, 48);
    bitmap.Fill(MakeArgb(255, 200, 100, 50));
    for (auto [w, h] : {std::pair{17, 9}, std::pair{1, 1}, std::pair{200, 150}}) {
        const Bitmap scaled = gfx::ScaleBitmap(bitmap, w, h);
        ASSERT_EQ(scaled.Width(), w);
        ASSERT_EQ(scaled.Height(), h);
        const Argb p = scaled.Pixel(w / 2, h / 2);
        EXPECT_EQ(p >> 24, 255u);
        EXPECT_NEAR(int((p >> 16) & 0xFF), 200, 3);
        EXPECT_NEAR(int((p >> 8) & 0xFF), 100, 3);
        EXPECT_NEAR(int(p & 0xFF), 50, 3);
    }
}

TEST(ScaleBitmapTest, InvisiblePixelsDoNotDarkenTheEdge) {
    // Left half transparent black, right half opaque white: every pixel of
    // the scaled picture that shows at all must still be white.
    Bitmap bitmap(16, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 8; x < 16; ++x) {
            bitmap.SetPixel(x, y, MakeArgb(255, 255, 255, 255));
        }
    }
    const Bitmap scaled = gfx::ScaleBitmap(bitmap, 40, 10);
    ASSERT_EQ(scaled.Width(), 40);
    int partial = 0;
    for (int x = 0; x < 40; ++x) {
        const Argb p = scaled.Pixel(x, 5);
        if ((p >> 24) >= 16) {
            EXPECT_GE(int((p >> 16) & 0xFF), 235) << "x " << x;
            EXPECT_GE(int(p & 0xFF), 235) << "x " << x;
        }
        partial += (p >> 24) > 0 && (p >> 24) < 255;
    }
    EXPECT_GT(partial, 0) << "the edge should be soft";
    EXPECT_EQ(scaled.Pixel(0, 5) >> 24, 0u);
    EXPECT_EQ(scaled.Pixel(39, 5) >> 24, 255u);
}

TEST(ScaleBitmapTest, ShrinkingAveragesTheAreaEachPixelCovers) {
    // One white pixel in 8 x 8 black: a thumbnail pixel is near its area's
    // mean (255 / 64; libswscale's area filter weighs the centre a little
    // more), not a sample of one pixel (0 or 255).
    Bitmap bitmap(8, 8);
    bitmap.Fill(gfx::MakeArgb(255, 0, 0, 0));
    bitmap.SetPixel(3, 4, gfx::MakeArgb(255, 255, 255, 255));
    const Bitmap one = gfx::ShrinkBitmap(bitmap, 1, 1);
    ASSERT_EQ(one.Width(), 1);
    EXPECT_NEAR(int(one.Pixel(0, 0) & 0xFF), 5, 3);
    EXPECT_EQ(one.Pixel(0, 0) >> 24, 255u);
    // Halves of columns 0 0 255 255 give 0 and 255 exactly:
    // the area filter keeps an edge on a pixel boundary sharp.
    Bitmap columns(4, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            columns.SetPixel(x, y, gfx::MakeArgb(255, x < 2 ? 0 : 255, 0, 0));
        }
    }
    const Bitmap halves = gfx::ShrinkBitmap(columns, 2, 1);
    EXPECT_EQ(halves.Pixel(0, 0), gfx::MakeArgb(255, 0, 0, 0));
    EXPECT_EQ(halves.Pixel(1, 0), gfx::MakeArgb(255, 255, 0, 0));
}

TEST(ScaleBitmapTest, EmptyOrOversizedGivesEmpty) {
    EXPECT_TRUE(gfx::ScaleBitmap(Bitmap(), 10, 10).Empty());
    EXPECT_TRUE(gfx::ScaleBitmap(Bitmap(4, 4), 0, 10).Empty());
    EXPECT_TRUE(gfx::ScaleBitmap(Bitmap(4, 4), 10, -1).Empty());
    EXPECT_TRUE(gfx::ScaleBitmap(Bitmap(4, 4), 16385, 1).Empty());
    EXPECT_TRUE(gfx::ScaleBitmap(Bitmap(4, 4), 10000, 10000).Empty());
}

// A frame whose row y holds the value 2 * y in all three channels (blue and
// red offset so channel order shows).
class RowFrame {
  public:
    RowFrame(int width, int height) : m_oFrame(width, height, {0, 0, 0}), m_nHeight(height) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = m_oFrame.At(x, y);
                p[0] = 30;
                p[1] = uint8_t(std::min(2 * y, 255));
                p[2] = 200;
            }
        }
    }
    TestFrame& Frame() { return m_oFrame; }

  private:
    TestFrame m_oFrame;
    int m_nHeight;
};

TEST(FrameStretcherTest, WholeFrameIsAnExactCopy) {
    RowFrame src(20, 100);
    TestFrame dst(20, 100, {0, 0, 0});
    gfx::FrameStretcher stretcher;
    ASSERT_TRUE(stretcher.Stretch(src.Frame().View(), Rect{0, 0, 20, 100}, dst.View()));
    for (int y = 0; y < 100; ++y) {
        ASSERT_EQ(dst.Bgr(7, y), src.Frame().Bgr(7, y)) << "row " << y;
    }
    EXPECT_TRUE(dst.PaddingIntact());
}

TEST(FrameStretcherTest, BandRowsFillTheFrame) {
    // The face thin's band: rows 2r … H − 2r of the source onto every row.
    constexpr int kWidth = 21;
    constexpr int kHeight = 120;
    constexpr int r = 10;
    RowFrame src(kWidth, kHeight);
    // Rows outside the band are poisoned: they must never be read.
    for (int y = 0; y < kHeight; ++y) {
        if (y < 2 * r || y >= kHeight - 2 * r) {
            for (int x = 0; x < kWidth; ++x) {
                std::memset(src.Frame().At(x, y), 255, 3);
            }
        }
    }
    TestFrame dst(kWidth, kHeight, {0, 0, 0});
    gfx::FrameStretcher stretcher;
    const Rect band{0, 2 * r, kWidth, kHeight - 4 * r};
    for (int pass = 0; pass < 2; ++pass) {  // the second reuses the tables
        ASSERT_TRUE(stretcher.Stretch(src.Frame().View(), band, dst.View()));
        int previous = -1;
        for (int y = 0; y < kHeight; ++y) {
            const Bgr left = dst.Bgr(0, y);
            ASSERT_EQ(left, dst.Bgr(kWidth - 1, y)) << "row " << y << " not uniform";
            ASSERT_EQ(left[0], 30) << "row " << y;
            ASSERT_EQ(left[2], 200) << "row " << y;
            const int shown = left[1] / 2;
            EXPECT_GE(shown, previous) << "row " << y;
            EXPECT_GE(shown, 2 * r) << "row " << y;
            EXPECT_LE(shown, kHeight - 2 * r - 1) << "row " << y;
            previous = shown;
        }
        EXPECT_EQ(dst.Bgr(0, 0)[1], 2 * (2 * r));
        EXPECT_EQ(dst.Bgr(0, kHeight - 1)[1], 2 * (kHeight - 2 * r - 1));
    }
    EXPECT_TRUE(dst.PaddingIntact());
}

TEST(FrameStretcherTest, PartOfAFrameScalesBothWays) {
    // A 4 × 3 corner of the source onto a 10 × 9 frame: uniform colour stays
    // exact, the corners show the rectangle's corners.
    TestFrame src(8, 6, {5, 6, 7});
    std::memcpy(src.At(2, 1), "\x40\x50\x60", 3);
    std::memcpy(src.At(5, 3), "\x10\x20\x30", 3);
    TestFrame dst(10, 9, {0, 0, 0});
    gfx::FrameStretcher stretcher;
    ASSERT_TRUE(stretcher.Stretch(src.View(), Rect{2, 1, 4, 3}, dst.View()));
    EXPECT_EQ(dst.Bgr(0, 0), (Bgr{0x40, 0x50, 0x60}));
    EXPECT_EQ(dst.Bgr(9, 8), (Bgr{0x10, 0x20, 0x30}));
    EXPECT_EQ(dst.Bgr(9, 0), (Bgr{5, 6, 7}));
    EXPECT_EQ(dst.Bgr(0, 8), (Bgr{5, 6, 7}));
    EXPECT_TRUE(dst.PaddingIntact());
}

TEST(FrameStretcherTest, RefusesARectangleOutsideTheSource) {
    TestFrame src(8, 6, {5, 6, 7});
    TestFrame dst(8, 6, {0, 0, 0});
    gfx::FrameStretcher stretcher;
    for (const Rect& r : {Rect{-1, 0, 4, 4}, Rect{0, 0, 9, 6}, Rect{0, 3, 8, 4}, Rect{0, 0, 0, 6},
                          Rect{INT_MAX, 0, 4, 4}}) {
        EXPECT_FALSE(stretcher.Stretch(src.View(), r, dst.View()))
            << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
    EXPECT_EQ(dst.Bgr(0, 0), (Bgr{0, 0, 0}));
}

// The in-place stretch gives the bytes of the stretch into another frame,
// for bands from barely shorter than the frame to a sixth of it, on frames
// with texture in every byte (a row read after being overwritten shows), and
// widths whose rows end off the vector width.
struct InPlaceRow {
    const char* name;
    int width;
    int height;
    int bandTop;
    int bandHeight;
};

void PrintTo(const InPlaceRow& row, std::ostream* os) {
    *os << row.name;
}

class StretchInPlaceTest : public ::testing::TestWithParam<InPlaceRow> {};

TEST_P(StretchInPlaceTest, SameBytesAsIntoAnotherFrame) {
    const InPlaceRow& row = GetParam();
    TestFrame frame(row.width, row.height, {0, 0, 0});
    uint32_t seed = 12345;
    for (int y = 0; y < row.height; ++y) {
        for (int x = 0; x < row.width; ++x) {
            for (int k = 0; k < 3; ++k) {
                seed = seed * 1103515245u + 12345u;
                frame.At(x, y)[k] = uint8_t(seed >> 16);
            }
        }
    }
    TestFrame expected(row.width, row.height, {0, 0, 0});
    gfx::FrameStretcher reference;
    ASSERT_TRUE(reference.Stretch(frame.View(), Rect{0, row.bandTop, row.width, row.bandHeight},
                                  expected.View()));
    gfx::FrameStretcher stretcher;
    ASSERT_TRUE(stretcher.StretchRowsInPlace(frame.View(), row.bandTop, row.bandHeight));
    for (int y = 0; y < row.height; ++y) {
        for (int x = 0; x < row.width; ++x) {
            ASSERT_EQ(frame.Bgr(x, y), expected.Bgr(x, y)) << "pixel " << x << "," << y;
        }
    }
    EXPECT_TRUE(frame.PaddingIntact());
}

INSTANTIATE_TEST_SUITE_P(Bands, StretchInPlaceTest,
                         ::testing::Values(InPlaceRow{"Vga_R10", 640, 480, 20, 440},
                                           InPlaceRow{"Vga_R100", 640, 480, 200, 80},
                                           InPlaceRow{"Vga_R1", 640, 480, 2, 476},
                                           InPlaceRow{"OddWidthOffCentre", 37, 101, 5, 60},
                                           InPlaceRow{"WholeFrame", 21, 50, 0, 50},
                                           InPlaceRow{"OneRowBand", 11, 9, 4, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FrameStretcherTest, InPlaceRefusesABandOutsideTheFrame) {
    TestFrame frame(8, 6, {5, 6, 7});
    gfx::FrameStretcher stretcher;
    for (const auto& [top, height] : {std::pair{-1, 4}, std::pair{0, 7}, std::pair{3, 4},
                                      std::pair{0, 0}, std::pair{INT_MAX, 1}}) {
        EXPECT_FALSE(stretcher.StretchRowsInPlace(frame.View(), top, height))
            << top << "+" << height;
    }
    EXPECT_EQ(frame.Bgr(0, 0), (Bgr{5, 6, 7}));
}

// Each vector path of the row blend against the arithmetic, for edge
// weights and a length that leaves a tail; also in place (out is top).
struct BlendPathRow {
    const char* name;
    bool avx2;
};

void PrintTo(const BlendPathRow& row, std::ostream* os) {
    *os << row.name;
}

class RowBlendPathTest : public ::testing::TestWithParam<BlendPathRow> {};

TEST_P(RowBlendPathTest, EqualsTheArithmetic) {
    if (GetParam().avx2 && !gfx::HasAvx2()) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    constexpr size_t kBytes = 1000;  // not a multiple of 16 or 32
    std::vector<uint8_t> top(kBytes), bottom(kBytes);
    for (size_t i = 0; i < kBytes; ++i) {
        top[i] = uint8_t(i * 37 + 11);
        bottom[i] = uint8_t(255 - i * 13);
    }
    top[0] = bottom[1] = 255;
    top[1] = bottom[0] = 0;
    for (uint32_t weight : {1u, 2u, 127u, 128u, 129u, 200u, 255u}) {
        std::vector<uint8_t> out(kBytes, 0), inPlace = top;
        const auto path =
            GetParam().avx2 ? gfx::rowblend::BlendRowsAvx2 : gfx::rowblend::BlendRowsSse2;
        const size_t done = path(out.data(), top.data(), bottom.data(), weight, kBytes);
        path(inPlace.data(), inPlace.data(), bottom.data(), weight, kBytes);
#if defined(__x86_64__)
        EXPECT_GE(done, kBytes - 32) << "weight " << weight;
#endif
        for (size_t i = 0; i < done; ++i) {
            const uint8_t expected =
                uint8_t((top[i] * (256 - weight) + bottom[i] * weight + 128) >> 8);
            ASSERT_EQ(out[i], expected) << "weight " << weight << " byte " << i;
            ASSERT_EQ(inPlace[i], expected) << "in place, weight " << weight << " byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, RowBlendPathTest,
                         ::testing::Values(BlendPathRow{"Sse2", false}, BlendPathRow{"Avx2", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each path of the row drawing against the blend worked out with a true
// division: every alpha with every source value, random pixels, and runs all
// clear or all opaque next to blended ones (the paths skip or copy those),
// over lengths about the vector widths and misaligned source and frame.
struct DrawRowPathRow {
    const char* name;
    int (*vectorPath)(const Argb*, uint8_t*, int);  // nullptr: the scalar loop alone
    bool (*runs)();
};

void PrintTo(const DrawRowPathRow& row, std::ostream* os) {
    *os << row.name;
}

class DrawRowPathTest : public ::testing::TestWithParam<DrawRowPathRow> {};

uint8_t BlendedByte(uint32_t s, uint32_t a, uint32_t d) {
    return uint8_t((s * a + d * (255 - a) + 127) / 255);
}

// Pixels `count` long of one kind, with the frame bytes beneath them.
struct RowInput {
    std::string name;
    std::vector<Argb> pixels;
    std::vector<uint8_t> frame;
};

std::vector<RowInput> DrawRowInputs() {
    std::mt19937 random(7);
    const auto byte = [&] { return uint8_t(random()); };
    std::vector<RowInput> inputs;
    RowInput every{"EveryAlphaAndValue", {}, {}};
    for (int a = 0; a < 256; ++a) {
        for (int v = 0; v < 256; ++v) {
            every.pixels.push_back(
                MakeArgb(uint8_t(a), uint8_t(v ^ 0x5A), uint8_t(255 - v), uint8_t(v)));
        }
    }
    inputs.push_back(std::move(every));
    RowInput noise{"RandomPixels", {}, {}};
    for (int i = 0; i < 1000; ++i) {
        noise.pixels.push_back(MakeArgb(byte(), byte(), byte(), byte()));
    }
    inputs.push_back(std::move(noise));
    // Runs of 1 … 40 pixels, each all clear, all opaque, or of random alpha.
    RowInput runs{"ClearOpaqueAndBlendedRuns", {}, {}};
    while (runs.pixels.size() < 2000) {
        const int length = 1 + int(random() % 40);
        const int kind = int(random() % 3);
        for (int i = 0; i < length; ++i) {
            const uint8_t a = kind == 0 ? 0 : kind == 1 ? 255 : byte();
            runs.pixels.push_back(MakeArgb(a, byte(), byte(), byte()));
        }
    }
    inputs.push_back(std::move(runs));
    for (RowInput& input : inputs) {
        input.frame.resize(3 * input.pixels.size());
        for (uint8_t& b : input.frame) {
            b = byte();
        }
        // Frame bytes at both ends of the range, where a wrong rounding
        // shows first.
        input.frame[0] = 0;
        input.frame[1] = 255;
    }
    return inputs;
}

TEST_P(DrawRowPathTest, EqualsTheArithmetic) {
    const DrawRowPathRow& path = GetParam();
    if (!path.runs()) {
        GTEST_SKIP() << "this processor does not run " << path.name;
    }
    constexpr int kGuard = 32;  // frame bytes either side that must stay as they are
    constexpr uint8_t kGuardByte = 0xC3;
    for (const RowInput& input : DrawRowInputs()) {
        const int whole = int(input.pixels.size());
        for (const int length : {1,  2,  3,  4,  5,  7,  8,  15, 16, 17,  19,
                                 31, 32, 33, 47, 48, 49, 63, 64, 65, 100, whole}) {
            // Source and frame start at every alignment a vector load meets.
            for (const auto& [srcShift, dstShift] :
                 {std::pair{0, 0}, std::pair{1, 1}, std::pair{3, 2}, std::pair{5, 17},
                  std::pair{7, 31}}) {
                const int count = std::min(length, whole);
                std::vector<Argb> src(size_t(count + srcShift));
                std::copy_n(input.pixels.begin(), count, src.begin() + srcShift);
                std::vector<uint8_t> dst(size_t(3 * count + dstShift + 2 * kGuard), kGuardByte);
                uint8_t* row = dst.data() + kGuard + dstShift;
                std::copy_n(input.frame.begin(), 3 * count, row);

                const Argb* pixels = src.data() + srcShift;
                const int done = path.vectorPath ? path.vectorPath(pixels, row, count) : 0;
                if (path.vectorPath != nullptr) {
                    ASSERT_EQ(done, count / 4 * 4) << input.name << " length " << count;
                }
                gfx::drawrow::DrawRowScalar(pixels + done, row + 3 * done, count - done);

                const std::string where = input.name + " length " + std::to_string(count) +
                                          " shifts " + std::to_string(srcShift) + "/" +
                                          std::to_string(dstShift);
                for (int i = 0; i < count; ++i) {
                    const Argb s = input.pixels[size_t(i)];
                    for (int k = 0; k < 3; ++k) {
                        ASSERT_EQ(row[3 * i + k], BlendedByte((s >> (8 * k)) & 0xFF, s >> 24,
                                                              input.frame[size_t(3 * i + k)]))
                            << where << " pixel " << i << " byte " << k;
                    }
                }
                for (int i = 0; i < kGuard + dstShift; ++i) {
                    ASSERT_EQ(dst[size_t(i)], kGuardByte) << where << " before the row";
                }
                for (size_t i = size_t(kGuard + dstShift + 3 * count); i < dst.size(); ++i) {
                    ASSERT_EQ(dst[i], kGuardByte) << where << " after the row";
                }
            }
        }
    }
}

bool Always() {
    return true;
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DrawRowPathTest,
    ::testing::Values(DrawRowPathRow{"Scalar", nullptr, Always},
                      DrawRowPathRow{"Ssse3", gfx::drawrow::DrawRowSsse3, gfx::HasSsse3},
                      DrawRowPathRow{"Avx2", gfx::drawrow::DrawRowAvx2, gfx::HasAvx2}),
    [](const auto& info) { return std::string(info.param.name); });

// The colour fill's paths against the same arithmetic: every alpha over
// every frame byte, and random colours over lengths about the vector widths
// (three of which make the B, G, R pattern repeat) on misaligned rows.
struct FillRowPathRow {
    const char* name;
    int (*vectorPath)(uint8_t*, int, Argb);  // nullptr: the scalar loop alone
    bool (*runs)();
};

void PrintTo(const FillRowPathRow& row, std::ostream* os) {
    *os << row.name;
}

class FillRowPathTest : public ::testing::TestWithParam<FillRowPathRow> {};

TEST_P(FillRowPathTest, EqualsTheArithmetic) {
    const FillRowPathRow& path = GetParam();
    if (!path.runs()) {
        GTEST_SKIP() << "this processor does not run " << path.name;
    }
    constexpr int kGuard = 32;
    constexpr uint8_t kGuardByte = 0xC3;
    std::mt19937 random(11);
    std::vector<std::pair<Argb, int>> fills;  // colour, length in pixels
    for (int a = 0; a < 256; ++a) {
        fills.emplace_back(
            MakeArgb(uint8_t(a), uint8_t(random()), uint8_t(random()), uint8_t(random())), 256);
    }
    for (const int length : {1, 2, 5, 10, 11, 15, 16, 21, 32, 33, 37, 64, 100, 641}) {
        fills.emplace_back(Argb(random()), length);
    }
    for (const auto& [argb, count] : fills) {
        for (const int shift : {0, 1, 7, 31}) {
            std::vector<uint8_t> dst(size_t(3 * count + shift + 2 * kGuard), kGuardByte);
            uint8_t* row = dst.data() + kGuard + shift;
            std::vector<uint8_t> before(size_t(3 * count));
            for (size_t i = 0; i < before.size(); ++i) {
                before[i] = uint8_t(i);  // 256 pixels put every value under each channel
            }
            std::copy(before.begin(), before.end(), row);

            const int done = path.vectorPath ? path.vectorPath(row, count, argb) : 0;
            if (path.vectorPath != nullptr) {
                ASSERT_GE(done, 3 * count - 31) << "length " << count;
            }
            gfx::drawrow::FillRowScalar(row, count, argb, done);

            const std::string where = "colour " + std::to_string(argb) + " length " +
                                      std::to_string(count) + " shift " + std::to_string(shift);
            for (int i = 0; i < 3 * count; ++i) {
                ASSERT_EQ(row[i], BlendedByte((argb >> (8 * (i % 3))) & 0xFF, argb >> 24,
                                              before[size_t(i)]))
                    << where << " byte " << i;
            }
            for (int i = 0; i < kGuard + shift; ++i) {
                ASSERT_EQ(dst[size_t(i)], kGuardByte) << where << " before the row";
            }
            for (size_t i = size_t(kGuard + shift + 3 * count); i < dst.size(); ++i) {
                ASSERT_EQ(dst[i], kGuardByte) << where << " after the row";
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, FillRowPathTest,
    ::testing::Values(FillRowPathRow{"Scalar", nullptr, Always},
                      FillRowPathRow{"Sse2", gfx::drawrow::FillRowSse2, Always},
                      FillRowPathRow{"Avx2", gfx::drawrow::FillRowAvx2, gfx::HasAvx2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
