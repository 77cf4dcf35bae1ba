// Picture files: decoding the four formats, refusing what is missing, damaged
// or hostile, GIF animations with their raw delays, and JPEG / PNG saving.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "gfx/draw.h"
#include "gfx/picture.h"
#include "tests/common/test_home.h"

namespace {

using gfx::Argb;
using gfx::Bitmap;
using gfx::MakeArgb;

// No separator is added between the parts, so FixturesDir() has to end in a slash for the path to
// come out right.
std::string Fixture(const std::string& name) {
    return qmtest::FixturesDir() + "gfx/" + name;
}

// Returns a signed int on purpose: EXPECT_NEAR subtracts two of these, and an unsigned difference
// such as 3 - 5 would wrap. Shift 16 gives red, 8 green and 0 blue.
int Channel(Argb p, int shift) {
    return int((p >> shift) & 0xFF);
}

// Alpha must match exactly; the tolerance covers the three colour channels alone, since lossy
// formats move those by a few steps. The checks are EXPECT, not ASSERT, so one bad pixel reports
// each channel that is off and the calling test goes on. The text in where tells apart several
// calls within one test.
void ExpectNearColour(Argb actual, Argb expected, int tolerance, const std::string& where) {
    EXPECT_EQ(actual >> 24, expected >> 24) << where;
    for (int shift : {16, 8, 0}) {
        EXPECT_NEAR(Channel(actual, shift), Channel(expected, shift), tolerance)
            << where << " channel shift " << shift;
    }
}

// The stream is a temporary that is destroyed at the end of the statement, which flushes and
// closes it, so a caller may load the file straight after. Binary mode and the explicit length
// keep NUL and newline bytes as they are. A file already at that path is truncated first.
void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

// GoogleTest builds a new fixture object for each test, so m_oHome lives exactly as long as the
// one test that uses it. The parameterised fixtures below derive from this class to get the same
// Temp().
class PictureTest : public ::testing::Test {
  protected:
    // Plain concatenation: Root() has to end in a slash. Temp("") therefore names the folder
    // itself, which the test for leftover temporary files relies on.
    std::string Temp(const std::string& name) const { return m_oHome.Root() + name; }
    qmtest::TestHome m_oHome;
};

// Every format of the halves fixture: the top half red, the bottom blue.
struct DecodeRow {
    const char* name;
    const char* file;
    // The largest difference allowed per colour channel, from 0 to 255. JPEG gets twice the room
    // of the other two formats.
    int tolerance;
};

const DecodeRow kDecodeRows[] = {
    {"Jpeg", "halves.jpg", 12},
    {"Png", "halves.png", 6},
    {"Bmp", "halves.bmp", 6},
};

// Rows are named in test output instead of dumped as bytes.
void PrintTo(const DecodeRow& row, std::ostream* out) {
    *out << row.file;
}

// WithParamInterface is mixed in beside PictureTest, so a TEST_P body has both GetParam() and
// Temp().
class DecodeTest : public PictureTest, public ::testing::WithParamInterface<DecodeRow> {};

// The sample points lie well away from the seam between the halves and on either side of it, at
// rows 5 and 40 of 48. A picture decoded upside down would swap red and blue and fail both checks,
// which matters for BMP, where rows are normally stored from the bottom up.
TEST_P(DecodeTest, DecodesUprightAndOpaque) {
    Bitmap picture;
    std::string error;
    ASSERT_TRUE(gfx::LoadPicture(Fixture(GetParam().file), picture, &error)) << error;
    ASSERT_EQ(picture.Width(), 64);
    ASSERT_EQ(picture.Height(), 48);
    const int tol = GetParam().tolerance;
    ExpectNearColour(picture.Pixel(10, 5), MakeArgb(255, 0xD0, 0x20, 0x10), tol, "top");
    ExpectNearColour(picture.Pixel(50, 40), MakeArgb(255, 0x10, 0x40, 0xD0), tol, "bottom");

    // A still picture also goes through the animation loader: it must come back as a single frame
    // with delay 0 and the same pixels, so callers need not know beforehand whether a file is
    // animated.
    std::vector<gfx::AnimationFrame> frames;
    ASSERT_TRUE(gfx::LoadAnimation(Fixture(GetParam().file), frames, &error)) << error;
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].delayCs, 0);
    EXPECT_EQ(frames[0].picture.Pixel(50, 40), picture.Pixel(50, 40));
}

// The lambda supplies the last part of each test name. GoogleTest accepts only letters, digits and
// underscores there and requires the names to be unique, so a new row needs a name of that kind.
INSTANTIATE_TEST_SUITE_P(Formats, DecodeTest, ::testing::ValuesIn(kDecodeRows),
                         [](const auto& info) { return info.param.name; });

// The three samples are in bands with alpha 0, 128 and 255. The middle one shows that colours are
// not multiplied by alpha: premultiplied, (32, 192, 64) at alpha 128 would read about (16, 96,
// 32). For the clear band only alpha is compared, as its colour has no visible meaning.
TEST_F(PictureTest, PngKeepsStraightAlpha) {
    Bitmap picture;
    std::string error;
    ASSERT_TRUE(gfx::LoadPicture(Fixture("alpha.png"), picture, &error)) << error;
    ASSERT_EQ(picture.Width(), 30);
    EXPECT_EQ(picture.Pixel(5, 8) >> 24, 0u);
    EXPECT_EQ(picture.Pixel(15, 8), MakeArgb(128, 32, 192, 64));
    EXPECT_EQ(picture.Pixel(25, 8), MakeArgb(255, 32, 192, 64));
}

