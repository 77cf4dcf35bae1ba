// The camera outputs' converter: each format, converted back to BGR by
// libswscale's own reverse, gives the picture it came from, top row first;
// padding and odd sizes are handled.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "gfx/pixel_convert.h"
#include "platform/bitmap_info.h"

namespace {

using gfx::CameraFormat;

// A bottom-up BGR24 picture whose colour changes smoothly (chroma shared by
// neighbours loses little) across and down, so a flipped picture fails.
std::vector<uint8_t> TestPicture(int width, int height, int stride) {
    // Every byte starts as 0xAA and the loops write only width * 3 bytes a row, so the row padding
    // keeps 0xAA and shows up as a wrong colour if it is taken for pixels.
    std::vector<uint8_t> bgr(static_cast<size_t>(stride) * height, 0xAA);
    for (int row = 0; row < height; ++row) {
        // Row 0 in memory is the bottom line of the picture, so topDown is height - 1 there and 0
        // in the last row.
        const int topDown = height - 1 - row;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &bgr[static_cast<size_t>(row) * stride + x * 3];
            p[0] = static_cast<uint8_t>(40 + x * 150 / width);
            // Green falls steadily from 200 at the top; with 480 rows the bottom line gets 200 -
            // 479 * 140 / 480 = 61. Swapping top and bottom is therefore off by 139, far beyond
            // any tolerance below.
            p[1] = static_cast<uint8_t>(200 - topDown * 140 / height);
            p[2] = static_cast<uint8_t>(30 + (x + topDown) * 100 / (width + height));
        }
    }
    return bgr;
}

// Back to top-down BGR24 through libswscale.
std::vector<uint8_t> BackToBgr(const std::vector<uint8_t>& data, CameraFormat format, int width,
                               int height) {
    AVPixelFormat pix = format == CameraFormat::kYuy2   ? AV_PIX_FMT_YUYV422
                        : format == CameraFormat::kI420 ? AV_PIX_FMT_YUV420P
                                                        : AV_PIX_FMT_BGR0;
    gfx::SwsPtr sws(sws_getContext(width, height, pix, width, height, AV_PIX_FMT_BGR24,
                                   SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    const size_t luma = static_cast<size_t>(width) * height;
    const uint8_t* planes[4] = {data.data(), nullptr, nullptr, nullptr};
    // Packed formats use one plane without row padding: 2 bytes a pixel for YUY2, 4 for BGRX.
    int strides[4] = {width * (format == CameraFormat::kYuy2 ? 2 : 4), 0, 0, 0};
    if (format == CameraFormat::kI420) {
        // I420 keeps three planes back to back, with both chroma planes halved each way. At 22 ×
        // 40 the luma takes 880 bytes, the second plane starts at 880 and the third at 880 + 220 =
        // 1100. The division by 4 is exact only because both sides are even.
        planes[1] = data.data() + luma;
        planes[2] = data.data() + luma + luma / 4;
        strides[0] = width;
        strides[1] = strides[2] = width / 2;
    }
    std::vector<uint8_t> out(luma * 3 + 64);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {width * 3, 0, 0, 0};
    sws_scale(sws.get(), planes, strides, 0, height, dst, dstStrides);
    return out;
}

struct FormatRow {
    const char* name;
    CameraFormat format;
    int width;
    int height;
    // per channel: chroma shared by 2 (YUY2) or 4 (I420) pixels, steeper on
    // the small pictures; a flipped or shifted picture is off by far more
    int tolerance;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FormatRow; failures then show the row's name instead of its raw bytes.
void PrintTo(const FormatRow& row, std::ostream* os) {
    *os << row.name;
}

class PixelConvertTest : public testing::TestWithParam<FormatRow> {};

TEST_P(PixelConvertTest, ConvertsBackToTheSamePictureTopRowFirst) {
    const FormatRow& row = GetParam();
    const int stride = platform::DibRowBytes(row.width, 24);
    const std::vector<uint8_t> bgr = TestPicture(row.width, row.height, stride);
    const size_t bytes = gfx::CameraFormatBytes(row.format, row.width, row.height);
    // The 16 extra bytes hold a known value, so a write past the size CameraFormatBytes reports is
    // caught below.
    std::vector<uint8_t> out(bytes + 16, 0xEE);
    gfx::PixelConverter converter;
    ASSERT_TRUE(
        converter.Convert(bgr.data(), row.width, row.height, stride, row.format, out.data()));
    for (size_t i = bytes; i < out.size(); ++i) {
        ASSERT_EQ(out[i], 0xEE) << "written past the picture at " << i;
    }
    out.resize(bytes);
    const std::vector<uint8_t> back = BackToBgr(out, row.format, row.width, row.height);
    int worst = 0;
    for (int y = 0; y < row.height; ++y) {
        // The source is bottom-up and the converted-back picture top-down, so line y pairs with
        // memory row height - 1 - y. Only the source has padding, hence the two different row
        // lengths.
        const uint8_t* src = &bgr[static_cast<size_t>(row.height - 1 - y) * stride];
        const uint8_t* got = &back[static_cast<size_t>(y) * row.width * 3];
        for (int i = 0; i < row.width * 3; ++i) {
            worst = std::max(worst, std::abs(int(src[i]) - int(got[i])));
        }
    }
    // BGRX rows allow 0 because that format shares no chroma between pixels and must return every
    // channel exactly.
    EXPECT_LE(worst, row.tolerance);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PixelConvertTest,
    testing::Values(FormatRow{"Yuy2Camera", CameraFormat::kYuy2, 640, 480, 6},
                    FormatRow{"I420Camera", CameraFormat::kI420, 640, 480, 8},
                    FormatRow{"BgrxCamera", CameraFormat::kBgrx, 640, 480, 0},
                    // 3 × 22 = 66 bytes a row: padded to 68.
                    FormatRow{"Yuy2PaddedRows", CameraFormat::kYuy2, 22, 40, 8},
                    FormatRow{"I420PaddedRows", CameraFormat::kI420, 22, 40, 12},
                    FormatRow{"BgrxPaddedRows", CameraFormat::kBgrx, 22, 40, 0}),
    [](const testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

TEST(PixelConvert, RefusesOddSizesAndShortRows) {
    std::vector<uint8_t> bgr(64 * 3 * 4), out(64 * 4 * 4);
    gfx::PixelConverter converter;
    // A stride of 12 is enough for 3 pixels, so only the odd width can cause the refusal.
    EXPECT_FALSE(converter.Convert(bgr.data(), 3, 2, 12, CameraFormat::kYuy2, out.data()));
    EXPECT_FALSE(converter.Convert(bgr.data(), 4, 3, 12, CameraFormat::kI420, out.data()));
    // Four pixels need 12 bytes a row, so 11 is one short; the next call differs only in the
    // stride and must succeed.
    EXPECT_FALSE(converter.Convert(bgr.data(), 4, 2, 11, CameraFormat::kBgrx, out.data()));
    EXPECT_TRUE(converter.Convert(bgr.data(), 4, 2, 12, CameraFormat::kBgrx, out.data()));
}

}  // namespace
