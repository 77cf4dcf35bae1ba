// The camera's capture object on the synthetic backend (its fault switches
// included), the choice of a capture size, and the frame scaler against the
// test pattern; the V4L2 backend on a real camera where the machine has one.
// Waits are for conditions with deadlines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bitmap_info.h"
#include "source/camera_scaler.h"
#include "source/capture/camera_ds.h"
#include "source/capture/fake/fake_backend.h"
#include "source/capture/v4l2/v4l2_backend.h"
#include "tests/common/guarded_bytes.h"
#include "tests/common/test_home.h"
#include "tests/common/timing.h"
#include "tests/source/fake_cameras.h"

namespace {

using capture::FrameSize;
using Clock = std::chrono::steady_clock;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::unique_ptr<CCameraDS> MakeCapture(const std::string& devices) {
    return std::make_unique<CCameraDS>(std::make_unique<capture::FakeBackend>(devices));
}

// --- the frame scaler ---------------------------------------------------------

// A pattern picture as a camera delivers it: bottom-up DIB rows.
std::vector<uint8_t> PatternDib(uint32_t counter, int width, int height) {
    std::vector<uint8_t> topDown(size_t(width) * 3 * height);
    capture::DrawPattern(counter, width, height, topDown.data(), size_t(width) * 3);
    std::vector<uint8_t> dib(size_t(platform::DibImageBytes(width, height, 24)));
    capture::CopyToBottomUp(topDown.data(), size_t(width) * 3, width, height, dib.data());
    return dib;
}

struct ScaleRow {
    const char* name;
    int width;
    int height;
};

void PrintTo(const ScaleRow& row, std::ostream* os) {
    *os << row.name;
}

class ScalerSizeTest : public ::testing::TestWithParam<ScaleRow> {};

// The whole source onto the whole 640 × 480 destination, rows kept
// bottom-up: every point matches the pattern at the corresponding source
// point. The pattern's colours are linear ramps and a triangle wave (slope at
// most 1 level per source pixel), which any interpolating filter reproduces
// up to rounding; 3 levels cover the rounding of the ramps and of the
// filter's fixed-point taps. The counter band and 4 pixels at the edges,
// where filters differ, are left out; the counter is read from the band.
TEST_P(ScalerSizeTest, StretchesTheWholePictureKeepingRowOrder) {
    const ScaleRow& row = GetParam();
    constexpr int kOutWidth = 640;
    constexpr int kOutHeight = 480;
    constexpr uint32_t kCounter = 0xA5C3;
    const std::vector<uint8_t> source = PatternDib(kCounter, row.width, row.height);
    std::vector<uint8_t> out(size_t(kOutWidth) * 3 * kOutHeight);
    CCameraScaler scaler;
    ASSERT_TRUE(scaler.SetUp(row.width, row.height, 24, kOutWidth, kOutHeight, 24));
    ASSERT_TRUE(scaler.Scale(source.data(), out.data()));

    EXPECT_EQ(qmtest::ReadCounter(out.data(), kOutWidth, kOutHeight, kOutWidth * 3, row.height),
              kCounter);
    const int band = capture::PatternLayout::CounterRows(row.height);
    int checked = 0;
    for (int dy = 0; dy < kOutHeight; dy += 3) {
        for (int dx = 0; dx < kOutWidth; dx += 3) {
            const double sx = (dx + 0.5) * row.width / kOutWidth - 0.5;
            const double sy = (dy + 0.5) * row.height / kOutHeight - 0.5;
            if (sy < band + 4 || sx < 4 || sx > row.width - 5 || sy > row.height - 5) {
                continue;
            }
            double expected[3];
            qmtest::PatternAt(kCounter, row.width, row.height, sx, sy, expected);
            const uint8_t* pixel =
                out.data() + size_t(kOutHeight - 1 - dy) * kOutWidth * 3 + dx * 3;
            for (int c = 0; c < 3; ++c) {
                ASSERT_NEAR(pixel[c], expected[c], 3.0)
                    << row.name << " channel " << c << " at x " << dx << " y " << dy;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 10000);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScalerSizeTest,
                         ::testing::Values(ScaleRow{"Up2x", 320, 240},
                                           // 16:9 squeezed to 4:3, no bars
                                           ScaleRow{"Wide720p", 1280, 720},
                                           ScaleRow{"Wide1080p", 1920, 1080},
                                           // rows padded to 4 bytes
                                           ScaleRow{"OddSides", 641, 481}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BitRow {
    const char* name;
    int srcBits;
    int dstBits;
    int width;
    bool setUp;
    std::vector<uint8_t> redPixel;  // one source pixel of pure red
};

void PrintTo(const BitRow& row, std::ostream* os) {
    *os << row.name;
}

class ScalerBitsTest : public ::testing::TestWithParam<BitRow> {};

// Each DIB layout the scaler takes reads its red mask as red (5 bits widen
// to at least 248); anything else is refused at set-up and nothing is written.
TEST_P(ScalerBitsTest, TakesTheFourLayoutsOnly) {
    const BitRow& row = GetParam();
    constexpr int kHeight = 60;
    const int pixelBits = row.srcBits == 15 ? 16 : row.srcBits;
    const size_t pixelBytes = size_t(std::max(1, pixelBits / 8));
    std::vector<uint8_t> source(
        size_t(platform::DibImageBytes(std::max(row.width, 1), kHeight, pixelBits)));
    for (size_t i = 0; i + pixelBytes <= source.size() && !row.redPixel.empty(); i += pixelBytes) {
        std::memcpy(source.data() + i, row.redPixel.data(), pixelBytes);
    }
    std::vector<uint8_t> out(size_t(platform::DibImageBytes(160, 120, 24)), 0x5A);
    CCameraScaler scaler;
    EXPECT_EQ(scaler.SetUp(row.width, kHeight, row.srcBits, 160, 120, row.dstBits), row.setUp);
    EXPECT_EQ(scaler.Scale(source.data(), out.data()), row.setUp);
    for (size_t i = 0; i < out.size(); i += 3) {
        if (!row.setUp) {
            ASSERT_TRUE(out[i] == 0x5A && out[i + 1] == 0x5A && out[i + 2] == 0x5A)
                << row.name << " wrote pixel " << i / 3;
            continue;
        }
        ASSERT_LE(out[i], 8) << row.name << " blue of pixel " << i / 3;
        ASSERT_LE(out[i + 1], 8) << row.name << " green of pixel " << i / 3;
        ASSERT_GE(out[i + 2], 248) << row.name << " red of pixel " << i / 3;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ScalerBitsTest,
    ::testing::Values(BitRow{"Rgb555", 15, 24, 80, true, {0x00, 0x7C}},
                      BitRow{"Rgb565", 16, 24, 80, true, {0x00, 0xF8}},
                      BitRow{"Bgr24", 24, 24, 80, true, {0x00, 0x00, 0xFF}},
                      BitRow{"Bgr32", 32, 24, 80, true, {0x00, 0x00, 0xFF, 0x00}},
                      BitRow{"EightBitsRefused", 8, 24, 80, false, {}},
                      BitRow{"EightBitDestinationRefused", 24, 8, 80, false, {}},
                      BitRow{"ZeroWidthRefused", 24, 24, 0, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// libswscale's row readers and writers work in vector widths; the scaler
// keeps them inside the two pictures.
TEST(ScalerBoundsTest, TouchesNothingPastEitherPicture) {
    const ScaleRow rows[] = {{"Wide720p", 1280, 720}, {"Up2x", 320, 240}, {"OddSides", 641, 481}};
    for (const ScaleRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> picture = PatternDib(7, row.width, row.height);
        qmtest::GuardedBytes source(picture.size());
        qmtest::GuardedBytes out(size_t(platform::DibImageBytes(640, 480, 24)));
        ASSERT_NE(source.Data(), nullptr);
        ASSERT_NE(out.Data(), nullptr);
        std::memcpy(source.Data(), picture.data(), picture.size());
        CCameraScaler scaler;
        ASSERT_TRUE(scaler.SetUp(row.width, row.height, 24, 640, 480, 24));
        EXPECT_TRUE(scaler.Scale(source.Data(), out.Data()));
        EXPECT_EQ(qmtest::ReadCounter(out.Data(), 640, 480, 1920, row.height), 7u);
    }
}

// --- choosing a size -----------------------------------------------------------

struct ChooseRow {
    const char* name;
    std::vector<FrameSize> offered;
    FrameSize request;
    FrameSize chosen;
};

void PrintTo(const ChooseRow& row, std::ostream* os) {
    *os << row.name;
}

class ChooseFrameSizeTest : public ::testing::TestWithParam<ChooseRow> {};

TEST_P(ChooseFrameSizeTest, PicksByWidth) {
    const ChooseRow& row = GetParam();
    const FrameSize chosen = CCameraDS::ChooseFrameSize(row.offered, row.request);
    EXPECT_EQ(chosen.width, row.chosen.width);
    EXPECT_EQ(chosen.height, row.chosen.height);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChooseFrameSizeTest,
    ::testing::Values(
        // width distances 160, 480 and 160: the earlier of the tie
        ChooseRow{"NearestWidthEarlierOnTie",
                  {{640, 480}, {320, 240}, {960, 720}},
                  {800, 600},
                  {640, 480}},
        ChooseRow{"OfferedExactly", {{640, 480}, {320, 240}, {960, 720}}, {320, 240}, {320, 240}},
        ChooseRow{"NothingOffered", {}, {1000, 10}, {1000, 10}},
        ChooseRow{"HeightsPlayNoPart", {{640, 100}, {1280, 720}}, {700, 720}, {640, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the capture object ----------------------------------------------------------

class CameraCaptureTest : public ::testing::Test {
  protected:
    qmtest::TestHome m_oHome;
};

TEST_F(CameraCaptureTest, OpensAtTheChosenSizeAndDeliversMovingPictures) {
    auto camera = MakeCapture("Front@640x480,320x240,960x720;Back");
    EXPECT_EQ(camera->GetDeviceNames(), (std::vector<std::string>{"Front", "Back"}));
    std::string name = "unchanged";
    EXPECT_FALSE(camera->GetDeviceName(2, name));
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(camera->GetFrameSizeList(), "");  // closed

    EXPECT_FALSE(camera->OpenCamera(-1, 640, 480));
    EXPECT_FALSE(camera->OpenCamera(2, 640, 480));
    EXPECT_FALSE(camera->IsOpen());
    ASSERT_TRUE(camera->OpenCamera(0, 800, 600));
    EXPECT_FALSE(camera->OpenCamera(1, 640, 480));  // open already
    EXPECT_EQ(camera->Width(), 640);
    EXPECT_EQ(camera->Height(), 480);
    EXPECT_EQ(camera->GetFrameSizeList(), "640x480|320x240|960x720");

    size_t length = 1;
    camera->QueryFrame(length);
    EXPECT_EQ(length, 0u);  // not capturing yet
    ASSERT_TRUE(camera->StartCapture());
    const unsigned char* picture = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        picture = camera->QueryFrame(length);
        return length > 0;
    }));
    ASSERT_EQ(length, 921600u);
    const uint32_t first = qmtest::ReadCounter(picture, 640, 480, 1920, 480);
    ASSERT_TRUE(WaitUntil([&] {
        picture = camera->QueryFrame(length);
        return qmtest::ReadCounter(picture, 640, 480, 1920, 480) > first;
    }));

    camera->CloseCamera();
    EXPECT_EQ(camera->QueryFrame(length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(camera->Width(), 0);
    camera->CloseCamera();  // closing a closed camera does nothing
}

TEST_F(CameraCaptureTest, KeepsEveryOfferedSize) {
    std::string devices = "Many@";
    std::string expected;
    for (int i = 1; i <= 150; ++i) {
        const std::string size = std::to_string(16 * i) + "x" + std::to_string(12 * i);
        devices += (i > 1 ? "," : "") + size;
        expected += (i > 1 ? "|" : "") + size;
    }
    auto camera = MakeCapture(devices);
    ASSERT_TRUE(camera->OpenCamera(0, 640, 480));
    EXPECT_EQ(camera->GetFrameSizeList(), expected);
}

TEST_F(CameraCaptureTest, ADeviceThatFailsToOpenOpensNothing) {
    auto camera = MakeCapture("Broken!fail-open");
    EXPECT_EQ(camera->GetCameraCount(), 1);
    EXPECT_FALSE(camera->OpenCamera(0, 640, 480));
    EXPECT_FALSE(camera->IsOpen());
    EXPECT_FALSE(camera->StartCapture());
}

TEST_F(CameraCaptureTest, ADeviceThatNeverDeliversGivesNoPicture) {
    auto camera = MakeCapture("Silent!no-frames");
    ASSERT_TRUE(camera->OpenCamera(0, 640, 480));
    ASSERT_TRUE(camera->StartCapture());
    // A few of the device's frame intervals (33 ms) pass without a picture.
    for (int i = 0; i < 10; ++i) {
        size_t length = 1;
        camera->QueryFrame(length);
        ASSERT_EQ(length, 0u);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto stopping = Clock::now();
    camera->StopCapture();  // the waiting read is woken, not waited out
    QM_EXPECT_TIMING(EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(1000)));
}

TEST_F(CameraCaptureTest, ACameraThatVanishesEndsItsCaptureAndKeepsTheLastPicture) {
    auto camera = MakeCapture("Unplugged!vanish-after=3");
    ASSERT_TRUE(camera->OpenCamera(0, 640, 480));
    ASSERT_TRUE(camera->StartCapture());
    const std::string message =
        "[2] CCameraDS: CaptureThread: Unplugged is gone, capture ended: No such device";
    ASSERT_TRUE(WaitUntil([&] {
        return m_oHome.ReadLog("QmVVideoSrc.txt").find(message) != std::string::npos;
    })) << m_oHome.ReadLog("QmVVideoSrc.txt");
    size_t length = 0;
    const unsigned char* picture = camera->QueryFrame(length);
    ASSERT_EQ(length, 921600u);
    EXPECT_EQ(qmtest::ReadCounter(picture, 640, 480, 1920, 480), 2u);  // the third and last
    const std::string log = m_oHome.ReadLog("QmVVideoSrc.txt");
    EXPECT_EQ(log.find(message), log.rfind(message));  // once

    // Stopped and started again, as after plugging it back in.
    camera->StopCapture();
    camera->CloseCamera();
    ASSERT_TRUE(camera->OpenCamera(0, 640, 480));
    ASSERT_TRUE(camera->StartCapture());
    ASSERT_TRUE(WaitUntil([&] {
        camera->QueryFrame(length);
        return length > 0;
    }));
}

}  // namespace

// --- a real camera, where there is one ------------------------------------------

// The V4L2 backend on the machine's first camera (a webcam, or the vivid
// test driver): it opens at the size it settles on, lists sizes, and
// delivers whole bottom-up pictures of that size.
TEST_F(CameraCaptureTest, TheFirstRealCameraDeliversWholePictures) {
    CCameraDS camera(std::make_unique<capture::V4l2Backend>());
    if (camera.GetCameraCount() == 0) {
        GTEST_SKIP() << "no V4L2 camera on this machine";
    }
    if (!camera.OpenCamera(0, 640, 480)) {
        GTEST_SKIP() << "the first camera cannot be opened (busy or no access): "
                     << m_oHome.ReadLog("QmVVideoSrc.txt");
    }
    EXPECT_GT(camera.Width(), 0);
    EXPECT_GT(camera.Height(), 0);
    EXPECT_FALSE(camera.GetFrameSizeList().empty());
    ASSERT_TRUE(camera.StartCapture()) << m_oHome.ReadLog("QmVVideoSrc.txt");
    size_t length = 0;
    // A camera's first picture can take a second or two while it adjusts.
    EXPECT_TRUE(WaitUntil(
        [&] {
            camera.QueryFrame(length);
            return length > 0;
        },
        10000));
    EXPECT_EQ(length, size_t(platform::DibImageBytes(camera.Width(), camera.Height(), 24)));
    camera.CloseCamera();
}
