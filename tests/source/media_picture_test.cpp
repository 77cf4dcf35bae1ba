// How the pictures of media files come out, in the player and in the
// thumbnails: turned as the stream's display matrix says, in the colours of
// the stream's matrix and range, stretched or fitted with bars.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media/media_utils.h"
#include "source/media/deinterlacer.h"
#include "media/media_decode.h"
#include "source/media/media_player.h"
#include "tests/common/test_home.h"

namespace {

using namespace std::chrono_literals;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kThumbWidth = 80;
constexpr int kThumbHeight = 60;

std::string Fixture(const std::string& name) {
    return qmtest::FixturesDir() + "media/" + name;
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

using Rgb = std::array<int, 3>;

// A bottom-up B, G, R picture of width × height, read at (x, y) from the top.
Rgb PixelAt(const std::vector<uint8_t>& bgr, int width, int height, int x, int y) {
    const size_t at = (static_cast<size_t>(height - 1 - y) * width + x) * 3;
    return {bgr[at + 2], bgr[at + 1], bgr[at]};
}

std::string Describe(const Rgb& c) {
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
           ")";
}

int WorstError(const Rgb& got, const Rgb& want) {
    int worst = 0;
    for (int i = 0; i < 3; ++i) {
        worst = std::max(worst, std::abs(got[i] - want[i]));
    }
    return worst;
}

// The first picture the player shows of `path`, 640 × 480 bottom-up.
std::vector<uint8_t> FirstPicture(const std::string& path, media::Fit fit = {}) {
    CMediaPlayer player;
    player.SetFit(fit);
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 3);
    EXPECT_EQ(player.Open(path.c_str(), kWidth, kHeight), 0);
    EXPECT_TRUE(WaitUntil([&] { return player.PublishedPictures() > 0; }, 5000));
    EXPECT_EQ(player.CopyFrame(frame.data()), static_cast<int>(frame.size()));
    return frame;
}

// The thumbnail of `path`, 80 × 60 bottom-up (the bitmap's own row order).
std::vector<uint8_t> Thumbnail(const std::string& path, const std::string& bmp) {
    EXPECT_TRUE(MakeVideoThumbnail(path.c_str(), bmp.c_str()));
    const std::string file = qmtest::ReadFile(bmp);
    const size_t bytes = static_cast<size_t>(kThumbWidth) * kThumbHeight * 3;
    if (file.size() < 54 + bytes) {
        ADD_FAILURE() << "no thumbnail of " << path;
        return std::vector<uint8_t>(bytes, 0);
    }
    return std::vector<uint8_t>(file.begin() + 54, file.begin() + 54 + static_cast<long>(bytes));
}

// Writes a display matrix into the track header of the copy of an MP4 at
// `to`: a, b, c, d (whole numbers) and the translation, as a camera writes
// them for its turns and mirrors.
void WriteTrackMatrix(const std::string& from, const std::string& to, int a, int b, int c, int d,
                      int tx, int ty) {
    std::string file = qmtest::ReadFile(from);
    const size_t tkhd = file.find("tkhd");
    ASSERT_NE(tkhd, std::string::npos);
    // Version 0 track header: the matrix 40 bytes after the box's type.
    const size_t at = tkhd + 4 + 40;
    ASSERT_EQ(file[tkhd + 4], 0) << "a version 0 track header";
    const int32_t values[9] = {a * 65536, b * 65536,  0,          c * 65536, d * 65536,
                               0,         tx * 65536, ty * 65536, 1 << 30};
    for (int i = 0; i < 9; ++i) {
        const uint32_t v = static_cast<uint32_t>(values[i]);
        for (int k = 0; k < 4; ++k) {
            file[at + i * 4 + k] = static_cast<char>(v >> (24 - 8 * k));
        }
    }
    std::ofstream(to, std::ios::binary | std::ios::trunc) << file;
}

const Rgb kRed{255, 0, 0}, kGreen{0, 255, 0}, kBlue{0, 0, 255}, kWhite{255, 255, 255};

struct TurnRow {
    const char* name;
    int a, b, c, d, tx, ty;  // the track matrix; (0, 0, …) leaves the file as it is
    const char* file;        // a fixture marked by the muxer itself, or null
    Rgb topLeft, topRight, bottomLeft, bottomRight;
};

// The quadrant clip (red, green over blue, white; 320 × 160) under every
// turn and mirror a camera writes: each quadrant lands where it is meant to
// be seen, in the player and in the thumbnail.
TEST(MediaPictureTest, TheDisplayMatrixTurnsThePictureUpright) {
    const TurnRow rows[] = {
        {"as stored", 1, 0, 0, 1, 0, 0, nullptr, kRed, kGreen, kBlue, kWhite},
        // (x, y) → (h − y, x): a phone held upright.
        {"quarter clockwise", 0, 1, -1, 0, 160, 0, nullptr, kBlue, kRed, kWhite, kGreen},
        {"half turn", -1, 0, 0, -1, 320, 160, nullptr, kWhite, kBlue, kGreen, kRed},
        {"quarter anticlockwise", 0, -1, 1, 0, 0, 320, nullptr, kGreen, kWhite, kRed, kBlue},
        {"mirrored left to right", -1, 0, 0, 1, 320, 0, nullptr, kGreen, kRed, kWhite, kBlue},
        {"mirrored top to bottom", 1, 0, 0, -1, 0, 160, nullptr, kBlue, kWhite, kRed, kGreen},
        // FFmpeg's own rotate=90 mark, which its player shows a quarter
        // anticlockwise.
        {"the muxer's rotate=90", 0, 0, 0, 0, 0, 0, "quad90.mp4", kGreen, kWhite, kRed, kBlue},
    };
    qmtest::TestHome home;
    for (const TurnRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::string path = Fixture(row.file ? row.file : "quad.mp4");
        if (!row.file) {
            path = home.Root() + "turned.mp4";
            WriteTrackMatrix(Fixture("quad.mp4"), path, row.a, row.b, row.c, row.d, row.tx, row.ty);
        }
        const Rgb want[4] = {row.topLeft, row.topRight, row.bottomLeft, row.bottomRight};
        const std::vector<uint8_t> shown = FirstPicture(path);
        const std::vector<uint8_t> thumb = Thumbnail(path, home.Root() + "turned.bmp");
        for (int quadrant = 0; quadrant < 4; ++quadrant) {
            const int qx = quadrant % 2;
            const int qy = quadrant / 2;
            const Rgb got = PixelAt(shown, kWidth, kHeight, kWidth / 4 + qx * kWidth / 2,
                                    kHeight / 4 + qy * kHeight / 2);
            EXPECT_LE(WorstError(got, want[quadrant]), 12)
                << "player, quadrant " << quadrant << ": " << Describe(got);
            const Rgb small =
                PixelAt(thumb, kThumbWidth, kThumbHeight, kThumbWidth / 4 + qx * kThumbWidth / 2,
                        kThumbHeight / 4 + qy * kThumbHeight / 2);
            EXPECT_LE(WorstError(small, want[quadrant]), 12)
                << "thumbnail, quadrant " << quadrant << ": " << Describe(small);
        }
    }
}

// The colour card (pure red, green, blue, grey 40 and 220, an orange) written
// losslessly in BT.601, BT.709 and BT.2020 (10-bit), each in limited and full
// range: every block comes out within 3 of the card in every channel, in the
// player and in the thumbnail.
TEST(MediaPictureTest, TheColourCardComesOutInItsOwnColoursInEveryMatrixAndRange) {
    const Rgb card[6] = {{255, 0, 0},  {0, 255, 0},     {0, 0, 255},
                         {40, 40, 40}, {220, 220, 220}, {200, 100, 50}};
    qmtest::TestHome home;
    for (const char* matrix : {"bt601", "bt709", "bt2020"}) {
        for (const char* range : {"tv", "pc"}) {
            const std::string name = std::string("card_") + matrix + "_" + range + ".mp4";
            SCOPED_TRACE(name);
            const std::vector<uint8_t> shown = FirstPicture(Fixture(name));
            const std::vector<uint8_t> thumb = Thumbnail(Fixture(name), home.Root() + "card.bmp");
            int worst = 0;
            int worstThumb = 0;
            for (int block = 0; block < 6; ++block) {
                // Blocks of 64 × 64, three a row, in a card of 192 × 128.
                const double fx = (block % 3 * 64 + 32) / 192.0;
                const double fy = (block / 3 * 64 + 32) / 128.0;
                const Rgb got = PixelAt(shown, kWidth, kHeight, static_cast<int>(fx * kWidth),
                                        static_cast<int>(fy * kHeight));
                const Rgb small =
                    PixelAt(thumb, kThumbWidth, kThumbHeight, static_cast<int>(fx * kThumbWidth),
                            static_cast<int>(fy * kThumbHeight));
                EXPECT_LE(WorstError(got, card[block]), 3)
                    << "player, block " << block << ": " << Describe(got) << " for "
                    << Describe(card[block]);
                EXPECT_LE(WorstError(small, card[block]), 3)
                    << "thumbnail, block " << block << ": " << Describe(small) << " for "
                    << Describe(card[block]);
                worst = std::max(worst, WorstError(got, card[block]));
                worstThumb = std::max(worstThumb, WorstError(small, card[block]));
            }
            std::printf("%s: worst channel error %d (player), %d (thumbnail)\n", name.c_str(),
                        worst, worstThumb);
        }
    }
}

// Pixels whose luma differs by more than half the range from the pixel
// below: the comb of two fields woven into one picture.
int CombedPixels(const std::vector<uint8_t>& bgr) {
    int combed = 0;
    for (int y = 0; y + 1 < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Rgb a = PixelAt(bgr, kWidth, kHeight, x, y);
            const Rgb b = PixelAt(bgr, kWidth, kHeight, x, y + 1);
            combed += std::abs(a[1] - b[1]) > 128 ? 1 : 0;
        }
    }
    return combed;
}

