// Text through Pango and Cairo: fallback faces, measuring, colour and alpha.
#include <gtest/gtest.h>

#include <pango/pangocairo.h>

#include <string>

#include "gfx/text.h"

namespace {

using gfx::Bitmap;
using gfx::Font;
using gfx::MakeArgb;

struct Ink {
    int pixels = 0;  // pixels with any coverage
    int opaque = 0;  // fully covered pixels
    uint32_t maxAlpha = 0;
    // Starts true, so a bitmap without ink would pass; the tests that rely on it also check that
    // some pixel was covered.
    bool colourExact = true;  // every covered pixel carries the colour as is
};

// Alpha sits in the top byte and the colour in the low 24 bits. Comparing those bits directly
// holds for straight colour and fails on premultiplied pixels: at alpha 128 a channel of 200 must
// stay 200, not become 100.
Ink InkOf(const Bitmap& bitmap, gfx::Argb colour) {
    Ink ink;
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            const gfx::Argb p = bitmap.Pixel(x, y);
            const uint32_t a = p >> 24;
            if (a == 0) {
                continue;
            }
            ++ink.pixels;
            ink.opaque += a == 255;
            ink.maxAlpha = std::max(ink.maxAlpha, a);
            ink.colourExact = ink.colourExact && (p & 0xFFFFFF) == (colour & 0xFFFFFF);
        }
    }
    return ink;
}

// Returns a fresh Font, so a test can set a style on its own copy. The tests do not count on this
// family being installed; a fallback face may supply the glyphs.
Font Song(int px = 24) {
    Font font;
    font.family = "宋体";
    font.pixelSize = px;
    return font;
}

TEST(TextTest, MissingFamilyStillRendersChineseAndLatin) {
    for (const char* text : {"虚拟摄像头", "DeDOvuzud 2024", "中文 and Latin"}) {
        const gfx::Argb colour = MakeArgb(255, 250, 40, 10);
        // Rendering and measuring have to agree on the size. The ink checks below then tell drawn
        // glyphs from a blank bitmap of the right size.
        const Bitmap bitmap = gfx::RenderText(text, Song(), colour);
        const gfx::TextSize size = gfx::MeasureText(text, Song());
        EXPECT_EQ(bitmap.Width(), size.width) << text;
        EXPECT_EQ(bitmap.Height(), size.height) << text;
        ASSERT_FALSE(bitmap.Empty()) << text;
        const Ink ink = InkOf(bitmap, colour);
        EXPECT_GT(ink.pixels, 20) << text;
        EXPECT_GT(ink.opaque, 0) << text;
        EXPECT_TRUE(ink.colourExact) << text;
    }
}

TEST(TextTest, EveryChineseGlyphHasInk) {
    // A face without these glyphs would draw boxes or nothing; each glyph of
    // a fallback face leaves ink in its own column band.
    const std::string text = "文字";
    const Bitmap bitmap = gfx::RenderText(text, Song(32), MakeArgb(255, 0, 0, 0));
    ASSERT_FALSE(bitmap.Empty());
    // Both characters are full-width and take about the same advance, so the boundary between them
    // lies near the middle. Counting the halves apart catches a face that draws one glyph and
    // drops the other.
    const int half = bitmap.Width() / 2;
    int left = 0, right = 0;
    for (int y = 0; y < bitmap.Height(); ++y) {
        for (int x = 0; x < bitmap.Width(); ++x) {
            if ((bitmap.Pixel(x, y) >> 24) > 0) {
                (x < half ? left : right) += 1;
            }
        }
    }
    EXPECT_GT(left, 20);
    EXPECT_GT(right, 20);
}

TEST(TextTest, FallbackFaceHasTheChineseGlyphs) {
    // Ink alone would also come from the boxes drawn for missing glyphs: ask
    // Pango whether any glyph of "宋体" text went unresolved.
    PangoFontMap* map = pango_cairo_font_map_get_default();
    // The default font map belongs to Pango and is not released here; the context, layout and
    // description are created for this test and freed at its end.
    PangoContext* context = pango_font_map_create_context(map);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* desc = pango_font_description_from_string("宋体 24px");
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_text(layout, "虚拟摄像头 Latin", -1);
    EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout), 0);
    pango_font_description_free(desc);
    g_object_unref(layout);
    g_object_unref(context);
}

