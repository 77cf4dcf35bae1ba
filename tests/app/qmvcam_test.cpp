// qmvcam against channels a test writes by hand: packet checks, the YUYV
// conversion, the raw v4l2 write path and grab, each as a user runs them.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "app/qmvcam/channel_reader.h"
#include "app/qmvcam/v4l2_output.h"
#include "app/qmvcam/yuyv.h"
#include "gfx/picture.h"
#include "platform/shared_memory.h"
#include "tests/app/child_process.h"
#include "tests/common/test_home.h"
#include "vcam/v_cam_frame_packet.h"

namespace {

using qmtest::RunProgram;
using qmtest::RunResult;

constexpr uint32_t kFrameBytes = 921600;  // 640 × 480 × 3, rows of 1,920 bytes

// A packet as the kernel lays it out, built byte by byte.
std::vector<uint8_t> PacketBytes(uint8_t mark1, uint8_t mark2, uint8_t scale, uint32_t dataLen,
                                 const std::vector<uint8_t>& pixels = {},
                                 uint32_t time = 0x12345678) {
    // The 12 header bytes come first and `pixels` follows at offset 12. `dataLen` is stored as
    // given and not compared with pixels.size(), so a row can claim 0xFFFFFFFF bytes while holding
    // none.
    std::vector<uint8_t> bytes(12 + pixels.size());
    bytes[0] = 0;
    bytes[1] = mark1;
    bytes[2] = mark2;
    bytes[3] = scale;
    bytes[4] = uint8_t(time);
    bytes[5] = uint8_t(time >> 8);
    bytes[6] = uint8_t(time >> 16);
    bytes[7] = uint8_t(time >> 24);
    bytes[8] = uint8_t(dataLen);
    bytes[9] = uint8_t(dataLen >> 8);
    bytes[10] = uint8_t(dataLen >> 16);
    bytes[11] = uint8_t(dataLen >> 24);
    std::copy(pixels.begin(), pixels.end(), bytes.begin() + 12);
    return bytes;
}

// The time stamp a writer at work puts in its packets now.
uint32_t Now() {
    return static_cast<uint32_t>(std::time(nullptr));
}

// A bottom-up 640 × 480 frame: `top` over the upper half, `bottom` below,
// each colour given as B, G, R.
std::vector<uint8_t> TwoColourFrame(const uint8_t top[3], const uint8_t bottom[3]) {
    std::vector<uint8_t> frame(kFrameBytes);
    for (int row = 0; row < 480; ++row) {  // row 0 is the bottom of the picture
        const uint8_t* colour = row < 240 ? bottom : top;
        for (int x = 0; x < 640; ++x) {
            std::memcpy(&frame[size_t(row) * 1920 + size_t(x) * 3], colour, 3);
        }
    }
    return frame;
}

// One header and what CheckPacket must make of it. `error` is searched for inside the reported
// reason, so a row may hold just a fragment; rows with `ok` set leave it unused.
struct HeaderRow {
    const char* name;
    std::vector<uint8_t> header;
    bool ok;
    std::string error;  // a part of the reason
};

// Rows print as their names, so a test's listed name stays short.
void PrintTo(const HeaderRow& row, std::ostream* os) {
    *os << row.name;
}

class CheckPacketTest : public testing::TestWithParam<HeaderRow> {};

TEST_P(CheckPacketTest, RefusesABadHeaderWithAReason) {
    // The region has the channel's full size and is zero beyond the header, so the length check
    // meets the real limit and no row has to supply pixels.
    std::vector<uint8_t> region(kVCamShareMemSize, 0);
    std::copy(GetParam().header.begin(), GetParam().header.end(), region.begin());
    VCamFramePacket header;
    int width = 0;
    int height = 0;
    std::string error;
    EXPECT_EQ(qmvcam::CheckPacket(region.data(), region.size(), header, width, height, error),
              GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
        EXPECT_EQ(header.nTime, 0x12345678u);
        EXPECT_EQ(header.nDataLen, kFrameBytes);
        EXPECT_EQ(header.nScale, 8);
    } else {
        EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
    }
}

// LengthBeyondTheRegion is one byte too long: 12 header bytes plus size - 11 make size + 1.
// HugeLength covers a sum that wraps: in 32 bits 0xFFFFFFFF + 12 is 11, which would seem to fit.
// NotAWholePicture adds one pixel, giving 921,603 bytes, and must pass the scale check at 8 to be
// refused for its size. Twelve zeros must get the reason of an unwritten channel, not the one for
// bad marks.
INSTANTIATE_TEST_SUITE_P(
    Headers, CheckPacketTest,
    testing::Values(
        HeaderRow{"Good", PacketBytes(1, 1, 8, kFrameBytes), true, ""},
        HeaderRow{"NeverWritten", std::vector<uint8_t>(12, 0), false,
                  "no frame has been written to the channel yet"},
        HeaderRow{"BadFirstMark", PacketBytes(2, 1, 8, kFrameBytes), false,
                  "bad packet: the marks are 2 1, expected 1 1"},
        HeaderRow{"BadSecondMark", PacketBytes(1, 0, 8, kFrameBytes), false,
                  "bad packet: the marks are 1 0"},
        HeaderRow{"LengthBeyondTheRegion", PacketBytes(1, 1, 18, kVCamShareMemSize - 11), false,
                  "pixel bytes do not fit the region of 4915300 bytes"},
        HeaderRow{"HugeLength", PacketBytes(1, 1, 8, 0xFFFFFFFFu), false, "do not fit the region"},
        HeaderRow{"ScaleDisagrees", PacketBytes(1, 1, 7, kFrameBytes), false,
                  "scale 7 does not match 921600 pixel bytes"},
        HeaderRow{"TooSmallToShow", PacketBytes(1, 1, 0, 100), false, "scale 0 does not match"},
        HeaderRow{"NotAWholePicture", PacketBytes(1, 1, 8, kFrameBytes + 3), false,
                  "are not a 24-bit picture of 640 x 480 (921600 bytes)"}),
    [](const testing::TestParamInfo<HeaderRow>& info) { return std::string(info.param.name); });

struct ColourRow {
    const char* name;
    uint8_t left[3];   // B, G, R
    uint8_t right[3];  // B, G, R
    // Y0 U Y1 V, computed by hand from the BT.601 integer matrix; the
    // converter's finer matrix may round a value one step the other way.
    uint8_t yuyv[4];
};

// Rows print as their names, so a test's listed name stays short.
void PrintTo(const ColourRow& row, std::ostream* os) {
    *os << row.name;
}

class YuyvTest : public testing::TestWithParam<ColourRow> {};

TEST_P(YuyvTest, KnownColoursGiveKnownBytes) {
    const ColourRow& row = GetParam();
    std::vector<uint8_t> bgr(4 * 2 * 3);  // 4 × 2 pixels, 12-byte rows
    for (int i = 0; i < 8; ++i) {
        // Even pixels take `left` and odd ones `right`. With a width of 4 each row starts on
        // `left` again, so each output group of four bytes should repeat row.yuyv.
        std::memcpy(&bgr[size_t(i) * 3], i % 2 == 0 ? row.left : row.right, 3);
    }
    // 0xEE is 238, at least 2 away from every expected value in the table (the nearest is 240), so
    // a byte the converter leaves unwritten falls outside the tolerance of 1.
    std::vector<uint8_t> yuyv(qmvcam::YuyvBytes(4, 2), 0xEE);
    qmvcam::Bgr24BottomUpToYuyv(bgr.data(), 4, 2, 12, yuyv.data());
    for (size_t i = 0; i < yuyv.size(); ++i) {
        EXPECT_NEAR(int(yuyv[i]), int(row.yuyv[i % 4]), 1) << "byte " << i;
    }
}

// RedThenBlue, worked out: red alone gives U 90 and V 240, blue alone U 240 and V 110, so the pair
// gets U (90 + 240) / 2 = 165 and V (240 + 110) / 2 = 175, while each pixel keeps its own Y, 82
// and 41.
INSTANTIATE_TEST_SUITE_P(
    Colours, YuyvTest,
    testing::Values(ColourRow{"Black", {0, 0, 0}, {0, 0, 0}, {16, 128, 16, 128}},
                    ColourRow{"White", {255, 255, 255}, {255, 255, 255}, {235, 128, 235, 128}},
                    ColourRow{"Red", {0, 0, 255}, {0, 0, 255}, {82, 90, 82, 240}},
                    ColourRow{"Green", {0, 255, 0}, {0, 255, 0}, {144, 54, 144, 34}},
                    ColourRow{"Blue", {255, 0, 0}, {255, 0, 0}, {41, 240, 41, 110}},
                    ColourRow{"Grey", {128, 128, 128}, {128, 128, 128}, {126, 128, 126, 128}},
                    // A pair shares the rounded mean of its two U and two V.
                    ColourRow{"RedThenBlue", {0, 0, 255}, {255, 0, 0}, {82, 165, 41, 175}}),
    [](const testing::TestParamInfo<ColourRow>& info) { return std::string(info.param.name); });

TEST(Yuyv, TheTopRowComesFirst) {
    // Two rows of two pixels, bottom-up and padded to 8 bytes: white below, black above.
    const uint8_t bgr[16] = {255, 255, 255, 255, 255, 255, 0xAA, 0xAA,
                             0,   0,   0,   0,   0,   0,   0xAA, 0xAA};
    uint8_t yuyv[8] = {};
    // The stride is 8 though two pixels fill only 6 bytes. A converter that stepped by 6 would
    // start the second row in the 0xAA padding and miss the exact black bytes expected here.
    qmvcam::Bgr24BottomUpToYuyv(bgr, 2, 2, 8, yuyv);
    const uint8_t expected[8] = {16, 128, 16, 128, 235, 128, 235, 128};
    EXPECT_EQ(std::vector<uint8_t>(yuyv, yuyv + 8), std::vector<uint8_t>(expected, expected + 8));
}

// Gives each test a private channel and runs the real qmvcam binary against it as a child process.
// The test plays the writer through Publish, or publishes nothing to show the tool without a
// channel.
class QmVcamTest : public testing::Test {
  protected:
    QmVcamTest() {
        // TestHome has already put this process's prefix in the environment, as m_oHome is
        // constructed before this body runs. Names left under that prefix are removed first, so a
        // test that expects no channel finds none.
        EXPECT_TRUE(VCamNamePrefixFromEnv(m_strPrefix));
        Unlink();
    }
    ~QmVcamTest() override { Unlink(); }