// A PNG signature and IHDR chunk claiming the given size, then a token IDAT.
std::string PngHeader(uint32_t width, uint32_t height) {
    // Explicit lengths are given to the string constructors in these builders because a plain
    // literal would end at its first NUL byte, and most of the pieces contain some.
    std::string s("\x89PNG\r\n\x1a\n", 8);
    // PNG stores integers with the highest byte first: 20000 is 0x4E20 and is written as 00 00 4E
    // 20.
    auto be32 = [&s](uint32_t v) {
        for (int shift : {24, 16, 8, 0}) {
            s.push_back(char((v >> shift) & 0xFF));
        }
    };
    be32(13);
    s += "IHDR";
    be32(width);
    be32(height);
    s += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
    be32(0);                                      // CRC, not checked first
    be32(10);
    s += "IDAT";
    s += std::string(10, '\0');
    be32(0);
    return s;
}

// A BMP file header and BITMAPINFOHEADER claiming the given size, no pixels.
std::string BmpHeader(int32_t width, int32_t height) {
    std::string s = "BM";
    // BMP stores integers with the lowest byte first, in 2 or 4 bytes: the bit count 24 becomes 18
    // 00.
    auto le = [&s](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            s.push_back(char((v >> (8 * i)) & 0xFF));
        }
    };
    // The size field agrees with what is built: 54 bytes of headers and the 64 filler bytes
    // appended at the end, 118 in all. If the headers grow, this value and the pixel offset below
    // have to change with them.
    le(54 + 64, 4);  // file size
    le(0, 4);
    le(54, 4);  // pixel offset
    le(40, 4);
    le(uint32_t(width), 4);
    // A negative height marks a BMP whose rows run from the top down. The conversion to unsigned
    // keeps the bit pattern, so -20000 and INT32_MIN are written as the file format stores them.
    le(uint32_t(height), 4);
    le(1, 2);
    le(24, 2);
    le(0, 4);
    le(0, 4);
    le(2835, 4);
    le(2835, 4);
    le(0, 4);
    le(0, 4);
    s += std::string(64, '\x7f');
    return s;
}

// SOI, a baseline SOF0 for three components claiming width × height, EOI.
std::string JpegHeader(uint16_t width, uint16_t height) {
    std::string s("\xFF\xD8\xFF\xC0\x00\x11\x08", 7);
    // A JPEG frame header has the height before the width, each with the high byte first, the
    // reverse of the parameter order here.
    s.push_back(char(height >> 8));
    s.push_back(char(height & 0xFF));
    s.push_back(char(width >> 8));
    s.push_back(char(width & 0xFF));
    s += std::string("\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01\xFF\xD9", 12);
    return s;
}

// A GIF header whose logical screen claims width × height, one tiny image.
std::string GifHeader(uint16_t width, uint16_t height) {
    std::string s = "GIF89a";
    // GIF has the width first and the low byte first: 20000 is written as 20 4E, where the JPEG
    // builder writes 4E 20.
    s.push_back(char(width & 0xFF));
    s.push_back(char(width >> 8));
    s.push_back(char(height & 0xFF));
    s.push_back(char(height >> 8));
    s += std::string("\x00\x00\x00", 3);  // no global palette
    s += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x80", 10);
    s += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
    s += std::string("\x02\x02\x44\x01\x00\x3B", 6);
    return s;
}

// A GIF of `frames` 1 × 1 images, each a few bytes.
std::string TinyFramesGif(int frames) {
    std::string s = "GIF89a";
    s += std::string("\x01\x00\x01\x00\x00\x00\x00", 7);  // 1 x 1, no global palette
    for (int i = 0; i < frames; ++i) {
        s += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x80", 10);
        s += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);
        s += std::string("\x02\x02\x44\x01\x00", 5);
    }
    s += ";";
    return s;
}

// One file that must not load. The bytes are a std::string, not a C string, because the built
// headers contain NUL bytes and their length has to be kept.
struct RefuseRow {
    const char* name;
    std::string bytes;
};

// The rows cover distinct reasons for refusal. 8200 x 8200 is 67,240,000 pixels, just above 64 x
// 1024 x 1024 = 67,108,864. 0xC0C0C0C0 squared does not fit a signed 64-bit integer, so a careless
// product could look small or negative. 20000 x 100 is a legal size, so those rows must fail for
// their damaged data. INT32_MIN has no positive counterpart in 32 bits, so simply negating it to
// get the height overflows. The cut PNG header stops after 20 bytes, right behind the width.
std::vector<RefuseRow> RefuseRows() {
    return {
        {"Empty", ""},
        {"NotAPicture", "hello, this is text and no picture at all\n"},
        {"PngClaims20000x20000", PngHeader(20000, 20000)},
        {"PngOver64Megapixels", PngHeader(8200, 8200)},
        {"PngSidesWhoseProductOverflows", PngHeader(0xC0C0C0C0u, 0xC0C0C0C0u)},
        {"PngLongButCut", PngHeader(20000, 100)},
        {"PngOfNoSize", PngHeader(0, 10)},
        {"PngHeaderCut", PngHeader(64, 48).substr(0, 20)},
        {"BmpClaims20000x20000", BmpHeader(20000, 20000)},
        {"BmpTopDownClaims20000x20000", BmpHeader(20000, -20000)},
        {"BmpMostNegativeHeight", BmpHeader(100, INT32_MIN)},
        {"JpegClaims20000x20000", JpegHeader(20000, 20000)},
        {"JpegLongButCut", JpegHeader(20000, 100)},
        {"GifClaims20000x20000", GifHeader(20000, 20000)},
    };
}

// GoogleTest finds PrintTo through the namespace of the row type, so it has to stay in the same
// namespace as the struct. Printing the size in place of the contents keeps binary data out of the
// test log.
void PrintTo(const RefuseRow& row, std::ostream* out) {
    *out << row.name << " (" << row.bytes.size() << " bytes)";
}

class RefuseTest : public PictureTest, public ::testing::WithParamInterface<RefuseRow> {};

