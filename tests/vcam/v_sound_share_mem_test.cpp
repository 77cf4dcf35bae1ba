// The sound channel as its readers see it: the rings' frames and anchors, a
// reader that falls behind losing exactly what was overwritten, mono made
// stereo, and the readers' flags reaching the writer. Names of the test's own
// (TestHome sets QMHOST_VCAM_NAME_PREFIX).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "tests/common/test_home.h"
#include "vcam/v_cam_frame_packet.h"
#include "vcam/v_sound_packet.h"
#include "vcam/v_sound_share_mem.h"

namespace {

class SoundChannelTest : public testing::Test {
  protected:
    void SetUp() override {
        m_strPrefix = std::getenv(kVCamNamePrefixEnv);
        ASSERT_TRUE(m_oWriter.Open(m_strPrefix)) << m_oWriter.Error();
        ASSERT_TRUE(m_oReader.Open(m_strPrefix + kVSoundShareMemName, kVSoundShareMemSize));
        ASSERT_TRUE(VSoundRegionValid(m_oReader.Data(), m_oReader.Size()));
    }

    // Stereo frames numbered from `first`: left = n, right = −n (mod 2^15).
    static std::vector<int16_t> Numbered(uint32_t first, uint32_t frames) {
        std::vector<int16_t> samples(size_t(frames) * 2);
        for (uint32_t i = 0; i < frames; ++i) {
            samples[2 * i] = static_cast<int16_t>((first + i) & 0x7FFF);
            samples[2 * i + 1] = static_cast<int16_t>(-static_cast<int>((first + i) & 0x7FFF));
        }
        return samples;
    }

    qmtest::TestHome m_oHome;
    std::string m_strPrefix;
    CVSoundShareMem m_oWriter;
    platform::SharedMemory m_oReader;
};

TEST_F(SoundChannelTest, FramesAndAnchorReachTheReaderAcrossTheRingsEnd) {
    // Three writes of 30,000 frames: the third wraps past the ring's end.
    for (uint32_t i = 0; i < 3; ++i) {
        const std::vector<int16_t> block = Numbered(i * 30000, 30000);
        m_oWriter.Write(kVSoundStreamPlayer, block.data(), 30000, 2, 44100, 1000 + i);
    }
    VSoundAnchor anchor;
    ASSERT_TRUE(VSoundReadAnchor(m_oReader.Data(), kVSoundStreamPlayer, anchor));
    EXPECT_EQ(anchor.nWritten, 90000u);
    EXPECT_EQ(anchor.nRate, 44100u);
    EXPECT_EQ(anchor.nEndNs, 1002);
    // The last ring's worth is there, in order, across the wrap.
    const uint64_t from = 90000 - kVSoundRingFrames;
    std::vector<int16_t> got(size_t(kVSoundRingFrames) * 2);
    EXPECT_EQ(
        VSoundCopy(m_oReader.Data(), kVSoundStreamPlayer, from, kVSoundRingFrames, got.data()),
        kVSoundRingFrames);
    EXPECT_EQ(got, Numbered(static_cast<uint32_t>(from), kVSoundRingFrames));
    // The other stream is untouched.
    ASSERT_TRUE(VSoundReadAnchor(m_oReader.Data(), kVSoundStreamInput, anchor));
    EXPECT_EQ(anchor.nWritten, 0u);
}

TEST_F(SoundChannelTest, AReaderBehindLosesOnlyWhatWasOverwrittenAndNeverReadsAhead) {
    const uint32_t total = kVSoundRingFrames + 1000;
    const std::vector<int16_t> block = Numbered(0, total);
    m_oWriter.Write(kVSoundStreamPlayer, block.data(), total, 2, 48000, 0);
    // Frames 500..2499: the first 500 were overwritten by frames a ring later.
    std::vector<int16_t> got(2000 * 2, 7);
    EXPECT_EQ(VSoundCopy(m_oReader.Data(), kVSoundStreamPlayer, 500, 2000, got.data()), 1500u);
    EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 1000, [](int16_t v) { return v == 0; }));
    const std::vector<int16_t> tail = Numbered(1000, 1500);
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), got.begin() + 1000));
    // Past what was written: silence, not stale ring content.
    std::vector<int16_t> ahead(100 * 2, 7);
    EXPECT_EQ(VSoundCopy(m_oReader.Data(), kVSoundStreamPlayer, total - 50, 100, ahead.data()),
              50u);
    EXPECT_TRUE(std::all_of(ahead.begin() + 100, ahead.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(SoundChannelTest, MonoGoesToBothChannelsAndFlagsReachTheWriter) {
    const std::vector<int16_t> mono{100, -200, 300};
    EXPECT_EQ(m_oWriter.Write(kVSoundStreamInput, mono.data(), 3, 1, 48000, 5), 0u);
    std::vector<int16_t> got(6);
    ASSERT_EQ(VSoundCopy(m_oReader.Data(), kVSoundStreamInput, 0, 3, got.data()), 3u);
    EXPECT_EQ(got, (std::vector<int16_t>{100, 100, -200, -200, 300, 300}));

    VSoundFlags(m_oReader.Data()).store(kVSoundFlagMuteSpeakers);
    EXPECT_EQ(m_oWriter.Write(kVSoundStreamInput, mono.data(), 3, 1, 48000, 6),
              kVSoundFlagMuteSpeakers);
    // Refused formats and a closed channel write nothing.
    EXPECT_EQ(m_oWriter.Write(kVSoundStreamInput, mono.data(), 1, 3, 48000, 7), 0u);
    m_oWriter.Close();
    EXPECT_EQ(m_oWriter.Write(kVSoundStreamInput, mono.data(), 3, 1, 48000, 8), 0u);
    VSoundAnchor anchor;
    ASSERT_TRUE(VSoundReadAnchor(m_oReader.Data(), kVSoundStreamInput, anchor));
    EXPECT_EQ(anchor.nWritten, 6u);
}

TEST_F(SoundChannelTest, TheRegionIsPrivateToTheUser) {
    const std::string path = "/dev/shm/" + m_strPrefix + kVSoundShareMemName;
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