    void Unlink() {
        platform::SharedMemory::Unlink(m_strPrefix + kVCamShareMemName);
        platform::NamedEvent::Unlink(m_strPrefix + kVCamReadEventName);
    }

    // Plays the kernel: makes the region, writes `packet` at its start and
    // signals the reader.
    void Publish(const std::vector<uint8_t>& packet) {
        bool created = false;
        ASSERT_TRUE(
            m_oRegion.CreateOrOpen(m_strPrefix + kVCamShareMemName, kVCamShareMemSize, created));
        // The packet is in place before the event is set, so a reader woken by the signal finds
        // the whole of it. Header and pixels together must fit kVCamShareMemSize; a full frame
        // takes 921,612 bytes.
        std::memcpy(m_oRegion.Data(), packet.data(), packet.size());
        ASSERT_TRUE(m_oEvent.CreateOrOpen(m_strPrefix + kVCamReadEventName));
        m_oEvent.Set();
    }

    static std::string Qmvcam() { return qmtest::BinDir() + "qmvcam"; }

    // Must stay the first member: its constructor sets the name prefix the fixture reads, and as
    // the first built it is the last destroyed, after the region and the event.
    qmtest::TestHome m_oHome;
    std::string m_strPrefix;
    platform::SharedMemory m_oRegion;
    platform::NamedEvent m_oEvent;
};

TEST_F(QmVcamTest, RawFeedWritesWholeConvertedFrames) {
    const uint8_t red[3] = {0, 0, 255};
    // One packet must yield three output frames, so the feed repeats the picture it holds. The
    // default time stamp lies decades back, and even so the picture has to be shown.
    Publish(PacketBytes(1, 1, 8, kFrameBytes, TwoColourFrame(red, red)));
    const std::string out = m_oHome.Root() + "frames.yuv";
    const RunResult run =
        RunProgram({Qmvcam(), "v4l2", out, "--raw", "--frames", "3"}, m_oHome.Root());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = qmtest::ReadFile(out);
    ASSERT_EQ(bytes.size(), 3 * qmvcam::kV4l2FrameBytes);
    const uint8_t expected[4] = {82, 90, 82, 240};  // within the converter's rounding
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_NEAR(uint8_t(bytes[i]), expected[i % 4], 1) << "byte " << i;
    }
}

