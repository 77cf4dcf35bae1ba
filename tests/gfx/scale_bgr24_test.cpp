// The 24-bit scaler against a double-precision evaluation of its filter on
// random pictures, both of its paths, with both pictures ending where an
// unmapped page begins; and flat colours through it unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gfx/simd/scale_bgr24.h"
#include "tests/common/guarded_bytes.h"

namespace {

struct SizeRow {
    const char* name;
    int srcWidth, srcHeight;
    int dstWidth, dstHeight;
};

std::ostream& operator<<(std::ostream& os, const SizeRow& row) {
    return os << row.name;
}

size_t DibStride(int width) {
    return size_t((width * 24 + 31) / 32 * 4);
}

// The filter along one axis, in double: weights[o][i] for source sample i.
std::vector<std::vector<double>> AxisWeights(int srcSide, int dstSide) {
    const double factor = double(srcSide) / dstSide;
    const double radius = std::max(factor, 1.0);
    std::vector<std::vector<double>> weights(static_cast<size_t>(dstSide),
                                             std::vector<double>(static_cast<size_t>(srcSide)));
    for (int o = 0; o < dstSide; ++o) {
        const double centre = (o + 0.5) * factor - 0.5;
        double total = 0;
        for (int i = 0; i < srcSide; ++i) {
            const double w = std::max(0.0, 1.0 - std::fabs(i - centre) / radius);
            weights[size_t(o)][size_t(i)] = w;
            total += w;
        }
        for (double& w : weights[size_t(o)]) {
            w /= total;
        }
    }
    return weights;
}

// Rows first, then columns, without rounding; rows in memory order.
std::vector<double> Reference(const SizeRow& row, const uint8_t* src) {
    const auto vertical = AxisWeights(row.srcHeight, row.dstHeight);
    const auto horizontal = AxisWeights(row.srcWidth, row.dstWidth);
    const size_t srcValues = size_t(row.srcWidth) * 3;
    std::vector<double> between(srcValues);
    std::vector<double> out(size_t(row.dstWidth) * 3 * row.dstHeight);
    for (int y = 0; y < row.dstHeight; ++y) {
        std::fill(between.begin(), between.end(), 0.0);
        for (int sy = 0; sy < row.srcHeight; ++sy) {
            const double w = vertical[size_t(y)][size_t(sy)];
            if (w == 0) {
                continue;
            }
            const uint8_t* line = src + DibStride(row.srcWidth) * sy;
            for (size_t i = 0; i < srcValues; ++i) {
                between[i] += w * line[i];
            }
        }
        double* outRow = out.data() + size_t(row.dstWidth) * 3 * y;
        for (int x = 0; x < row.dstWidth; ++x) {
            for (int sx = 0; sx < row.srcWidth; ++sx) {
                const double w = horizontal[size_t(x)][size_t(sx)];
                for (int c = 0; c < 3 && w != 0; ++c) {
                    outRow[3 * x + c] += w * between[size_t(sx) * 3 + c];
                }
            }
        }
    }
    return out;
}

class Bgr24ScalerTest : public testing::TestWithParam<SizeRow> {};

// Each path lands within 0.75 of a level of the exact filter, and both paths
// give the same bytes. The final rounding accounts for 0.5; the 14-bit taps
// and the 7 fractional bits kept between the passes add a few hundredths at
// these sizes (0.55 at most was seen), so a lost rounding or a tap off by
// more than a step fails. The pictures end at a guard page, and so does the
// destination: neither is touched past its last pixel. The source's row
// padding is random too and the reference reads pixels only, so padding
// taken for pixels fails.
TEST_P(Bgr24ScalerTest, MatchesTheExactFilterUpToRoundingInsideBothPictures) {
    const SizeRow& row = GetParam();
    const size_t srcBytes = DibStride(row.srcWidth) * row.srcHeight;
    const size_t dstStride = DibStride(row.dstWidth);
    const size_t dstBytes = dstStride * row.dstHeight;
    qmtest::GuardedBytes src(srcBytes);
    ASSERT_NE(src.Data(), nullptr);
    std::mt19937 random(uint32_t(row.srcWidth * 7919 + row.dstHeight));
    for (size_t i = 0; i < srcBytes; ++i) {
        src.Data()[i] = uint8_t(random());
    }
    const std::vector<double> expected = Reference(row, src.Data());

    gfx::Bgr24Scaler scaler;
    ASSERT_TRUE(scaler.SetUp(row.srcWidth, row.srcHeight, row.dstWidth, row.dstHeight));
    std::vector<std::vector<uint8_t>> results;
    for (const bool vector : {false, true}) {
        SCOPED_TRACE(vector ? "vector path" : "plain path");
        qmtest::GuardedBytes dst(dstBytes);
        ASSERT_NE(dst.Data(), nullptr);
        ASSERT_TRUE(
            scaler.ScaleWith(vector, src.Data(), DibStride(row.srcWidth), dst.Data(), dstStride));
        double worst = 0;
        for (int y = 0; y < row.dstHeight; ++y) {
            for (int i = 0; i < row.dstWidth * 3; ++i) {
                const double want = expected[size_t(row.dstWidth) * 3 * y + i];
                worst = std::max(worst, std::fabs(dst.Data()[dstStride * y + i] - want));
                ASSERT_LE(std::fabs(dst.Data()[dstStride * y + i] - want), 0.75)
                    << "row " << y << " byte " << i;
            }
        }
        RecordProperty(vector ? "vector_worst" : "plain_worst", std::to_string(worst));
        results.emplace_back(dst.Data(), dst.Data() + dstBytes);
    }
    if (gfx::Bgr24Scaler::HasVectorPath()) {
        EXPECT_EQ(results[0], results[1]);
    }
}

// A flat colour in, exactly that colour out, every pixel.
TEST_P(Bgr24ScalerTest, KeepsAFlatColourExactly) {
    const SizeRow& row = GetParam();
    const size_t srcStride = DibStride(row.srcWidth);
    std::vector<uint8_t> src(srcStride * row.srcHeight);
    // The row padding stays 0.
    for (int y = 0; y < row.srcHeight; ++y) {
        uint8_t* line = src.data() + srcStride * y;
        for (int x = 0; x < row.srcWidth; ++x) {
            line[3 * x] = 1;
            line[3 * x + 1] = 128;
            line[3 * x + 2] = 255;
        }
    }
    gfx::Bgr24Scaler scaler;
    ASSERT_TRUE(scaler.SetUp(row.srcWidth, row.srcHeight, row.dstWidth, row.dstHeight));
    const size_t dstStride = DibStride(row.dstWidth);
    std::vector<uint8_t> dst(dstStride * row.dstHeight);
    ASSERT_TRUE(scaler.Scale(src.data(), srcStride, dst.data(), dstStride));
    for (int y = 0; y < row.dstHeight; ++y) {
        for (int x = 0; x < row.dstWidth; ++x) {
            const uint8_t* pixel = dst.data() + dstStride * y + 3 * x;
            ASSERT_TRUE(pixel[0] == 1 && pixel[1] == 128 && pixel[2] == 255)
                << "x " << x << " y " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Bgr24ScalerTest,
                         testing::Values(SizeRow{"Shrink2To1", 1280, 960, 640, 480},
                                         // 16:9 squeezed to 4:3
                                         SizeRow{"Wide720p", 1280, 720, 640, 480},
                                         SizeRow{"Shrink3To1Wide1080p", 1920, 1080, 640, 480},
                                         SizeRow{"Shrink5To4", 800, 600, 640, 480},
                                         SizeRow{"Enlarge2x", 320, 240, 640, 480},
                                         SizeRow{"SameSize", 640, 480, 640, 480},
                                         // rows padded to 4 bytes, an odd destination width
                                         SizeRow{"OddSides", 641, 481, 640, 480},
                                         SizeRow{"OddDestination", 333, 197, 639, 479},
                                         SizeRow{"OneColumn", 1, 480, 640, 480},
                                         SizeRow{"OneRow", 640, 1, 640, 480},
                                         SizeRow{"OnePixelOut", 97, 61, 1, 1},
                                         SizeRow{"ShrinkFarAcross", 4000, 3, 7, 5}),
                         testing::PrintToStringParamName());

TEST(Bgr24ScalerSetUpTest, RefusesEmptyAndOversizedSides) {
    gfx::Bgr24Scaler scaler;
    EXPECT_FALSE(scaler.SetUp(0, 480, 640, 480));
    EXPECT_FALSE(scaler.SetUp(640, 480, 640, -1));
    EXPECT_FALSE(scaler.SetUp(gfx::Bgr24Scaler::kMaxSide + 1, 2, 640, 480));
    uint8_t pixel[3] = {1, 2, 3};
    EXPECT_FALSE(scaler.Scale(pixel, 3, pixel, 3));
    EXPECT_EQ(pixel[0], 1);
}

}  // namespace
