// The virtual camera stage and its shared-memory channel, seen from a reader:
// the region's bytes and the read event, under names of this test's own
// (TestHome sets QMHOST_VCAM_NAME_PREFIX).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "app/qmvcam/channel_reader.h"

#include "host/log.h"
#include "platform/shared_memory.h"
#include "tests/common/test_home.h"
#include "tests/common/test_kernal.h"
#include "vcam/v_cam_frame_packet.h"
#include "vcam/v_cam_share_mem.h"
#include "vcam/v_camera.h"

namespace {

// 640 × 480 pixels at 3 bytes each make the 921,600 bytes of kFrameBytes; change one of the three
// and the others must follow.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kFrameBytes = 921600;

// Shared ground of the channel tests: m_strPrefix goes in front of the region and event names, so
// a test can open as a reader exactly what the stage under test writes to.
class VCameraTest : public ::testing::Test {
  protected:
    // The variable must be set by now, since a std::string cannot be built from a null pointer;
    // m_oHome, constructed before SetUp runs, sees to that.
    void SetUp() override { m_strPrefix = std::getenv(kVCamNamePrefixEnv); }

    // Named objects outlive their handles, so a region left behind would carry its bytes and frame
    // count into a later run under the same name. Unlinking removes just the name; mappings still
    // open stay usable.
    void TearDown() override {
        platform::SharedMemory::Unlink(m_strPrefix + kVCamShareMemName);
        platform::NamedEvent::Unlink(m_strPrefix + kVCamReadEventName);
        platform::NamedEvent::Unlink(m_strPrefix + kVCamWriteEventName);
    }

    // A 640 × 480 packet header of the writer's form.
    static std::vector<uint8_t> Header() {
        // The vector starts zeroed, so header bytes not set below stay 0.
        std::vector<uint8_t> header(kVCamHeaderSize);
        header[kVCamOffsetMark1] = kVCamMark;
        header[kVCamOffsetMark2] = kVCamMark;
        // 921,600 / 14,400 = 64, whose root is 8, the value VCamScaleOf gives for this length.
        header[kVCamOffsetScale] = 8;
        VCamStoreU32(header.data() + kVCamOffsetTime, static_cast<uint32_t>(std::time(nullptr)));
        VCamStoreU32(header.data() + kVCamOffsetDataLen, kFrameBytes);
        return header;
    }

    // The region as a reader maps it.
    bool OpenRegion(platform::SharedMemory& region) {
        return region.Open(m_strPrefix + kVCamShareMemName, kVCamShareMemSize);
    }
    bool OpenReadEvent(platform::NamedEvent& event) {
        return event.CreateOrOpen(m_strPrefix + kVCamReadEventName);
    }
    // Signals pending on the read event, consuming them (at most a few).
    int DrainSignals(platform::NamedEvent& event) {
        int signals = 0;
        while (signals < 8 && event.Wait(0)) {
            ++signals;
        }
        return signals;
    }

    // Bytes step by 7 modulo 256, so seed 3 gives 3, 10, 17 and so on. Neighbouring bytes differ,
    // which exposes a shifted copy, and two frames with different seeds below 256 differ at each
    // position, which exposes a stale one.
    static std::vector<uint8_t> PatternFrame(uint8_t seed) {
        std::vector<uint8_t> frame(kFrameBytes);
        for (size_t i = 0; i < frame.size(); ++i) {
            frame[i] = static_cast<uint8_t>(i * 7 + seed);
        }
        return frame;
    }