TEST_F(QmVcamTest, RawFeedStartsWithTheTopOfThePicture) {
    const uint8_t white[3] = {255, 255, 255};
    const uint8_t black[3] = {0, 0, 0};
    Publish(PacketBytes(1, 1, 8, kFrameBytes, TwoColourFrame(white, black)));
    const std::string out = m_oHome.Root() + "frame.yuv";
    const RunResult run =
        RunProgram({Qmvcam(), "v4l2", out, "--raw", "--frames", "1"}, m_oHome.Root());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = qmtest::ReadFile(out);
    ASSERT_EQ(bytes.size(), qmvcam::kV4l2FrameBytes);
    // At two bytes a pixel a frame is 614,400 bytes, so `half` is 307,200, the start of picture
    // row 240. The first and last groups of each half are compared: EB 80 is 235 128, white, and
    // 10 80 is 16 128, black. An upside-down frame would swap them.
    const size_t half = qmvcam::kV4l2FrameBytes / 2;
    EXPECT_EQ(bytes.substr(0, 4), std::string("\xEB\x80\xEB\x80", 4));
    EXPECT_EQ(bytes.substr(half - 4, 4), std::string("\xEB\x80\xEB\x80", 4));
    EXPECT_EQ(bytes.substr(half, 4), std::string("\x10\x80\x10\x80", 4));
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x10\x80\x10\x80", 4));
}