// Each text begins with the whole of the one before it, so the width must grow whatever face is
// picked.
TEST(TextTest, MeasureGrowsWithTheText) {
    int previous = 0;
    for (const char* text : {"a", "ab", "abc 中", "abc 中文 more"}) {
        const gfx::TextSize size = gfx::MeasureText(text, Song());
        EXPECT_GT(size.width, previous) << text;
        EXPECT_GT(size.height, 0) << text;
        previous = size.width;
    }
    EXPECT_GT(gfx::MeasureText("abc", Song(40)).width, gfx::MeasureText("abc", Song(20)).width);
}

TEST(TextTest, StylesChangeTheLine) {
    const std::string text = "Bold text 粗体";
    Font bold = Song();
    bold.bold = true;
    // The width may stay equal, since a bold face can share the regular advances; the ink count
    // below has to grow strictly.
    EXPECT_GE(gfx::MeasureText(text, bold).width, gfx::MeasureText(text, Song()).width);
    const gfx::Argb colour = MakeArgb(255, 0, 0, 255);
    EXPECT_GT(InkOf(gfx::RenderText(text, bold, colour), colour).pixels,
              InkOf(gfx::RenderText(text, Song(), colour), colour).pixels);

    Font underline = Song();
    underline.underline = true;
    EXPECT_GT(InkOf(gfx::RenderText("ab", underline, colour), colour).pixels,
              InkOf(gfx::RenderText("ab", Song(), colour), colour).pixels);

    Font italic = Song();
    italic.italic = true;
    EXPECT_FALSE(gfx::RenderText(text, italic, colour).Empty());
}

TEST(TextTest, ColourAlphaScalesTheCoverage) {
    const gfx::Argb colour = MakeArgb(128, 10, 200, 30);
    const Ink ink = InkOf(gfx::RenderText("Half 半", Song(), colour), colour);
    EXPECT_GT(ink.pixels, 0);
    // A fully covered pixel gets 255 * 128 / 255 = 128, so the strongest alpha is the colour's
    // own.
    EXPECT_EQ(ink.maxAlpha, 128u);
    EXPECT_TRUE(ink.colourExact);
    // Alpha 0 still gives a bitmap with a height: invisible text is not the same as nothing to
    // draw.
    EXPECT_TRUE(gfx::RenderText("x", Song(), MakeArgb(0, 1, 2, 3)).Height() > 0);
}

TEST(TextTest, NothingToDrawGivesAnEmptyBitmap) {
    EXPECT_TRUE(gfx::RenderText("", Song(), MakeArgb(255, 1, 1, 1)).Empty());
    EXPECT_EQ(gfx::MeasureText("", Song()).width, 0);
    EXPECT_TRUE(gfx::RenderText("abc", Song(0), MakeArgb(255, 1, 1, 1)).Empty());
    EXPECT_EQ(gfx::MeasureText("abc", Song(-3)).width, 0);
}

TEST(TextTest, HugeSizesStayBounded) {
    // Asking for 1000000 pixels measures as high as asking for 1024, so larger sizes add nothing.
    const gfx::TextSize capped = gfx::MeasureText("W", Song(1000000));
    EXPECT_EQ(capped.height, gfx::MeasureText("W", Song(1024)).height);
    const Bitmap bitmap = gfx::RenderText("W", Song(1000000), MakeArgb(255, 1, 1, 1));
    EXPECT_FALSE(bitmap.Empty());
    EXPECT_LE(bitmap.Height(), 16384);
}

TEST(TextTest, BrokenUtf8AndNewlinesStayOnOneLine) {
    // 0xC3 opens a two-byte sequence that 0x28 cannot continue, and 0xFF is not valid anywhere in
    // UTF-8. The literal is split because "cd" would otherwise be read as more hex digits of the
    // last escape.
    const Bitmap broken = gfx::RenderText(
        "ab\xC3\x28\xFF"
        "cd",
        Song(), MakeArgb(255, 1, 1, 1));
    EXPECT_FALSE(broken.Empty());
    const gfx::TextSize one = gfx::MeasureText("ab", Song());
    const gfx::TextSize two = gfx::MeasureText("ab\ncd", Song());
    EXPECT_EQ(two.height, one.height);
    EXPECT_GT(two.width, one.width);
}

}  // namespace