// An interlaced clip (a bar moving 32 pixels a field) shows no comb: its
// pictures, marked interlaced by the decoder, are deinterlaced. Woven, about
// every row pair at both of the bar's edges combs (some 30,000 pixels).
TEST(MediaPictureTest, InterlacedPicturesAreDeinterlaced) {
    CMediaPlayer player;
    std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 3);
    ASSERT_EQ(player.Open(Fixture("interlaced.mp4").c_str(), kWidth, kHeight), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.PublishedPictures() >= 5; }, 5000));
    ASSERT_EQ(player.CopyFrame(frame.data()), static_cast<int>(frame.size()));
    const int combed = CombedPixels(frame);
    std::printf("interlaced.mp4: %d combed pixels\n", combed);
    EXPECT_LT(combed, 1000);
}

// Only pictures marked interlaced go through the filter: a progressive
// stream's pictures pass as they are (fine horizontal detail kept).
TEST(MediaPictureTest, ProgressivePicturesPassTheDeinterlacerUntouched) {
    media::FramePtr picture(av_frame_alloc());
    picture->width = 64;
    picture->height = 64;
    picture->format = AV_PIX_FMT_YUV420P;
    ASSERT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
    media::Deinterlacer deinterlacer({1, 25});
    for (int i = 0; i < 3; ++i) {
        picture->pts = i;
        const AVFrame* seen = nullptr;
        deinterlacer.Process(picture.get(), [&](AVFrame* out) {
            seen = out;
            return true;
        });
        EXPECT_EQ(seen, picture.get());
    }
    EXPECT_FALSE(deinterlacer.Active());
    // Marked interlaced: through the filter, a picture later.
    picture->interlaced_frame = 1;
    int out = 0;
    for (int i = 3; i < 6; ++i) {
        picture->pts = i;
        deinterlacer.Process(picture.get(), [&](AVFrame* f) {
            EXPECT_NE(f, picture.get());
            ++out;
            return true;
        });
    }
    EXPECT_TRUE(deinterlacer.Active());
    deinterlacer.Drain([&](AVFrame*) {
        ++out;
        return true;
    });
    EXPECT_EQ(out, 3);
}