TEST_F(QmVcamTest, RawFeedWithoutAChannelStartsBlack) {
    const std::string out = m_oHome.Root() + "black.yuv";
    const RunResult run =
        RunProgram({Qmvcam(), "v4l2", out, "--raw", "--frames", "1"}, m_oHome.Root());
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string bytes = qmtest::ReadFile(out);
    ASSERT_EQ(bytes.size(), qmvcam::kV4l2FrameBytes);
    // Black in YUYV is 16 128 16 128, not zeros, so a buffer merely cleared to zero would fail
    // here.
    for (size_t i = 0; i < bytes.size(); i += 4) {
        ASSERT_EQ(bytes.substr(i, 4), std::string("\x10\x80\x10\x80", 4)) << "byte " << i;
    }
}

TEST_F(QmVcamTest, DeviceModeOnAPlainFileFailsAndSuggestsRaw) {
    const std::string out = m_oHome.Root() + "plain.yuv";
    // The file has to exist, so that the run gets as far as setting the format and fails there. It
    // must stay empty, as no frame may be written before the format is accepted.
    std::ofstream(out) << "";
    const RunResult run = RunProgram({Qmvcam(), "v4l2", out}, m_oHome.Root());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("cannot set YUYV 640x480 output on " + out), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("--raw"), std::string::npos) << run.err;
    EXPECT_EQ(qmtest::ReadFile(out), "");
    // Without --raw nothing is created where no device is.
    const RunResult missing =
        RunProgram({Qmvcam(), "v4l2", m_oHome.Root() + "nothing"}, m_oHome.Root());
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(std::filesystem::exists(m_oHome.Root() + "nothing"));
}