// Both loaders get the same bytes and must return false with a message. The file name has no
// telling extension, so the result rests on the contents.
TEST_P(RefuseTest, FailsWithAReason) {
    const std::string path = Temp("hostile.pic");
    WriteBytes(path, GetParam().bytes);
    // The 3 x 3 bitmap is a marker: a loader that resized or cleared its output before it knew the
    // file was good would change the width and be caught below.
    Bitmap picture(3, 3);
    std::string error;
    EXPECT_FALSE(gfx::LoadPicture(path, picture, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(picture.Width(), 3) << "a failed load must leave the output alone";
    std::vector<gfx::AnimationFrame> frames;
    // Cleared so that the message checked at the end comes from LoadAnimation and is not left over
    // from LoadPicture.
    error.clear();
    EXPECT_FALSE(gfx::LoadAnimation(path, frames, &error));
    EXPECT_FALSE(error.empty());
}

INSTANTIATE_TEST_SUITE_P(Files, RefuseTest, ::testing::ValuesIn(RefuseRows()),
                         [](const auto& info) { return info.param.name; });

TEST_F(PictureTest, BmpWithTheOldCoreHeaderDecodes) {
    // A 12-byte header with 16-bit sides: 3 x 2, 24 bits, every pixel red.
    std::string s = "BM";
    auto le = [&s](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            s.push_back(char((v >> (8 * i)) & 0xFF));
        }
    };
    // File size: 14 bytes of file header, 12 of core header and 2 rows of 12 bytes, 50 in all. The
    // pixel data starts right after the two headers, at 26.
    le(14 + 12 + 2 * 12, 4);
    le(0, 4);
    le(14 + 12, 4);
    le(12, 4);
    le(3, 2);
    le(2, 2);
    le(1, 2);
    le(24, 2);
    for (int row = 0; row < 2; ++row) {
        // BMP pixels are stored blue, green, red, so 00 00 FF is red. Three pixels take 9 bytes
        // and each row is padded to a multiple of 4, hence the 3 zero bytes at the end.
        s += std::string("\x00\x00\xFF\x00\x00\xFF\x00\x00\xFF\x00\x00\x00", 12);
    }
    const std::string path = Temp("core.bmp");
    WriteBytes(path, s);
    Bitmap picture;
    std::string error;
    ASSERT_TRUE(gfx::LoadPicture(path, picture, &error)) << error;
    EXPECT_EQ(picture.Width(), 3);
    EXPECT_EQ(picture.Height(), 2);
    EXPECT_EQ(picture.Pixel(2, 1), MakeArgb(255, 255, 0, 0));
}

// The counterpart of the refusal rows: a side of 20000 is refused at 20000 x 20000 but must load
// at 20000 x 100, which is 2,000,000 pixels. A limit on single sides would break this test.
TEST_F(PictureTest, LongPicturesWithinThePixelBoundDecode) {
    // Panoramas: any side, as long as the pixel count is within the bound.
    Bitmap picture;
    std::string error;
    ASSERT_TRUE(gfx::LoadPicture(Fixture("wide.jpg"), picture, &error)) << error;
    EXPECT_EQ(picture.Width(), 16400);
    EXPECT_EQ(picture.Height(), 8);
    ASSERT_TRUE(gfx::LoadPicture(Fixture("panorama.png"), picture, &error)) << error;
    EXPECT_EQ(picture.Width(), 20000);
    EXPECT_EQ(picture.Height(), 100);
    // Column 19990 is close to the right edge, so a decoder that stops or wraps partway along such
    // long rows would show here.
    ExpectNearColour(picture.Pixel(19990, 50), MakeArgb(255, 0x30, 0xA0, 0x50), 2, "far end");
    // At its own proportions, 20000 x 100 reduced to 80 columns would be only 0.4 of a row high.
    // The picture must not vanish through rounding to 0, so the middle of the thumbnail still has
    // to carry its colour.
    const Bitmap thumb = gfx::MakeThumbnail(picture, 80, 60);
    ExpectNearColour(thumb.Pixel(40, 30), MakeArgb(255, 0x30, 0xA0, 0x50), 2, "thumbnail");
}

// Pins the wording of two messages, so changing the text in the loader means changing it here. The
// second part overwrites the same .png path with plain words: the name alone must not make the
// loader take it for a PNG.
TEST_F(PictureTest, AClaimOverTheBoundSaysHowLargeAndWhatTheBoundIs) {
    const std::string path = Temp("huge.png");
    WriteBytes(path, PngHeader(8200, 8200));
    Bitmap picture;
    std::string error;
    EXPECT_FALSE(gfx::LoadPicture(path, picture, &error));
    EXPECT_NE(error.find("too large: 8200 x 8200 is more than 64 megapixels"), std::string::npos)
        << error;
    WriteBytes(path, "plain words, no picture");
    EXPECT_FALSE(gfx::LoadPicture(path, picture, &error));
    EXPECT_NE(error.find("not a picture of a known format"), std::string::npos) << error;
}

// The card: four quarters of known colours, top left red, top right green,
// bottom left blue, bottom right white.
void ExpectCard(const Bitmap& picture, int tolerance, const std::string& where) {
    ASSERT_FALSE(picture.Empty()) << where;
    const int w = picture.Width(), h = picture.Height();
    ExpectNearColour(picture.Pixel(w / 4, h / 4), MakeArgb(255, 0xE0, 0x20, 0x20), tolerance,
                     where + " top left");
    ExpectNearColour(picture.Pixel(3 * w / 4, h / 4), MakeArgb(255, 0x20, 0xC0, 0x20), tolerance,
                     where + " top right");
    ExpectNearColour(picture.Pixel(w / 4, 3 * h / 4), MakeArgb(255, 0x20, 0x20, 0xE0), tolerance,
                     where + " bottom left");
    ExpectNearColour(picture.Pixel(3 * w / 4, 3 * h / 4), MakeArgb(255, 0xFF, 0xFF, 0xFF),
                     tolerance, where + " bottom right");
}

struct CardRow {
    const char* name;
    const char* file;
    int tolerance;
};

// The Exif rows share one expected result. As the four quarters differ in colour, a wrong
// mirroring or turn puts at least two of them in the wrong place. A quarter turn also swaps the
// sides, so ignoring it would fail the 64 x 48 check as well.
const CardRow kCardRows[] = {
    {"WebP", "card.webp", 2},
    {"Heic", "card.heic", 14},
    {"Avif", "card.avif", 14},
    {"Tiff", "card.tif", 2},
    {"Svg", "card.svg", 2},
    {"LosslessJpeg", "lossless.jpg", 2},
    {"ExifNone", "orient1.jpg", 14},
    {"ExifMirrored", "orient2.jpg", 14},
    {"ExifHalfTurn", "orient3.jpg", 14},
    {"ExifFlipped", "orient4.jpg", 14},
    {"ExifTransposed", "orient5.jpg", 14},
    {"ExifQuarterTurnClockwise", "orient6.jpg", 14},
    {"ExifTransversed", "orient7.jpg", 14},
    {"ExifQuarterTurnAnticlockwise", "orient8.jpg", 14},
};

void PrintTo(const CardRow& row, std::ostream* out) {
    *out << row.file;
}

class CardTest : public PictureTest, public ::testing::WithParamInterface<CardRow> {};

TEST_P(CardTest, ShownUprightAtItsOwnSize) {
    Bitmap picture;
    std::string error;
    ASSERT_TRUE(gfx::LoadPicture(Fixture(GetParam().file), picture, &error))
        << error << " (" << GetParam().file << ")";
    EXPECT_EQ(picture.Width(), 64);
    EXPECT_EQ(picture.Height(), 48);
    ExpectCard(picture, GetParam().tolerance, "picture");
    // The thumbnail and the picture decoded for a box come the same way up.
    ExpectCard(gfx::MakeThumbnail(picture, 80, 60), GetParam().tolerance, "thumbnail");
    // The size is not checked here, because a decoder may return more than the box asks for;
    // ExpectCard works from whatever size comes back. The bitmap still holds the earlier picture
    // and has to be replaced by this load.
    ASSERT_TRUE(gfx::LoadPictureFor(Fixture(GetParam().file), 16, 12, picture, &error)) << error;
    ExpectCard(picture, GetParam().tolerance, "for a box");
}

INSTANTIATE_TEST_SUITE_P(Files, CardTest, ::testing::ValuesIn(kCardRows),
                         [](const auto& info) { return info.param.name; });

// The 64 x 48 drawing is scaled by the smaller of 640 / 64 = 10 and 640 / 48 = 13.3, which gives
// 640 x 480 and keeps its proportions. The seam then falls between columns 319 and 320; enlarging
// an already drawn 64 x 48 bitmap with smoothing would blend the colours there.
TEST_F(PictureTest, SvgIsDrawnAtTheSizeItIsShown) {
    Bitmap picture;
    std::string error;
    ASSERT_TRUE(gfx::LoadPictureFor(Fixture("card.svg"), 640, 640, picture, &error)) << error;
    EXPECT_EQ(picture.Width(), 640);
    EXPECT_EQ(picture.Height(), 480);
    ExpectCard(picture, 2, "svg");
    // Sharp at that size: the quarters meet within a pixel.
    ExpectNearColour(picture.Pixel(319, 100), MakeArgb(255, 0xE0, 0x20, 0x20), 2, "edge left");
    ExpectNearColour(picture.Pixel(320, 100), MakeArgb(255, 0x20, 0xC0, 0x20), 2, "edge right");
}

TEST_F(PictureTest, AJpegForABoxIsDecodedReducedButNotBelowTheBox) {
    // The file is 320 x 240 and is reduced by halves down to an eighth. For 100 x 60 a quarter
    // would be 80 x 60, narrower than the box, so the half, 160 x 120, is taken; for 80 x 60 the
    // quarter fits exactly. 20 x 15 and 1 x 1 both stop at 40 x 30, the eighth. A box of 0 x 0
    // means full size.
    struct {
        int boxWidth, boxHeight, width, height;
    } const rows[] = {
        {0, 0, 320, 240}, {320, 240, 320, 240}, {100, 60, 160, 120},
        {80, 60, 80, 60}, {20, 15, 40, 30},     {1, 1, 40, 30},
    };
    for (const auto& row : rows) {
        Bitmap picture;
        std::string error;
        ASSERT_TRUE(
            gfx::LoadPictureFor(Fixture("noisy.jpg"), row.boxWidth, row.boxHeight, picture, &error))
            << error;
        EXPECT_EQ(picture.Width(), row.width) << row.boxWidth << "x" << row.boxHeight;
        EXPECT_EQ(picture.Height(), row.height) << row.boxWidth << "x" << row.boxHeight;
        // A single pixel of a noisy picture is read here, hence the wide tolerance of 40. The row
        // is a quarter of the way down, inside the red upper half at each of the sizes.
        ExpectNearColour(picture.Pixel(row.width / 2, row.height / 4),
                         MakeArgb(255, 0xD0, 0x20, 0x10), 40, "top");
    }
}

TEST_F(PictureTest, AnimatedWebPAndPngGiveEveryFrameWithItsDelay) {
    for (const char* file : {"anim.webp", "anim.png"}) {
        std::vector<gfx::AnimationFrame> frames;
        std::string error;
        ASSERT_TRUE(gfx::LoadAnimation(Fixture(file), frames, &error)) << file << ": " << error;
        ASSERT_EQ(frames.size(), 3u) << file;
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].delayCs, 10) << file << " frame " << i;
            ASSERT_EQ(frames[i].picture.Width(), 64) << file;
            // The red channel tells the frames apart: 40, 120 and 200 for frames 0, 1 and 2. A
            // repeated or misplaced frame would be off by 80, far beyond the tolerance of 3.
            ExpectNearColour(frames[i].picture.Pixel(30, 20),
                             MakeArgb(255, uint8_t(40 + 80 * i), 100, 200), 3,
                             std::string(file) + " frame " + std::to_string(i));
        }
        // Bounded as a GIF is: 3 whole frames of 64 x 48 need 36,864 bytes.
        EXPECT_TRUE(gfx::LoadAnimationWithin(Fixture(file), frames, 36864, &error)) << error;
        EXPECT_FALSE(gfx::LoadAnimationWithin(Fixture(file), frames, 36863, &error)) << file;
        EXPECT_NE(error.find("too large"), std::string::npos) << error;
    }
}

