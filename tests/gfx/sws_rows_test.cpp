// Conversions of packed pictures that end where an unmapped page begins:
// nothing past the picture is read, and the output is what one sws_scale call
// on a padded copy gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/picture.h"
#include "gfx/sws_rows.h"
#include "tests/common/guarded_bytes.h"
#include "tests/common/test_home.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

struct ScaleRow {
    const char* name;
    int width, height;
    int outWidth, outHeight;
    AVPixelFormat outFormat;
    bool bottomUp;  // read with a negative stride from the last row in memory
};

std::ostream& operator<<(std::ostream& os, const ScaleRow& row) {
    return os << row.name;
}

std::vector<uint8_t> Pattern(size_t bytes) {
    std::vector<uint8_t> v(bytes);
    for (size_t i = 0; i < bytes; ++i) {
        v[i] = uint8_t(i * 7 + i / 1931);
    }
    return v;
}

// The output planes of one conversion, packed into one vector.
std::vector<uint8_t> Convert(const ScaleRow& row, const uint8_t* picture, bool inBounds) {
    gfx::SwsPtr sws(sws_getContext(row.width, row.height, AV_PIX_FMT_BGR24, row.outWidth,
                                   row.outHeight, row.outFormat, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr));
    EXPECT_TRUE(sws);
    uint8_t* planes[4] = {};
    int strides[4] = {};
    const int bytes =
        av_image_alloc(planes, strides, row.outWidth, row.outHeight, row.outFormat, 1);
    EXPECT_GT(bytes, 0);
    std::memset(planes[0], 0, size_t(bytes));
    const int stride = (row.width * 3 + 3) & ~3;
    const uint8_t* first = row.bottomUp ? picture + size_t(stride) * (row.height - 1) : picture;
    const int step = row.bottomUp ? -stride : stride;
    int written = 0;
    if (inBounds) {
        std::vector<uint8_t> edge;
        written = gfx::ScalePackedInBounds(sws.get(), first, step, row.height, row.outWidth,
                                           row.outHeight, planes, strides, edge);
    } else {
        const uint8_t* src[4] = {first, nullptr, nullptr, nullptr};
        const int srcStrides[4] = {step, 0, 0, 0};
        written = sws_scale(sws.get(), src, srcStrides, 0, row.height, planes, strides);
    }
    EXPECT_EQ(written, row.outHeight);
    std::vector<uint8_t> out(planes[0], planes[0] + bytes);
    av_freep(&planes[0]);
    return out;
}

class ScaleInBoundsTest : public testing::TestWithParam<ScaleRow> {};

TEST_P(ScaleInBoundsTest, ReadsNothingPastThePictureAndGivesTheSamePixels) {
    const ScaleRow& row = GetParam();
    const size_t bytes = size_t((row.width * 3 + 3) & ~3) * size_t(row.height);
    const std::vector<uint8_t> picture = Pattern(bytes);
    // The reference reads a copy with room after it; ours reads the guarded one.
    std::vector<uint8_t> padded(picture);
    padded.resize(bytes + gfx::kSwsRowPadding, 0);
    qmtest::GuardedBytes guarded(bytes);
    ASSERT_NE(guarded.Data(), nullptr);
    std::memcpy(guarded.Data(), picture.data(), bytes);
    EXPECT_EQ(Convert(row, guarded.Data(), true), Convert(row, padded.data(), false));
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ScaleInBoundsTest,
    testing::Values(ScaleRow{"ThumbnailOf720p", 1280, 720, 80, 60, AV_PIX_FMT_BGR24, false},
                    ScaleRow{"OddSidesToYuv", 641, 481, 641, 481, AV_PIX_FMT_YUV420P, false},
                    ScaleRow{"BottomUpFrameToYuv", 641, 481, 641, 481, AV_PIX_FMT_YUV420P, true},
                    ScaleRow{"BottomUpScaledUp", 320, 240, 640, 480, AV_PIX_FMT_BGR24, true},
                    ScaleRow{"OneRow", 97, 1, 48, 1, AV_PIX_FMT_BGR24, false},
                    ScaleRow{"TallPictureToAThumbnail", 64, 8240, 80, 60, AV_PIX_FMT_BGR24, false},
                    ScaleRow{"TallBottomUpToAThumbnail", 64, 8240, 80, 60, AV_PIX_FMT_BGR24, true},
                    ScaleRow{"WidePictureToAThumbnail", 8256, 48, 80, 60, AV_PIX_FMT_BGR24, false}),
    testing::PrintToStringParamName());

// A snapshot of a frame that ends at the page: the JPEG writer reads the
// bottom-up frame through the same guard.
TEST(ScaleInBoundsJpegTest, SnapshotOfAFrameAtTheEndOfAPage) {
    constexpr int kWidth = 641, kHeight = 481;
    const platform::BITMAPINFO info = platform::MakeBgr24Info(kWidth, kHeight);
    qmtest::GuardedBytes guarded(size_t(info.bmiHeader.biSizeImage));
    ASSERT_NE(guarded.Data(), nullptr);
    std::memset(guarded.Data(), 90, size_t(info.bmiHeader.biSizeImage));
    gfx::FrameView frame(guarded.Data(), info);
    qmtest::TestHome home;
    const std::string path = home.Root() + "frame.jpg";
    std::string error;
    ASSERT_TRUE(gfx::SaveJpeg(frame, path, 90, &error)) << error;
    gfx::Bitmap back;
    ASSERT_TRUE(gfx::LoadPicture(path, back, &error)) << error;
    EXPECT_EQ(back.Width(), kWidth);
    EXPECT_EQ(back.Height(), kHeight);
}

}  // namespace