// One packet published: stats counts it and prints its header's fields.
TEST_F(QmVcamTest, StatsCountsTheFramesAndPrintsTheHeader) {
    const uint8_t grey[3] = {128, 128, 128};
    // Taken once, because the same number has to turn up in the printed header. It must also be
    // current: a packet with an old stamp is taken as left by an ended writer and not counted.
    const uint32_t now = Now();
    Publish(PacketBytes(1, 1, 8, kFrameBytes, TwoColourFrame(grey, grey), now));
    const RunResult run = RunProgram({Qmvcam(), "stats", "--seconds", "1"}, m_oHome.Root());
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("frames 1 in 1.0 s: 1.0 frames per second\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("interval ms: none (fewer than two frames)\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("header: reserved 0 mark1 1 mark2 1 scale 8 time " +
                           std::to_string(now) + " datalen 921600\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("refused 0\n"), std::string::npos) << run.out;

    const RunResult usage = RunProgram({Qmvcam(), "stats", "--seconds", "0"}, m_oHome.Root());
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("stats takes --seconds N (1 or more)"), std::string::npos)
        << usage.err;
}

TEST_F(QmVcamTest, GrabRefusesABadPacket) {
    Publish(PacketBytes(2, 1, 8, kFrameBytes));
    const std::string png = m_oHome.Root() + "bad.png";
    const RunResult run =
        RunProgram({Qmvcam(), "grab", png, "--timeout-ms", "5000"}, m_oHome.Root());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("qmvcam: refused: bad packet: the marks are 2 1, expected 1 1"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(png));
}

TEST_F(QmVcamTest, GrabWithoutAChannelSaysSoAtTheDeadline) {
    const RunResult run = RunProgram(
        {Qmvcam(), "grab", m_oHome.Root() + "none.png", "--timeout-ms", "100"}, m_oHome.Root());
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("no frame channel \"" + m_strPrefix + kVCamShareMemName + "\""),
              std::string::npos)
        << run.err;
}

TEST_F(QmVcamTest, GrabWritesThePictureTopRowFirst) {
    const uint8_t red[3] = {0, 0, 255};
    const uint8_t blue[3] = {255, 0, 0};
    std::vector<uint8_t> frame = TwoColourFrame(red, blue);
    // One green pixel at the picture's top left: the last row in memory.
    frame[479 * 1920 + 0] = 0;
    frame[479 * 1920 + 1] = 255;
    frame[479 * 1920 + 2] = 0;
    // The stamp has to be current, since grab treats an old packet as an idle channel and writes
    // no picture.
    Publish(PacketBytes(1, 1, 8, kFrameBytes, frame, Now()));
    const std::string png = m_oHome.Root() + "grab.png";
    const RunResult run =
        RunProgram({Qmvcam(), "grab", png, "--timeout-ms", "5000"}, m_oHome.Root());
    ASSERT_EQ(run.status, 0) << run.err;
    gfx::Bitmap picture;
    std::string error;
    ASSERT_TRUE(gfx::LoadPicture(png, picture, &error)) << error;
    ASSERT_EQ(picture.Width(), 640);
    ASSERT_EQ(picture.Height(), 480);
    // Picture row y is memory row 479 - y, so rows 239 and 240 check both sides of the colour
    // boundary. MakeArgb takes alpha, red, green, blue while the packet holds B, G, R; swapped
    // channels would turn red into blue.
    EXPECT_EQ(picture.Pixel(0, 0), gfx::MakeArgb(255, 0, 255, 0));
    EXPECT_EQ(picture.Pixel(1, 0), gfx::MakeArgb(255, 255, 0, 0));
    EXPECT_EQ(picture.Pixel(639, 239), gfx::MakeArgb(255, 255, 0, 0));
    EXPECT_EQ(picture.Pixel(0, 240), gfx::MakeArgb(255, 0, 0, 255));
    EXPECT_EQ(picture.Pixel(639, 479), gfx::MakeArgb(255, 0, 0, 255));
}