TEST_F(PictureTest, GifHeaderWithinTheLimitsDecodes) {
    // The hand-built GIF of the refusal rows, at a legal size: the refusals
    // above are for the size, not for the bytes.
    const std::string path = Temp("small.gif");
    WriteBytes(path, GifHeader(1, 1));
    Bitmap picture;
    std::string error;
    EXPECT_TRUE(gfx::LoadPicture(path, picture, &error)) << error;
    EXPECT_EQ(picture.Width(), 1);
}

// Three things that cannot be read as a picture: a path that does not exist, a folder and a FIFO.
// For the missing file the message has to contain its name, so that a user can tell which one was
// meant.
TEST_F(PictureTest, MissingFileFails) {
    Bitmap picture;
    std::string error;
    EXPECT_FALSE(gfx::LoadPicture(Temp("nothing-here.png"), picture, &error));
    EXPECT_NE(error.find("nothing-here.png"), std::string::npos) << error;
    EXPECT_FALSE(gfx::LoadPicture(m_oHome.Root(), picture, &error)) << "a folder";
    // A FIFO without a writer would block a plain open for ever.
    const std::string fifo = Temp("fifo.png");
    // The FIFO has no writer during the test. The loader therefore has to find out what kind of
    // file it is without a blocking open; if it does not, the test hangs instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(gfx::LoadPicture(fifo, picture, &error)) << "a FIFO";
    EXPECT_NE(error.find("not a file"), std::string::npos) << error;
}