    qmtest::TestHome m_oHome;  // first: the prefix and the host exist before the rest
    std::string m_strPrefix;
};

// The pointer looks straight into the mapping: it shows later writes without a new call and is
// valid only while the region stays mapped.
const uint8_t* Bytes(const platform::SharedMemory& region) {
    return static_cast<const uint8_t*>(region.Data());
}

// Sends frames through the kernal and checks the region with literal offsets and bytes, so a
// changed layout constant cannot shift both sides of the comparison unnoticed. The test announces
// no frame size itself and relies on 640 × 480 being in force after Init.
TEST_F(VCameraTest, PacketHeaderAndPixelsAsTheReaderSeesThem) {
    qmtest::TestKernal kernal;
    CVCamera camera;
    camera.Init();
    ASSERT_TRUE(camera.ShareMem().IsOpen());

    platform::SharedMemory region;
    ASSERT_TRUE(OpenRegion(region));
    platform::NamedEvent readEvent;
    ASSERT_TRUE(OpenReadEvent(readEvent));
    // Nothing may be pending before the first frame, or the signal counts below would not belong
    // to the frames sent here.
    EXPECT_EQ(DrainSignals(readEvent), 0);

    std::vector<uint8_t> frame = PatternFrame(3);
    // The packet's time is in whole seconds, and the clock may tick during the call, so it is
    // checked against a reading from either side instead of for equality.
    const uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    kernal.OnVideoFrame(frame.data(), static_cast<int>(frame.size()), 0);
    const uint32_t after = static_cast<uint32_t>(std::time(nullptr));

    const uint8_t* p = Bytes(region);
    const uint8_t expectedStart[4] = {0x00, 0x01, 0x01, 0x08};
    EXPECT_EQ(std::memcmp(p, expectedStart, 4), 0);
    // Put together by hand, lowest byte first, so that the check does not lean on the channel's
    // own load helper.
    const uint32_t time =
        uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    EXPECT_GE(time, before);
    EXPECT_LE(time, after);
    // 921,600 is 0x000E1000, stored lowest byte first.
    const uint8_t expectedLength[4] = {0x00, 0x10, 0x0E, 0x00};  // 921,600
    EXPECT_EQ(std::memcmp(p + 8, expectedLength, 4), 0);
    EXPECT_EQ(std::memcmp(p + 12, frame.data(), frame.size()), 0);
    // The writer never touches the region beyond the packet but for the
    // frame count in its last eight bytes: "QSEQ" and 1.
    const std::vector<uint8_t> zeros(kVCamOffsetSequenceMagic - 12 - kFrameBytes, 0);
    EXPECT_EQ(std::memcmp(p + 12 + kFrameBytes, zeros.data(), zeros.size()), 0);
    const uint8_t expectedTail[8] = {'Q', 'S', 'E', 'Q', 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(p + kVCamOffsetSequenceMagic, expectedTail, 8), 0);
    EXPECT_EQ(DrainSignals(readEvent), 1);

    // A reader that does not wait sees one pending signal however many
    // packets went by, as with an auto-reset event.
    frame = PatternFrame(9);
    // Two packets without a wait between them: the second signal falls on an event already set, so
    // one remains.
    kernal.OnVideoFrame(frame.data(), static_cast<int>(frame.size()), 0);
    kernal.OnVideoFrame(frame.data(), static_cast<int>(frame.size()), 0);
    EXPECT_EQ(DrainSignals(readEvent), 1);
    EXPECT_EQ(std::memcmp(p + 12, frame.data(), frame.size()), 0);

    VCamFramePacket packet;
    ASSERT_TRUE(VCamValidatePacketHeader(region.Data(), region.Size(), &packet));
    EXPECT_EQ(packet.nDataLen, kFrameBytes);
    EXPECT_EQ(packet.nScale, 8);

    camera.UnInit();
}

// A reader may start before the host and make the region itself. Init must then attach without
// clearing it, and the first packet must change just its own bytes and the frame count.
TEST_F(VCameraTest, ExistingRegionKeepsItsContentUntilTheFirstPacket) {
    platform::SharedMemory readerMade;
    bool created = false;
    ASSERT_TRUE(
        readerMade.CreateOrOpen(m_strPrefix + kVCamShareMemName, kVCamShareMemSize, created));
    ASSERT_TRUE(created);
    // 0xAB differs from the zeros of a new region, so both a wipe and a stray write would show.
    std::memset(readerMade.Data(), 0xAB, readerMade.Size());

    qmtest::TestKernal kernal;
    CVCamera camera;
    camera.Init();
    ASSERT_TRUE(camera.ShareMem().IsOpen());
    EXPECT_FALSE(camera.ShareMem().CreatedRegion());
    const uint8_t* p = Bytes(readerMade);
    const std::vector<uint8_t> marked(kVCamShareMemSize, 0xAB);
    EXPECT_EQ(std::memcmp(p, marked.data(), marked.size()), 0);

    std::vector<uint8_t> frame = PatternFrame(1);
    kernal.OnVideoFrame(frame.data(), static_cast<int>(frame.size()), 0);
    // Byte 1 is the first mark; it turning from 0xAB to 1 shows that the packet header was
    // written.
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(std::memcmp(p + 12, frame.data(), frame.size()), 0);
    // nReserved is never set by the stage: its packet buffer started zeroed.
    EXPECT_EQ(p[0], 0);
    // The comparison stops at the sequence magic because the writer fills the last eight bytes
    // with each packet.
    EXPECT_EQ(std::memcmp(p + 12 + kFrameBytes, marked.data(),
                          kVCamOffsetSequenceMagic - 12 - kFrameBytes),
              0);
    camera.UnInit();
}

// Makes the region with raw POSIX calls, which give control over its mode and owner. The first
// half expects the stage to accept it and narrow its mode; the second, which needs root, expects a
// refusal once the owner differs.
TEST_F(VCameraTest, ARegionAReaderMadeWithItsUsualModeIsUsedAndAnotherUsersIsRefused) {
    const std::string name = "/" + m_strPrefix + kVCamShareMemName;
    // O_EXCL makes the call fail if the name already exists, so the test cannot start on a
    // leftover region with another mode.
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    // The umask may have removed bits from the mode given to shm_open; fchmod sets 0644 exactly.
    fchmod(fd, 0644);
    ASSERT_EQ(ftruncate(fd, kVCamShareMemSize), 0);
    {
        qmtest::TestKernal kernal;
        CVCamera camera;
        camera.Init();
        ASSERT_TRUE(camera.ShareMem().IsOpen()) << m_oHome.ReadLog("DeDOvuzud.txt");
        std::vector<uint8_t> frame = PatternFrame(3);
        kernal.OnVideoFrame(frame.data(), static_cast<int>(frame.size()), 0);
        platform::SharedMemory region;
        ASSERT_TRUE(OpenRegion(region));
        EXPECT_EQ(std::memcmp(Bytes(region) + 12, frame.data(), frame.size()), 0);
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        // fd refers to the same object the stage opened, so it shows the mode going from 0644 to
        // 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        camera.UnInit();
    }
    // GTEST_SKIP returns from the test at once, so the descriptor has to be closed before it.
    if (geteuid() != 0) {
        close(fd);
        GTEST_SKIP() << "only root can give the region to another user";
    }
    // Root may open the object whatever its mode bits say, so the refusal expected below has to
    // come from a comparison of owners.
    ASSERT_EQ(fchown(fd, 65534, 65534), 0);
    close(fd);
    qmtest::TestKernal kernal;
    CVCamera camera;
    camera.Init();
    EXPECT_FALSE(camera.ShareMem().IsOpen());
    EXPECT_NE(m_oHome.ReadLog("DeDOvuzud.txt")
                  .find("could not be opened: the region belongs to another user (uid 65534)"),
              std::string::npos)
        << m_oHome.ReadLog("DeDOvuzud.txt");
    camera.UnInit();
}

// An open channel refuses a second Create, whether for the same name or another, and keeps the
// region it has.
TEST_F(VCameraTest, CreatedRegionIsZerosAndCreateOnAnOpenChannelFails) {
    CVCamShareMem channel;
    ASSERT_TRUE(channel.Create(kVCamShareMemName, kVCamShareMemSize, m_strPrefix));
    EXPECT_TRUE(channel.CreatedRegion());

    platform::SharedMemory region;
    ASSERT_TRUE(OpenRegion(region));
    const std::vector<uint8_t> zeros(kVCamShareMemSize, 0);
    EXPECT_EQ(std::memcmp(region.Data(), zeros.data(), zeros.size()), 0);

    EXPECT_FALSE(channel.Create(kVCamShareMemName, kVCamShareMemSize, m_strPrefix));
    EXPECT_FALSE(channel.Create("another_region", 4096, m_strPrefix));
    EXPECT_TRUE(channel.IsOpen());
    // Still the first region, still writable.
    const uint8_t bytes[3] = {1, 2, 3};
    channel.Write(bytes, 3);
    EXPECT_EQ(std::memcmp(region.Data(), bytes, 3), 0);
    // TearDown unlinks just the three channel names, so this one is removed here in case the
    // refused Create left it behind.
    platform::SharedMemory::Unlink(m_strPrefix + "another_region");
}

// Goes through the cases in which Write must return without touching memory or signalling: never
// opened, failed to open, null data, too long, and closed.
TEST_F(VCameraTest, WriteDoesNothingWhenItCannot) {
    CVCamShareMem channel;
    const uint8_t bytes[4] = {9, 9, 9, 9};
    channel.Write(bytes, 4);  // never opened

    // A name no system accepts (beyond NAME_MAX): the channel stays closed.
    EXPECT_FALSE(channel.Create(std::string(300, 'x').c_str(), kVCamShareMemSize, m_strPrefix));
    EXPECT_FALSE(channel.IsOpen());
    channel.Write(bytes, 4);

    ASSERT_TRUE(channel.Create(kVCamShareMemName, kVCamShareMemSize, m_strPrefix));
    platform::SharedMemory region;
    ASSERT_TRUE(OpenRegion(region));
    platform::NamedEvent readEvent;
    ASSERT_TRUE(OpenReadEvent(readEvent));
    channel.Write(nullptr, 4);
    // One byte more than the region holds. A write cut to fit would leave 7 in the first byte, so
    // the 0 checked below means that nothing was copied.
    std::vector<uint8_t> tooLong(kVCamShareMemSize + 1, 7);
    channel.Write(tooLong.data(), static_cast<unsigned>(tooLong.size()));
    EXPECT_EQ(Bytes(region)[0], 0);
    EXPECT_EQ(DrainSignals(readEvent), 0);

    // The reader's own mapping outlives the writer's Close and can still show whether a late write
    // got through.
    channel.Close();
    channel.Write(bytes, 4);
    EXPECT_EQ(Bytes(region)[0], 0);
    EXPECT_EQ(DrainSignals(readEvent), 0);
}

// Init puts the camera into the kernal's chain and UnInit takes it out, so a frame sent afterwards
// has no stage to pass through.
TEST_F(VCameraTest, AfterUnInitNoFrameReachesTheRegion) {
    qmtest::TestKernal kernal;
    CVCamera camera;
    camera.Init();
    EXPECT_FALSE(kernal.Chain().Empty());
    platform::SharedMemory region;
    ASSERT_TRUE(OpenRegion(region));
    platform::NamedEvent readEvent;
    ASSERT_TRUE(OpenReadEvent(readEvent));

    camera.UnInit();
    EXPECT_TRUE(kernal.Chain().Empty());
    EXPECT_FALSE(camera.ShareMem().IsOpen());
    std::vector<uint8_t> frame = PatternFrame(5);
    kernal.OnVideoFrame(frame.data(), static_cast<int>(frame.size()), 0);
    // Byte 1 is the first mark, which a published packet sets to 1; the new region's 0 is still
    // there.
    EXPECT_EQ(Bytes(region)[1], 0);
    EXPECT_EQ(DrainSignals(readEvent), 0);
}

// The stage reads no more of a frame than the announced size, whatever a
// description claims: the packet then carries those bytes and black after
// them, not what an earlier, larger packet left in the region.
TEST_F(VCameraTest, FrameLongerThanAnnouncedIsFilledWithBlack) {
    CVCamera camera;
    camera.Init();  // no kernel: the stage is driven directly
    platform::SharedMemory region;
    ASSERT_TRUE(OpenRegion(region));
    const BITMAPINFO vga = platform::MakeBgr24Info(kWidth, kHeight);
    // OnNotifyFrameSize sets how much the stage may read from a frame; the description given to
    // DealFrame sets the packet's length. They agree for this first packet and differ for the
    // second.
    ASSERT_TRUE(camera.OnNotifyFrameSize(&vga));
    std::vector<uint8_t> frame = PatternFrame(1);
    // Fills the whole pixel area with the pattern, so that bytes left from this packet would show
    // up after the smaller one.
    camera.DealFrame(frame.data(), &vga, 0);

    const BITMAPINFO qvga = platform::MakeBgr24Info(kWidth / 2, kHeight / 2);
    ASSERT_TRUE(camera.OnNotifyFrameSize(&qvga));
    // 320 × 240 × 3 = 230,400 bytes, a quarter of what the description passed below claims.
    // Reading the claimed 921,600 would run past the end of this vector.
    const std::vector<uint8_t> small(qvga.bmiHeader.biSizeImage, 0x33);
    camera.DealFrame(const_cast<uint8_t*>(small.data()), &vga, 0);

    const uint8_t* p = Bytes(region);
    VCamFramePacket packet;
    ASSERT_TRUE(VCamValidatePacketHeader(p, region.Size(), &packet));
    EXPECT_EQ(packet.nDataLen, kFrameBytes);
    EXPECT_EQ(std::memcmp(p + 12, small.data(), small.size()), 0);
    // 921,600 − 230,400 = 691,200 bytes after the copied part must be zero.
    const std::vector<uint8_t> black(kFrameBytes - small.size(), 0);
    EXPECT_EQ(std::memcmp(p + 12 + small.size(), black.data(), black.size()), 0);
    camera.UnInit();
}

// Frame sizes the stage publishes or not: nScale 0 publishes nothing; a frame
// the region cannot hold is neither copied past its buffers nor published.
struct SizeRow {
    const char* name;
    int width;
    int height;
    bool published;
    // Compared only for published rows. The 1400 × 1200 row has 0 here although its 5,040,000
    // bytes would give 18; it is held back by its size, not by its scale.
    uint8_t scale;
};

// Rows print as their names in test listings.
void PrintTo(const SizeRow& row, std::ostream* os) {
    *os << row.name;
}

// Adds a SizeRow parameter to the fixture, so each row runs as a test of its own with a fresh home
// and region.
class VCameraSizeTest : public VCameraTest, public ::testing::WithParamInterface<SizeRow> {};

TEST_P(VCameraSizeTest, PublishesOnlyWhatHasAScaleAndFits) {
    const SizeRow& row = GetParam();
    qmtest::TestKernal kernal;
    CVCamera camera;
    camera.Init();
    platform::SharedMemory region;
    ASSERT_TRUE(OpenRegion(region));
    platform::NamedEvent readEvent;
    ASSERT_TRUE(OpenReadEvent(readEvent));

    BITMAPINFO info = platform::MakeBgr24Info(row.width, row.height);
    // The size is announced before the frame, as the stage reads no more than the announced size.
    kernal.OnFrameSizeChange(&info);
    // 0x5A differs from the zeros of a new region, so finding it at the first and last pixel byte
    // shows that the copy covered the full length.
    std::vector<uint8_t> frame(info.bmiHeader.biSizeImage, 0x5A);
    kernal.OnVideoFrame(frame.data(), static_cast<int>(frame.size()), 0);

    const uint8_t* p = Bytes(region);
    if (!row.published) {
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(DrainSignals(readEvent), 0);
    } else {
        VCamFramePacket packet;
        ASSERT_TRUE(VCamValidatePacketHeader(p, region.Size(), &packet));
        EXPECT_EQ(packet.nScale, row.scale);
        EXPECT_EQ(packet.nDataLen, frame.size());
        EXPECT_EQ(p[12], 0x5A);
        EXPECT_EQ(p[12 + frame.size() - 1], 0x5A);
        EXPECT_EQ(DrainSignals(readEvent), 1);
    }
    camera.UnInit();
}

// The rows sit around both limits: 64 × 48 × 3 = 9,216 is below the 14,400 needed for scale 1,
// which 80 × 60 × 3 meets exactly. 1280 × 1280 × 3 = 4,915,200 still fits, and 1400 × 1200 × 3 =
// 5,040,000 does not.
INSTANTIATE_TEST_SUITE_P(Sizes, VCameraSizeTest,
                         ::testing::Values(SizeRow{"Tiny64x48", 64, 48, false, 0},
                                           SizeRow{"Just80x60", 80, 60, true, 1},
                                           SizeRow{"Qvga", 320, 240, true, 4},
                                           SizeRow{"Largest1280x1280", 1280, 1280, true, 18},
                                           SizeRow{"TooLarge1400x1200", 1400, 1200, false, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The scale is the whole part of the square root of dataLen / 14,400. The rows test both sides of
// a step: 57,599 gives 1 and 57,600, four times 14,400, gives 2. The largest 32-bit length gives
// 546, so the arithmetic must not overflow on the way.
TEST(VCamScale, IntegerRootOfFourteenThousandFourHundredths) {
    struct Row {
        uint32_t dataLen;
        unsigned scale;
    };
    const Row rows[] = {{0, 0},     {14399, 0},  {14400, 1},    {57599, 1},
                        {57600, 2}, {921600, 8}, {4915200, 18}, {0xFFFFFFFFu, 546}};
    for (const Row& row : rows) {
        EXPECT_EQ(VCamScaleOf(row.dataLen), row.scale) << row.dataLen;
    }
}

// A header is valid when the region can hold it, both marks are 1 and header plus data fit in the
// region. The scale byte does not decide: FillsRegion has 0 there and passes.
TEST(VCamPacketHeader, ValidatesMarksAndLength) {
    struct Row {
        const char* name;
        std::vector<uint8_t> header;
        size_t regionSize;
        bool valid;
    };
    // The length limit is exact: 0x004B0000 is 4,915,200, and with the 12 header bytes it fills a
    // region of 4,915,212. One byte more is refused.
    const Row rows[] = {
        {"NeverWritten", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, kVCamShareMemSize, false},
        {"Vga", {0, 1, 1, 8, 1, 2, 3, 4, 0x00, 0x10, 0x0E, 0x00}, kVCamShareMemSize, true},
        {"SecondMarkMissing",
         {0, 1, 0, 8, 0, 0, 0, 0, 0x00, 0x10, 0x0E, 0x00},
         kVCamShareMemSize,
         false},
        {"FillsRegion", {0, 1, 1, 0, 0, 0, 0, 0, 0x00, 0x00, 0x4B, 0x00}, 4915212, true},
        {"PastRegionEnd", {0, 1, 1, 0, 0, 0, 0, 0, 0x01, 0x00, 0x4B, 0x00}, 4915212, false},
        {"RegionShorterThanHeader", {0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 11, false},
    };
    for (const Row& row : rows) {
        VCamFramePacket packet;
        EXPECT_EQ(VCamValidatePacketHeader(row.header.data(), row.regionSize, &packet), row.valid)
            << row.name;
    }
    VCamFramePacket packet;
    // The four time bytes all differ, so a wrong byte order could not yield 0x12345678.
    const uint8_t vga[12] = {0, 1, 1, 8, 0x78, 0x56, 0x34, 0x12, 0x00, 0x10, 0x0E, 0x00};
    ASSERT_TRUE(VCamValidatePacketHeader(vga, sizeof(vga) + kFrameBytes, &packet));
    EXPECT_EQ(packet.nTime, 0x12345678u);
    EXPECT_EQ(packet.nDataLen, kFrameBytes);
    // Null must be refused before a byte is read; the packet argument is optional and left out
    // here.
    EXPECT_FALSE(VCamValidatePacketHeader(nullptr, kVCamShareMemSize));
}

// The read event wakes one waiter, so two readers used to get every other
// frame each. The writer's frame count after the packet wakes every reader:
// both see (nearly) every one of 20 frames a second.
TEST_F(VCameraTest, TwoReadersEachSeeEveryFrame) {
    CVCamShareMem writer;
    ASSERT_TRUE(writer.Create(kVCamShareMemName, kVCamShareMemSize, m_strPrefix));
    const std::vector<uint8_t> header = Header();
    const std::vector<uint8_t> pixels = PatternFrame(5);
    // This packet comes before the readers open and counts as number 1, which is why the final
    // count is kFrames + 1.
    writer.WritePacket(header.data(), kVCamHeaderSize, pixels.data(), kFrameBytes,
                       kFrameBytes + kVCamHeaderSize);

    constexpr int kFrames = 40;  // two seconds at 20 frames a second
    // The writer holds back until both readers have opened, so that neither misses frames for
    // having started late.
    std::atomic<int> ready{0};
    std::atomic<bool> done{false};
    // Plain values are enough: each thread writes just its own element, and the main thread reads
    // them after join.
    int seen[2] = {0, 0};
    double rate[2] = {0, 0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        // r is captured by value because the loop variable changes while the thread runs.
        readers.emplace_back([&, r] {
            qmvcam::ChannelReader reader;
            std::string error;
            if (!reader.Open(error)) {
                ADD_FAILURE() << error;
                // A reader that failed to open must count too, or the main thread would wait for
                // the second one forever.
                ++ready;
                return;
            }
            ++ready;
            qmvcam::Frame frame;
            std::chrono::steady_clock::time_point first{};
            std::chrono::steady_clock::time_point last{};
            while (!done.load()) {
                // 200 ms is four frame intervals, long enough for the next packet and short enough
                // for the loop to notice done soon after the writer stops.
                if (reader.Next(200, frame, error) == qmvcam::ReadResult::kFrame) {
                    last = std::chrono::steady_clock::now();
                    if (seen[r]++ == 0) {
                        first = last;
                    }
                }
            }
            if (seen[r] > 1) {
                // n frames span n − 1 intervals: 40 frames 50 ms apart take 39 × 0.05 = 1.95 s,
                // and 39 / 1.95 = 20.
                rate[r] = (seen[r] - 1) / std::chrono::duration<double>(last - first).count();
            }
        });
    }
    while (ready.load() < 2) {
        std::this_thread::yield();
    }
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kFrames; ++i) {
        // Each deadline is derived from the one before, not from the current time, so the time
        // spent writing does not add up and slow the pace.
        next += std::chrono::milliseconds(50);
        std::this_thread::sleep_until(next);
        writer.WritePacket(header.data(), kVCamHeaderSize, pixels.data(), kFrameBytes,
                           kFrameBytes + kVCamHeaderSize);
    }
    // Leaves the readers time to take the last packet before done ends their loops.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    std::printf("two readers at 20 fps: %d and %d of %d frames, %.1f and %.1f frames per second\n",
                seen[0], seen[1], kFrames, rate[0], rate[1]);
    RecordProperty("reader_fps", std::to_string(rate[0]) + " " + std::to_string(rate[1]));
    for (int r = 0; r < 2; ++r) {
        // A frame may be missed when a reader is still copying the one
        // before on a loaded machine; half of them never.
        EXPECT_GE(seen[r], kFrames * 9 / 10) << "reader " << r;
    }
    // The header stays as it is; the count lives at the region's end.
    platform::SharedMemory region;
    ASSERT_TRUE(OpenRegion(region));
    EXPECT_EQ(std::memcmp(Bytes(region), header.data(), kVCamHeaderSize), 0);
    EXPECT_EQ(VCamLoadU32(Bytes(region) + kVCamOffsetSequenceMagic), kVCamSequenceMagic);
    // The first packet and the 40 paced ones make 41.
    EXPECT_EQ(VCamLoadU32(Bytes(region) + kVCamOffsetSequence), uint32_t(kFrames + 1));
}

// Another process of the user shrinks the region: touching its lost pages
// used to kill reader and writer with SIGBUS. Both refuse it with a reason;
// the writer gives it its size back and frames flow again.
TEST_F(VCameraTest, ARegionCutShortIsRefusedAndMadeWholeAgain) {
    CVCamShareMem writer;
    ASSERT_TRUE(writer.Create(kVCamShareMemName, kVCamShareMemSize, m_strPrefix));
    const std::vector<uint8_t> header = Header();
    const std::vector<uint8_t> pixels = PatternFrame(9);
    const unsigned length = kFrameBytes + kVCamHeaderSize;
    writer.WritePacket(header.data(), kVCamHeaderSize, pixels.data(), kFrameBytes, length);
    qmvcam::ChannelReader reader;
    std::string error;
    ASSERT_TRUE(reader.Open(error)) << error;
    qmvcam::Frame frame;
    ASSERT_EQ(reader.Current(frame, error), qmvcam::ReadResult::kFrame) << error;

    const int fd = shm_open(("/" + m_strPrefix + kVCamShareMemName).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    // The header lies within the remaining 4,096 bytes and still looks valid, so the cut has to be
    // noticed from the object's size and not from the packet.
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    EXPECT_EQ(reader.Current(frame, error), qmvcam::ReadResult::kBadPacket);
    EXPECT_NE(error.find("cut to 4096"), std::string::npos) << error;
    EXPECT_EQ(reader.Next(50, frame, error), qmvcam::ReadResult::kBadPacket);

    // The pixels past the cut were lost, so the complete frame checked at the end can only come
    // from this call.
    writer.WritePacket(header.data(), kVCamHeaderSize, pixels.data(), kFrameBytes, length);
    EXPECT_NE(writer.TakeFault().find("made whole again"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_EQ(info.st_size, off_t(kVCamShareMemSize));
    close(fd);
    ASSERT_EQ(reader.Next(1000, frame, error), qmvcam::ReadResult::kFrame) << error;
    EXPECT_EQ(frame.pixels, pixels);
}

// Letters, digits, dot, hyphen and underscore pass, and so does an empty prefix. A slash, a space
// or a semicolon is refused, as is a name of 129 characters even if each one is allowed.
TEST(VCamNamePrefix, AcceptsOnlyPlainNames) {
    struct Row {
        const char* prefix;
        bool valid;
    };
    const Row rows[] = {{"", true},           {"qmtest123_", true}, {"a.b-c_D9", true},
                        {"../x", false},      {"a/b", false},       {"with space", false},
                        {"semi;colon", false}};
    for (const Row& row : rows) {
        EXPECT_EQ(VCamIsValidNamePrefix(row.prefix), row.valid) << row.prefix;
    }
    EXPECT_FALSE(VCamIsValidNamePrefix(std::string(129, 'a')));
}

// With a refused prefix Init opens no channel but still joins the chain, so frames go through the
// stage without being published and the log names the variable at fault.
TEST_F(VCameraTest, UnusablePrefixOpensNoChannel) {
    // m_strPrefix keeps the usable prefix for restoring it and for TearDown.
    setenv(kVCamNamePrefixEnv, "../escape", 1);
    qmtest::TestKernal kernal;
    CVCamera camera;
    camera.Init();
    EXPECT_FALSE(camera.ShareMem().IsOpen());
    EXPECT_FALSE(kernal.Chain().Empty());  // still a stage: frames pass it unpublished
    std::vector<uint8_t> frame = PatternFrame(2);
    kernal.OnVideoFrame(frame.data(), static_cast<int>(frame.size()), 0);
    camera.UnInit();
    // The environment belongs to the whole process, so the value is put back. The checks before
    // this point are EXPECTs, which do not leave the test early and skip it.
    setenv(kVCamNamePrefixEnv, m_strPrefix.c_str(), 1);
    EXPECT_NE(m_oHome.ReadLog("DeDOvuzud.txt").find("QMHOST_VCAM_NAME_PREFIX"), std::string::npos);
}

}  // namespace