// What a channel whose writer has ended looks like: the last packet, written
// long ago, and its signal still pending.
TEST(IdleWatch, APacketThatDoesNotChangeForTwoSecondsMeansNoWriter) {
    using qmvcam::IdleWatch;
    const IdleWatch::Clock::time_point t0 = IdleWatch::Clock::now();
    // Two clocks are passed in and never waited for: t0 plus an offset measures how long a packet
    // has stayed the same, and `wall`, in seconds, is what its stamp is compared with.
    const uint32_t wall = 1000000;
    auto packet = [](uint32_t time, uint8_t pixel) {
        qmvcam::Frame frame;
        frame.header.nTime = time;
        frame.pixels.assign(16, pixel);
        return frame;
    };
    const auto ms = [](int n) { return std::chrono::milliseconds(n); };

    IdleWatch none;
    EXPECT_TRUE(none.Idle(t0));  // nothing seen: no writer shown

    IdleWatch fresh;
    fresh.Saw(packet(wall, 1), t0, wall);
    EXPECT_FALSE(fresh.Idle(t0));
    EXPECT_FALSE(fresh.Idle(t0 + ms(1999)));
    // Seeing an equal packet must not restart the two seconds. They still run from t0, so the
    // watch is idle at exactly 2000 ms; a restart here would put that off to 3500 ms.
    fresh.Saw(packet(wall, 1), t0 + ms(1500), wall + 1);  // the same packet again
    EXPECT_TRUE(fresh.Idle(t0 + ms(2000)));
    fresh.Saw(packet(wall, 2), t0 + ms(2100), wall + 2);  // new pixels: a writer is back
    EXPECT_FALSE(fresh.Idle(t0 + ms(2100)));
    fresh.Saw(packet(wall + 1, 2), t0 + ms(3000), wall + 3);  // only the time stamp moved
    EXPECT_FALSE(fresh.Idle(t0 + ms(4999)));
    EXPECT_TRUE(fresh.Idle(t0 + ms(5000)));

    // A first packet has no earlier one to be compared with, so its stamp decides at once: 0 or 1
    // second behind `wall` means a live writer, 2 seconds behind or 100 seconds ahead means none.
    const struct {
        const char* name;
        uint32_t stamp;
        bool idle;
    } firsts[] = {
        {"WrittenThisSecond", wall, false},       {"WrittenLastSecond", wall - 1, false},
        {"WrittenTwoSecondsAgo", wall - 2, true}, {"WrittenLongAgo", 0x12345678, true},
        {"StampedInTheFuture", wall + 100, true},
    };
    for (const auto& row : firsts) {
        IdleWatch watch;
        watch.Saw(packet(row.stamp, 0), t0, wall);
        EXPECT_EQ(watch.Idle(t0), row.idle) << row.name;
    }
}

TEST_F(QmVcamTest, ReadersOfAChannelWithoutAWriterSaySo) {
    const uint8_t grey[3] = {128, 128, 128};
    Publish(PacketBytes(1, 1, 8, kFrameBytes, TwoColourFrame(grey, grey), Now() - 60));

    const std::string png = m_oHome.Root() + "stale.png";
    // The 300 ms deadline is shorter than the two seconds of the idle rule, so the message can
    // come only from the packet's stamp, a minute old, and not from watching it stay the same.
    const RunResult grab =
        RunProgram({Qmvcam(), "grab", png, "--timeout-ms", "300"}, m_oHome.Root());
    EXPECT_EQ(grab.status, 1);
    EXPECT_NE(grab.err.find("qmvcam: the channel is idle: its packet has not changed for 2 s"),
              std::string::npos)
        << grab.err;
    EXPECT_FALSE(std::filesystem::exists(png));

    m_oEvent.Set();  // the signal the ended writer left
    const RunResult stats = RunProgram({Qmvcam(), "stats", "--seconds", "1"}, m_oHome.Root());
    // An idle channel is no error for stats: it ends with 0, and the pending signal alone must not
    // count as a frame.
    ASSERT_EQ(stats.status, 0) << stats.err;
    EXPECT_NE(stats.out.find("frames 0 in 1.0 s"), std::string::npos) << stats.out;
    EXPECT_NE(stats.out.find("writer: none (the packet has not changed for 2 s)\n"),
              std::string::npos)
        << stats.out;

    // The device keeps the last picture, and the feed says why, once.
    const std::string out = m_oHome.Root() + "stale.yuv";
    const RunResult feed =
        RunProgram({Qmvcam(), "v4l2", out, "--raw", "--frames", "3"}, m_oHome.Root());
    ASSERT_EQ(feed.status, 0) << feed.err;
    EXPECT_EQ(qmtest::ReadFile(out).size(), 3 * qmvcam::kV4l2FrameBytes);
    const std::string notice =
        "the channel is idle (its packet has not changed for 2 s): the last picture stays";
    // The second search starts one past the first hit, so a repeated notice fails. If there is no
    // first hit, npos + 1 wraps to 0 and the search covers the whole text, leaving only the first
    // check to fail.
    const size_t first = feed.err.find(notice);
    EXPECT_NE(first, std::string::npos) << feed.err;
    EXPECT_EQ(feed.err.find(notice, first + 1), std::string::npos) << feed.err;
}

}  // namespace