// (A JPEG that ends early is shown as far as its data goes: below.)
TEST_F(PictureTest, TruncatedFilesFail) {
    for (const char* name : {"halves.png", "halves.bmp", "delay10.gif"}) {
        const std::string whole = qmtest::ReadFile(Fixture(name));
        // Guards the test itself: an unreadable fixture would give an empty string, and its empty
        // half would be refused for the wrong reason.
        ASSERT_FALSE(whole.empty()) << name;
        const std::string path = Temp(std::string("cut-") + name);
        WriteBytes(path, whole.substr(0, whole.size() / 2));
        std::vector<gfx::AnimationFrame> frames;
        std::string error;
        EXPECT_FALSE(gfx::LoadAnimation(path, frames, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

// The mean colour of the 32 x 4 block whose top left is (x, y).
Argb MeanColour(const Bitmap& picture, int x, int y) {
    int sum[3] = {0, 0, 0};
    for (int dy = 0; dy < 4; ++dy) {
        for (int dx = 0; dx < 32; ++dx) {
            const Argb p = picture.Pixel(x + dx, y + dy);
            sum[0] += Channel(p, 16);
            sum[1] += Channel(p, 8);
            sum[2] += Channel(p, 0);
        }
    }
    return MakeArgb(255, uint8_t(sum[0] / 128), uint8_t(sum[1] / 128), uint8_t(sum[2] / 128));
}

// A JPEG that ends early (common from cameras and downloads) shows what its
// data holds and grey below, as picture viewers do; one that ends before its
// picture data begins is refused.
TEST_F(PictureTest, ATruncatedJpegShowsWhatItsDataHolds) {
    const std::string whole = qmtest::ReadFile(Fixture("noisy.jpg"));
    // The first FF DA is taken as the start of the picture data; the marker itself counts as part
    // of data below. The fixture has to keep its rows in order from top to bottom, as a
    // progressive JPEG would hold a coarse version of the whole picture near the start and the row
    // arithmetic would not apply.
    const size_t scan = whole.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    const size_t data = whole.size() - scan;
    const Argb red = MakeArgb(255, 0xD0, 0x20, 0x10);
    const Argb blue = MakeArgb(255, 0x10, 0x40, 0xD0);
    const Argb grey = MakeArgb(255, 128, 128, 128);
    // Rows 20 and 200 are read out of 240, about 8 and 83 percent of the way down. With 97 percent
    // of the data both are present, so the bottom is blue; with 40 percent the top is still there
    // but row 200 was never reached and stays grey. The last two rows end before any picture data,
    // so for them bottom is not used.
    const struct {
        const char* name;
        size_t size;
        bool loads;
        Argb bottom;  // at row 200
    } rows[] = {
        {"MissingTheLastFewPercent", scan + data * 97 / 100, true, blue},
        {"MissingMoreThanHalf", scan + data * 40 / 100, true, grey},
        {"EndingWhereThePictureDataBegins", scan + 2, false, 0},
        {"EndingInTheHeader", 40, false, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Temp(std::string(row.name) + ".jpg");
        WriteBytes(path, whole.substr(0, row.size));
        Bitmap picture;
        std::string error;
        // An ASSERT, since the pixel checks below make no sense if a file that should load did
        // not. For refused rows the loop continues after checking that there is a message.
        ASSERT_EQ(gfx::LoadPicture(path, picture, &error), row.loads) << error;
        if (!row.loads) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        ASSERT_EQ(picture.Width(), 320);
        ASSERT_EQ(picture.Height(), 240);
        ExpectNearColour(MeanColour(picture, 100, 20), red, 24, "top");
        ExpectNearColour(MeanColour(picture, 100, 200), row.bottom, 24, "bottom");
    }
}

struct DelayRow {
    const char* name;
    const char* file;
    size_t frames;
    // Delay in hundredths of a second exactly as the file gives it. The delay0 row expects 0, so a
    // loader that swapped 0 for some default would fail.
    int delayCs;
};

void PrintTo(const DelayRow& row, std::ostream* out) {
    *out << row.file;
}

class GifDelayTest : public PictureTest, public ::testing::WithParamInterface<DelayRow> {};

TEST_P(GifDelayTest, EveryFrameWithItsRawDelayAndTransparency) {
    std::vector<gfx::AnimationFrame> frames;
    std::string error;
    ASSERT_TRUE(gfx::LoadAnimation(Fixture(GetParam().file), frames, &error)) << error;
    ASSERT_EQ(frames.size(), GetParam().frames);
    for (size_t i = 0; i < frames.size(); ++i) {
        const Bitmap& picture = frames[i].picture;
        EXPECT_EQ(frames[i].delayCs, GetParam().delayCs) << "frame " << i;
        ASSERT_EQ(picture.Width(), 64);
        ASSERT_EQ(picture.Height(), 48);
        // The middle is transparent in each frame, so transparency has to survive decoding beyond
        // frame 0. The edge colour below identifies the frame: its red is 60 times the index, at
        // most 180 for the four-frame file.
        EXPECT_EQ(picture.Pixel(32, 24) >> 24, 0u) << "middle of frame " << i;
        ExpectNearColour(picture.Pixel(2, 2), MakeArgb(255, uint8_t(60 * i), 100, 200), 8,
                         "edge of frame " + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, GifDelayTest,
                         ::testing::Values(DelayRow{"Delay10", "delay10.gif", 4, 10},
                                           DelayRow{"Delay0", "delay0.gif", 3, 0}),
                         [](const auto& info) { return info.param.name; });

// Frame i has its box at column 16 + 12 * i, probed 4 columns in: 20, 32, 44 and 56. From frame 1
// on, the previous place is probed 1 column in, for example column 17 in frame 1, which must be
// background again. The corner at (60, 44) is never touched by the box, so it shows whether the
// canvas is carried over between frames.
TEST_F(PictureTest, GifFramesAreCompositedOntoThePreviousCanvas) {
    // moving.gif stores only the rectangle that changed; a frame shows the
    // still background everywhere else and the box where it moved to (rows
    // 16-23, columns from 16, 28, 40, 52).
    std::vector<gfx::AnimationFrame> frames;
    std::string error;
    ASSERT_TRUE(gfx::LoadAnimation(Fixture("moving.gif"), frames, &error)) << error;
    ASSERT_EQ(frames.size(), 4u);
    const Argb background = MakeArgb(255, 0x20, 0x40, 0xC0);
    const Argb box = MakeArgb(255, 0xF0, 0xE0, 0x10);
    for (int i = 0; i < 4; ++i) {
        const Bitmap& picture = frames[size_t(i)].picture;
        const std::string name = "frame " + std::to_string(i);
        ExpectNearColour(picture.Pixel(60, 44), background, 8, name + " corner");
        ExpectNearColour(picture.Pixel(16 + 12 * i + 4, 20), box, 8, name + " box");
        if (i > 0) {
            ExpectNearColour(picture.Pixel(16 + 12 * (i - 1) + 1, 20), background, 8,
                             name + " where the box was");
        }
    }
}

TEST_F(PictureTest, LoadPictureOfAGifGivesItsFirstFrame) {
    Bitmap picture;
    std::string error;
    ASSERT_TRUE(gfx::LoadPicture(Fixture("delay10.gif"), picture, &error)) << error;
    ASSERT_EQ(picture.Width(), 64);
    EXPECT_EQ(picture.Pixel(32, 24) >> 24, 0u);
    ExpectNearColour(picture.Pixel(2, 2), MakeArgb(255, 0, 100, 200), 8, "edge");
}

// The bound is inclusive and counts whole canvases for the whole animation. The vector is cleared
// before the refused call, so the last check shows that no frames decoded on the way are handed
// out.
TEST_F(PictureTest, AnimationAboveTheMemoryBoundIsRefused) {
    // delay10.gif: 4 frames of 64 × 48 × 4 bytes = 49,152 bytes.
    std::vector<gfx::AnimationFrame> frames;
    std::string error;
    EXPECT_TRUE(gfx::LoadAnimationWithin(Fixture("delay10.gif"), frames, 49152, &error)) << error;
    EXPECT_EQ(frames.size(), 4u);
    frames.clear();
    EXPECT_FALSE(gfx::LoadAnimationWithin(Fixture("delay10.gif"), frames, 49151, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_TRUE(frames.empty());
}

TEST_F(PictureTest, TinyFramesCountAtLeastAPageAgainstTheMemoryBound) {
    // Pixels alone would let a file of tiny frames hold millions of them,
    // each with its packet and bitmap; every frame costs at least a page.
    const std::string path = Temp("tiny.gif");
    WriteBytes(path, TinyFramesGif(3));
    std::vector<gfx::AnimationFrame> frames;
    std::string error;
    // A 1 x 1 frame has only 4 bytes of pixels, so by pixels alone 3 frames would count 12 bytes.
    // Passing at three times the minimum and failing one byte below shows that the minimum is what
    // gets charged.
    EXPECT_TRUE(gfx::LoadAnimationWithin(path, frames, 3 * gfx::kMinAnimationFrameBytes, &error))
        << error;
    EXPECT_EQ(frames.size(), 3u);
    frames.clear();
    EXPECT_FALSE(
        gfx::LoadAnimationWithin(path, frames, 3 * gfx::kMinAnimationFrameBytes - 1, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;

    // One frame more than the default bound allows, in a file of 1.4 MB.
    const int many = int(gfx::kMaxAnimationBytes / gfx::kMinAnimationFrameBytes) + 1;
    WriteBytes(path, TinyFramesGif(many));
    error.clear();
    EXPECT_FALSE(gfx::LoadAnimation(path, frames, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;
    EXPECT_TRUE(frames.empty());
    gfx::Bitmap first;
    // The bound belongs to animations: LoadPicture needs just the first frame, so the same file
    // must still open as a still picture.
    EXPECT_TRUE(gfx::LoadPicture(path, first, &error)) << "the first frame alone: " << error;
}

// Frame by frame: the frames and delays of the all-frames loader, counted
// only as pages against the bound, and stopped as soon as the callee says.
TEST_F(PictureTest, FramesHandedOverOneByOneAreTheLoadersFrames) {
    std::vector<gfx::AnimationFrame> whole;
    std::string error;
    ASSERT_TRUE(gfx::LoadAnimation(Fixture("moving.gif"), whole, &error)) << error;
    std::vector<gfx::AnimationFrame> handed;
    // The callee gets the frame by non-const reference and moves the picture out. Later frames
    // must not suffer from that, although they build on earlier ones; the comparison with the
    // frames loaded as a whole below would show it.
    const auto keep = [&handed](gfx::AnimationFrame& frame) {
        handed.push_back(std::move(frame));
        return true;
    };
    // 4 frames of 64 × 48 would take 49,152 bytes whole; four pages do here.
    ASSERT_TRUE(gfx::LoadAnimationFrames(Fixture("moving.gif"), keep,
                                         4 * gfx::kMinAnimationFrameBytes, &error))
        << error;
    ASSERT_EQ(handed.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
        EXPECT_EQ(handed[i].delayCs, whole[i].delayCs) << i;
        ASSERT_EQ(handed[i].picture.Width(), whole[i].picture.Width());
        // Compares the raw memory, so the pixels must agree exactly and not just within a
        // tolerance. The byte count is stride times height, whole rows.
        EXPECT_EQ(0, std::memcmp(handed[i].picture.Data(), whole[i].picture.Data(),
                                 size_t(whole[i].picture.Stride()) * whole[i].picture.Height()))
            << i;
    }
    EXPECT_FALSE(gfx::LoadAnimationFrames(Fixture("moving.gif"), keep,
                                          4 * gfx::kMinAnimationFrameBytes - 1, &error));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;

    int calls = 0;
    error.clear();
    EXPECT_FALSE(gfx::LoadAnimationFrames(
        Fixture("moving.gif"), [&calls](gfx::AnimationFrame&) { return ++calls < 2; },
        gfx::kMaxAnimationBytes, &error));
    EXPECT_EQ(calls, 2) << "no frame after the refusal";
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

TEST_F(PictureTest, JpegRoundTripKeepsSizeAndColour) {
    Bitmap picture(50, 30);
    picture.Fill(MakeArgb(255, 40, 160, 220));
    for (int y = 0; y < 15; ++y) {
        for (int x = 0; x < 50; ++x) {
            picture.SetPixel(x, y, MakeArgb(255, 230, 30, 20));
        }
    }
    const std::string path = Temp("round.jpg");
    std::string error;
    ASSERT_TRUE(gfx::SaveJpeg(picture, path, 90, &error)) << error;
    // LoadPicture recognises several formats, so loading the file back would not prove that a JPEG
    // was written; the leading bytes do.
    EXPECT_EQ(qmtest::ReadFile(path).substr(0, 3), "\xFF\xD8\xFF");
    Bitmap back;
    ASSERT_TRUE(gfx::LoadPicture(path, back, &error)) << error;
    ASSERT_EQ(back.Width(), 50);
    ASSERT_EQ(back.Height(), 30);
    // Rows 4 and 25 keep clear of the colour change at row 15, where JPEG blocks that contain both
    // colours blur.
    ExpectNearColour(back.Pixel(25, 4), MakeArgb(255, 230, 30, 20), 12, "top");
    ExpectNearColour(back.Pixel(25, 25), MakeArgb(255, 40, 160, 220), 12, "bottom");
}

TEST_F(PictureTest, JpegOfAFrameIsUpright) {
    // A bottom-up frame: red on top in the picture, which is the last row in
    // memory.
    constexpr int kWidth = 33, kHeight = 21;  // odd sizes, padded rows
    const platform::BITMAPINFO info = platform::MakeBgr24Info(kWidth, kHeight);
    std::vector<uint8_t> bytes(size_t(info.bmiHeader.biSizeImage));
    // The view is laid over the memory of bytes, which therefore has to stay alive and unresized
    // until SaveJpeg has read it.
    gfx::FrameView frame(bytes.data(), info);
    gfx::FillRect(frame, gfx::Rect{0, 0, kWidth, kHeight}, MakeArgb(255, 20, 40, 230));
    // Painted over the first fill, so rows 0 to 9 are red and 10 to 20 blue. Rows 3 and 18 are
    // read back below; saved upside down, row 3 would show what was at row 17, blue.
    gfx::FillRect(frame, gfx::Rect{0, 0, kWidth, 10}, MakeArgb(255, 230, 30, 20));
    const std::string path = Temp("frame.jpg");
    std::string error;
    ASSERT_TRUE(gfx::SaveJpeg(frame, path, 95, &error)) << error;
    Bitmap back;
    ASSERT_TRUE(gfx::LoadPicture(path, back, &error)) << error;
    ASSERT_EQ(back.Width(), kWidth);
    ASSERT_EQ(back.Height(), kHeight);
    ExpectNearColour(back.Pixel(16, 3), MakeArgb(255, 230, 30, 20), 12, "top");
    ExpectNearColour(back.Pixel(16, 18), MakeArgb(255, 20, 40, 230), 12, "bottom");
}

// The gradients with the x ^ y pattern on top give the encoder detail to discard; a plain fill
// would compress to nearly the same size at any quality. The largest values are 252 and 63, so
// nothing wraps in the casts.
TEST_F(PictureTest, JpegQualityChangesTheSize) {
    Bitmap picture(64, 64);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            picture.SetPixel(x, y, MakeArgb(255, uint8_t(x * 4), uint8_t(y * 4), uint8_t(x ^ y)));
        }
    }
    ASSERT_TRUE(gfx::SaveJpeg(picture, Temp("q10.jpg"), 10));
    ASSERT_TRUE(gfx::SaveJpeg(picture, Temp("q100.jpg"), 100));
    EXPECT_LT(qmtest::ReadFile(Temp("q10.jpg")).size(), qmtest::ReadFile(Temp("q100.jpg")).size());
}

TEST_F(PictureTest, PngRoundTripIsExact) {
    Bitmap picture(7, 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            // Alpha runs from 0 to 240 across the columns, and column 0 has colour under alpha 0.
            // An exact match therefore needs straight alpha to be written and read back:
            // premultiplying would lose that colour entirely and round the others.
            picture.SetPixel(x, y, MakeArgb(uint8_t(x * 40), uint8_t(y * 50), uint8_t(x + y), 9));
        }
    }
    const std::string path = Temp("round.png");
    std::string error;
    ASSERT_TRUE(gfx::SavePng(picture, path, &error)) << error;
    Bitmap back;
    ASSERT_TRUE(gfx::LoadPicture(path, back, &error)) << error;
    ASSERT_EQ(back.Width(), 7);
    ASSERT_EQ(back.Height(), 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            ASSERT_EQ(back.Pixel(x, y), picture.Pixel(x, y)) << x << "," << y;
        }
    }
}

TEST_F(PictureTest, SavingReplacesAnOldFileAndLeavesNoTemporaryFile) {
    const std::string path = Temp("snap.jpg");
    WriteBytes(path, "old contents");
    Bitmap picture(8, 8);
    picture.Fill(MakeArgb(255, 1, 2, 3));
    // Saved without a quality or an error pointer, which covers the default arguments as well as
    // the replacing of the old file.
    ASSERT_TRUE(gfx::SaveJpeg(picture, path));
    EXPECT_EQ(qmtest::ReadFile(path).substr(0, 2), "\xFF\xD8");
    ASSERT_TRUE(gfx::SavePng(picture, Temp("snap.png")));
    int entries = 0;
    for (const char* name : {"snap.jpg", "snap.png"}) {
        struct stat st {};
        // The comparison adds 1 for each file that exists, so 2 means both pictures are there
        // under their final names.
        entries += ::stat(Temp(name).c_str(), &st) == 0;
    }
    EXPECT_EQ(entries, 2);
    const std::string listing = Temp("");
    // Nothing else beside them: the temporary files were renamed away.
    std::string command;
    int others = 0;
    if (DIR* dir = ::opendir(listing.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            const std::string n = e->d_name;
            // rfind with position 0 tests whether the name starts with "snap.". Other entries of
            // the folder do not count, so the check does not depend on what else the test home
            // contains.
            others += n.rfind("snap.", 0) == 0 && n != "snap.jpg" && n != "snap.png";
        }
        ::closedir(dir);
    }
    EXPECT_EQ(others, 0);
}

// Saving must not create missing folders, and a bitmap without pixels must not produce a file that
// claims success. The message is cleared between calls so that each check sees the one from its
// own call.
TEST_F(PictureTest, SavingFailsClearly) {
    Bitmap picture(8, 8);
    std::string error;
    EXPECT_FALSE(gfx::SaveJpeg(picture, Temp("no/such/folder/a.jpg"), 90, &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(gfx::SavePng(picture, Temp("no/such/folder/a.png"), &error));
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(gfx::SaveJpeg(Bitmap(), Temp("empty.jpg"), 90, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(gfx::SavePng(Bitmap(), Temp("empty.png")));
}

// The sizes include ones with quite different proportions from the 64 x 48 source and a single
// pixel; the result must have the requested size each time, so callers can lay out a grid without
// asking for it.
TEST_F(PictureTest, ThumbnailHasExactlyTheSizeAsked) {
    Bitmap picture;
    ASSERT_TRUE(gfx::LoadPicture(Fixture("halves.png"), picture));
    for (auto [w, h] :
         {std::pair{120, 90}, std::pair{31, 7}, std::pair{1, 1}, std::pair{300, 10}}) {
        const Bitmap thumb = gfx::MakeThumbnail(picture, w, h);
        EXPECT_EQ(thumb.Width(), w);
        EXPECT_EQ(thumb.Height(), h);
    }
    // Half the source size, so rows 2 and 21 of 24 correspond to about rows 4 and 42 of 48, well
    // inside the red and blue halves.
    const Bitmap thumb = gfx::MakeThumbnail(picture, 32, 24);
    ExpectNearColour(thumb.Pixel(16, 2), MakeArgb(255, 0xD0, 0x20, 0x10), 8, "top");
    ExpectNearColour(thumb.Pixel(16, 21), MakeArgb(255, 0x10, 0x40, 0xD0), 8, "bottom");
    // Two edge cases that differ: an empty source still gives a bitmap of the requested size,
    // while a requested side of 0 gives an empty bitmap.
    const Bitmap blank = gfx::MakeThumbnail(Bitmap(), 16, 12);
    EXPECT_EQ(blank.Width(), 16);
    EXPECT_EQ(blank.Height(), 12);
    EXPECT_TRUE(gfx::MakeThumbnail(picture, 0, 12).Empty());
}

}  // namespace