// Stretch off: the picture keeps its shape inside the frame with bars of
// the bar colour; a portrait (turned) picture gets bars at the sides.
TEST(MediaPictureTest, FittedPicturesKeepTheirShapeWithBars) {
    const uint32_t bar = 0x204060;
    const Rgb barRgb{0x20, 0x40, 0x60};
    qmtest::TestHome home;
    // 320 x 160 in 640 x 480: 640 x 320, bars of 80 rows above and below.
    const std::vector<uint8_t> wide = FirstPicture(Fixture("quad.mp4"), {false, bar});
    EXPECT_EQ(PixelAt(wide, kWidth, kHeight, 320, 40), barRgb);
    EXPECT_EQ(PixelAt(wide, kWidth, kHeight, 320, 440), barRgb);
    EXPECT_LE(WorstError(PixelAt(wide, kWidth, kHeight, 160, 90), kRed), 12);
    EXPECT_LE(WorstError(PixelAt(wide, kWidth, kHeight, 480, 390), kWhite), 12);
    // Turned a quarter: 160 x 320 shown 240 x 480, bars of 200 columns.
    const std::string turned = home.Root() + "turned.mp4";
    WriteTrackMatrix(Fixture("quad.mp4"), turned, 0, 1, -1, 0, 160, 0);
    const std::vector<uint8_t> tall = FirstPicture(turned, {false, bar});
    EXPECT_EQ(PixelAt(tall, kWidth, kHeight, 100, 240), barRgb);
    EXPECT_EQ(PixelAt(tall, kWidth, kHeight, 540, 240), barRgb);
    EXPECT_LE(WorstError(PixelAt(tall, kWidth, kHeight, 260, 120), kBlue), 12);
    EXPECT_LE(WorstError(PixelAt(tall, kWidth, kHeight, 380, 360), kGreen), 12);
}

}  // namespace
