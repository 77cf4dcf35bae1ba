// The media player on real generated clips: opening and refusing files,
// playing to the end with every picture and every sound frame, seeking,
// pausing, volume, and the steps it is built from (packet queue, decoding,
// pacing rules, the sound output on SDL's dummy and disk drivers).
#include "source/media/media_player.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "media/media_decode.h"
#include "source/media/packet_queue.h"
#include "source/media/sound_decoder.h"
#include "source/media/wave_out.h"
#include "tests/common/test_home.h"
#include "tests/common/timing.h"

namespace {

using namespace std::chrono_literals;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrameBytes = kWidth * kHeight * 3;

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

double Position(CMediaPlayer& player) {
    double current = 0, total = 0;
    player.GetTimes(current, total);
    return current;
}
double Total(CMediaPlayer& player) {
    double current = 0, total = 0;
    player.GetTimes(current, total);
    return total;
}

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : m_strName(name) {
        if (const char* old = std::getenv(name)) {
            m_oOld = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_oOld) {
            setenv(m_strName.c_str(), m_oOld->c_str(), 1);
        } else {
            unsetenv(m_strName.c_str());
        }
    }

  private:
    std::string m_strName;
    std::optional<std::string> m_oOld;
};

TEST(MediaPlayerTest, NothingOpen) {
    CMediaPlayer player;
    std::vector<unsigned char> frame(kFrameBytes);
    EXPECT_EQ(player.CopyFrame(frame.data()), 0);
    double current = -1, total = -1;
    player.GetTimes(current, total);
    EXPECT_EQ(current, 0.0);
    EXPECT_EQ(total, 0.0);
    player.Seek(1.0);
    player.SetPause(true);
    player.SetPause(false);
    player.Close();
    player.Close();
    EXPECT_FALSE(player.IsRunning());
}

TEST(MediaPlayerTest, RefusesFilesItCannotPlay) {
    const char* files[] = {"truncated.mp4", "notmedia.dat", "missing.mp4"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        CMediaPlayer player;
        const std::string path = Fixture(file);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(player.Open(path.c_str(), kWidth, kHeight), -1);
        const std::string printed = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(printed.find(path + ": "), std::string::npos) << printed;
        EXPECT_FALSE(player.IsRunning());
        std::vector<unsigned char> frame(kFrameBytes);
        EXPECT_EQ(player.CopyFrame(frame.data()), 0);
        double current = -1, total = -1;
        player.GetTimes(current, total);
        EXPECT_EQ(current, 0.0);
        EXPECT_EQ(total, 0.0);
        // The refused player still opens a good file afterwards.
        EXPECT_EQ(player.Open(Fixture("halves420.mp4").c_str(), kWidth, kHeight), 0);
    }
}

TEST(MediaPlayerTest, RefusesASecondOpenAndBadSizes) {
    CMediaPlayer player;
    EXPECT_EQ(player.Open(Fixture("av.mp4").c_str(), 0, kHeight), -1);
    EXPECT_EQ(player.Open(nullptr, kWidth, kHeight), -1);
    // Within the side limit, but past what a picture buffer may hold.
    EXPECT_EQ(player.Open(Fixture("av.mp4").c_str(), 16384, 16384), -1);
    EXPECT_FALSE(player.IsRunning());
    ASSERT_EQ(player.Open(Fixture("av.mp4").c_str(), kWidth, kHeight), 0);
    EXPECT_EQ(player.Open(Fixture("video.mp4").c_str(), kWidth, kHeight), -1);
    EXPECT_TRUE(player.IsRunning());
    EXPECT_EQ(Total(player), 2.0);
    std::vector<unsigned char> frame(kFrameBytes);
    EXPECT_EQ(player.CopyFrame(frame.data()), kFrameBytes);
    player.Close();
    EXPECT_FALSE(player.IsRunning());
    EXPECT_EQ(player.CopyFrame(frame.data()), 0);
    EXPECT_EQ(Position(player), 0.0);
    EXPECT_EQ(Total(player), 0.0);
    // Open again after Close.
    ASSERT_EQ(player.Open(Fixture("video.mp4").c_str(), 320, 240), 0);
    EXPECT_EQ(player.CopyFrame(frame.data()), 320 * 240 * 3);
}

struct PlayRow {
    const char* name;
    const char* file;
    bool pictures;    // false: the picture stays black
    double total;     // whole seconds
    double position;  // at the end
    double tolerance;
    int64_t decoded;  // pictures, -1: not checked
};

// Rows print as their names in test listings.
void PrintTo(const PlayRow& row, std::ostream* os) {
    *os << row.name;
}

// Every clip plays to its end: the last pictures held in the decoder come
// out (B-frames, frame threads), every sound frame moves the audio clock.
class PlaysToTheEnd : public ::testing::TestWithParam<PlayRow> {};

TEST_P(PlaysToTheEnd, WithEveryPictureAndEverySound) {
    const PlayRow& row = GetParam();
    CMediaPlayer player;
    ASSERT_EQ(player.Open(Fixture(row.file).c_str(), kWidth, kHeight), 0);
    EXPECT_EQ(Total(player), row.total);
    ASSERT_TRUE(WaitUntil([&] { return player.IsFinished(); }, 8000));
    EXPECT_NEAR(Position(player), row.position, row.tolerance);
    if (row.decoded >= 0) {
        EXPECT_EQ(player.DecodedPictures(), row.decoded);
        EXPECT_EQ(player.PublishedPictures(), row.decoded);
    }
    // The last picture stays available until Close.
    std::vector<unsigned char> frame(kFrameBytes, 0x55);
    ASSERT_EQ(player.CopyFrame(frame.data()), kFrameBytes);
    const bool black = std::all_of(frame.begin(), frame.end(), [](auto b) { return b == 0; });
    EXPECT_EQ(black, !row.pictures);
}

INSTANTIATE_TEST_SUITE_P(
    MediaPlayerTest, PlaysToTheEnd,
    ::testing::Values(PlayRow{"Mp4WithSound", "av.mp4", true, 2, 2.0, 0.1, 50},
                      PlayRow{"TransportStream", "clip.ts", true, 2, 2.0, 0.1, 50},
                      PlayRow{"AacSoundOnly", "sound.m4a", false, 2, 2.0, 0.1, 0},
                      // Mono at 22.05 kHz, resampled; the encoder padded it to 2.06 s.
                      PlayRow{"Mp3SoundOnly", "sound.mp3", false, 2, 2.06, 0.1, 0},
                      // Video only: 50 pictures of 0.04 s, none lost at the end.
                      PlayRow{"VideoOnlyWithBFrames", "video.mp4", true, 2, 2.0, 1e-9, 50},
                      // 10 pictures per second: 20 pictures, the clock at 2 s.
                      PlayRow{"FrameRate10", "rate10.mp4", true, 2, 2.0, 1e-9, 20},
                      // 60 per second likewise: 60 pictures, 1 s of video.
                      PlayRow{"FrameRate60", "rate60.mp4", true, 1, 1.0, 1e-9, 60},
                      PlayRow{"UnknownDuration", "video.h264", true, 0, 2.0, 1e-9, 50}),
    [](const ::testing::TestParamInfo<PlayRow>& info) { return std::string(info.param.name); });

// Timing bounds hold in the optimised build only: the sanitizers run the
// decoders several times slower than the product runs them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
constexpr bool kTimingHolds = false;
#else
constexpr bool kTimingHolds = true;
#endif

// A clip without sound plays in its own time whatever its rate: its
// pictures are paced by their time stamps (8 s at 60 a second took 18.9 s
// when every rate outside 15 … 50 was paced as 25).
TEST(MediaPlayerTest, PicturesWithoutSoundTakeTheirOwnTime) {
    const struct {
        const char* file;
        double seconds;
        int64_t pictures;
    } rows[] = {{"rate60long.mp4", 8.0, 480}, {"rate10.mp4", 2.0, 20}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        CMediaPlayer player;
        ASSERT_EQ(player.Open(Fixture(row.file).c_str(), kWidth, kHeight), 0);
        ASSERT_TRUE(WaitUntil([&] { return player.PublishedPictures() > 0; }, 3000));
        const auto first = std::chrono::steady_clock::now();
        ASSERT_TRUE(WaitUntil([&] { return player.IsFinished(); }, 30000));
        // The last picture is shown for its own interval before the end.
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - first).count();
        std::printf("%s: %lld pictures in %.3f s\n", row.file,
                    static_cast<long long>(player.PublishedPictures()), took);
        EXPECT_EQ(player.PublishedPictures(), row.pictures);
        if (kTimingHolds) {
            EXPECT_NEAR(took, row.seconds, 0.2);
        }
    }
}

// A few sound packets that fail to decode (8 KB overwritten at 30 % of a
// 30 s MP4, around 8.6 s) are skipped: the sound plays on past them and the
// pictures with it (the sound thread used to give up after five failures,
// leaving the position standing at the damage).
TEST(MediaPlayerTest, DamagedSoundPacketsAreSkipped) {
    CMediaPlayer player;
    ASSERT_EQ(player.Open(Fixture("damaged.mp4").c_str(), kWidth, kHeight), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.PublishedPictures() > 0; }, 3000));
    player.Seek(7.0);
    ASSERT_TRUE(WaitUntil([&] { return Position(player) >= 7.0 && Position(player) < 8; }, 3000));
    const int64_t before = player.PublishedPictures();
    EXPECT_TRUE(WaitUntil([&] { return Position(player) >= 11.0; }, 8000))
        << "the sound stood at " << Position(player);
    // About 40 pictures in 4 s at 10 a second.
    EXPECT_GT(player.PublishedPictures() - before, 25);
    EXPECT_FALSE(player.IsFinished());
}

// The sound of a file decoded as the audio thread decodes it, at the speed
// of the machine: seconds of blocks decoded and of silence filled in, and
// whether the decoder gave up (and after how much stream time). `damage`
// overwrites every packet from `damageFrom` seconds on with noise.
struct SoundRun {
    double decoded = 0;
    double silence = 0;
    bool gaveUp = false;
    double gaveUpAt = 0;
};
SoundRun DecodeSound(const std::string& path, double damageFrom = INFINITY) {
    SoundRun run;
    std::string error;
    media::FormatPtr format = media::OpenInput(path.c_str(), &error);
    EXPECT_TRUE(format) << error;
    if (!format) {
        return run;
    }
    const int index = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    EXPECT_GE(index, 0);
    if (index < 0) {
        return run;
    }
    AVStream* stream = format->streams[index];
    media::CodecPtr codec = media::OpenDecoder(stream, &error);
    EXPECT_TRUE(codec) << error;
    media::SoundDecoder decoder(codec.get(), stream->time_base, 0);
    auto onBlock = [&](const media::SoundDecoder::Block& block) {
        (block.silence ? run.silence : run.decoded) +=
            static_cast<double>(block.samples) / media::kSoundRate;
        return true;
    };
    media::PacketPtr packet(av_packet_alloc());
    uint32_t noise = 99;
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            const double at = packet->pts * av_q2d(stream->time_base);
            if (at >= damageFrom && av_packet_make_writable(packet.get()) == 0) {
                for (int i = 0; i < packet->size; ++i) {
                    noise = noise * 1103515245u + 12345u;
                    packet->data[i] = static_cast<uint8_t>(noise >> 16);
                }
            }
            if (!decoder.Decode(packet.get(), onBlock)) {
                run.gaveUp = true;
                run.gaveUpAt = at;
                return run;
            }
        }
        av_packet_unref(packet.get());
    }
    decoder.Decode(nullptr, onBlock);
    return run;
}

// The damaged clip's sound comes out whole: 30 s, the few seconds' worth of
// packets that fail filled with silence (FFmpeg's own decoder recovers
// 29.6 s of it; the player used to stop at the damage).
TEST(MediaPlayerTest, DamagedSoundKeepsItsWholeLength) {
    ::testing::internal::CaptureStderr();
    const SoundRun run = DecodeSound(Fixture("damaged.mp4"));
    ::testing::internal::GetCapturedStderr();
    std::printf("damaged.mp4: %.3f s decoded, %.3f s of silence for the damage\n", run.decoded,
                run.silence);
    EXPECT_FALSE(run.gaveUp);
    EXPECT_GT(run.silence, 0.0);
    EXPECT_LT(run.silence, 1.0);
    EXPECT_NEAR(run.decoded + run.silence, 30.0, 0.1);
}

// Sound that stops decoding altogether is given up after about 5 s of
// stream time, not after a count of packets.
TEST(MediaPlayerTest, SoundThatNeverDecodesAgainIsGivenUpAfterFiveSeconds) {
    ::testing::internal::CaptureStderr();
    const SoundRun run = DecodeSound(Fixture("damaged.mp4"), 2.0);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(run.gaveUp);
    EXPECT_NEAR(run.gaveUpAt, 2.0 + media::SoundDecoder::kGiveUpSeconds, 0.2);
    EXPECT_NEAR(run.decoded, 2.0, 0.1);
}

// Red upper half, blue lower half in 4:2:2: the bottom-up picture starts
// with blue rows and ends with red ones.
TEST(MediaPlayerTest, PicturesAreBottomUpForFullHeightChroma) {
    for (const char* file : {"halves422.mp4", "halves420.mp4"}) {
        SCOPED_TRACE(file);
        CMediaPlayer player;
        ASSERT_EQ(player.Open(Fixture(file).c_str(), kWidth, kHeight), 0);
        ASSERT_TRUE(WaitUntil([&] { return player.PublishedPictures() > 0; }, 3000));
        std::vector<unsigned char> frame(kFrameBytes);
        ASSERT_EQ(player.CopyFrame(frame.data()), kFrameBytes);
        for (int row : {0, 100, 200, 280, 380, 479}) {
            const bool blue = row < 240;
            for (int x = 0; x < kWidth; x += 37) {
                const unsigned char* p = &frame[(row * kWidth + x) * 3];
                SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(x));
                ASSERT_NEAR(p[0], blue ? 255 : 0, 24);
                ASSERT_NEAR(p[1], 0, 24);
                ASSERT_NEAR(p[2], blue ? 0 : 255, 24);
            }
        }
    }
}

// A seek requested while paused waits for the resume; the clock then jumps
// to the target and every picture from the target on reaches the output
// buffer (those between the key picture and the target are only decoded).
TEST(MediaPlayerTest, SeekWhilePausedShowsThePicturesFromTheTarget) {
    CMediaPlayer player;
    ASSERT_EQ(player.Open(Fixture("seek50.mp4").c_str(), kWidth, kHeight), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.PublishedPictures() >= 3; }, 3000));
    player.SetPause(true);
    // A picture or a sound block under way when the pause came finishes.
    double pausedAt = -1;
    int64_t decodedAtPause = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            const double position = Position(player);
            const int64_t decoded = player.DecodedPictures();
            const bool settled = position == pausedAt && decoded == decodedAtPause;
            pausedAt = position;
            decodedAtPause = decoded;
            std::this_thread::sleep_for(50ms);
            return settled;
        },
        3000));
    player.Seek(2.0);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Position(player), pausedAt);
    EXPECT_EQ(player.DecodedPictures(), decodedAtPause);
    EXPECT_LT(pausedAt, 1.0);

    player.SetPause(false);
    ASSERT_TRUE(WaitUntil([&] { return player.IsFinished(); }, 5000));
    // 2.0 s on: pictures 100 … 149 of 0.02 s each.
    EXPECT_NEAR(Position(player), 3.0, 1e-6);
    EXPECT_EQ(player.PublishedPictures(), player.DecodedPictures());
    EXPECT_EQ(player.DecodedPictures(), decodedAtPause + 50);
}

// Picture and sound restart together at the target's whole second: seeking
// to 2.7 s of a 3 s clip plays its last second from 2 s.
TEST(MediaPlayerTest, SeekRestartsAtTheWholeSecond) {
    CMediaPlayer player;
    ASSERT_EQ(player.Open(Fixture("av3.mp4").c_str(), kWidth, kHeight), 0);
    ASSERT_TRUE(WaitUntil([&] { return Position(player) > 0.05; }, 3000));
    player.Seek(2.7);
    ASSERT_TRUE(WaitUntil([&] { return Position(player) >= 2.0 && Position(player) < 2.5; }, 3000));
    ASSERT_TRUE(WaitUntil([&] { return player.IsFinished(); }, 5000));
    EXPECT_NEAR(Position(player), 3.0, 0.08);
}

TEST(MediaPlayerTest, SeekOutsideTheFileIsIgnored) {
    CMediaPlayer player;
    ASSERT_EQ(player.Open(Fixture("av.mp4").c_str(), kWidth, kHeight), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.PublishedPictures() > 0; }, 3000));
    player.Seek(-0.5);
    player.Seek(2.5);  // beyond the 2.0 s of the clip
    ASSERT_TRUE(WaitUntil([&] { return player.IsFinished(); }, 5000));
    EXPECT_EQ(player.DecodedPictures(), 50);
    EXPECT_EQ(player.PublishedPictures(), 50);
    EXPECT_NEAR(Position(player), 2.0, 0.1);
}

// Once the file has played out, a seek moves the clocks and nothing more is
// read or decoded.
TEST(MediaPlayerTest, SeekAfterTheEndMovesOnlyTheClocks) {
    CMediaPlayer player;
    ASSERT_EQ(player.Open(Fixture("av.mp4").c_str(), kWidth, kHeight), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.IsFinished(); }, 8000));
    player.Seek(1.0);
    ASSERT_TRUE(WaitUntil([&] { return Position(player) == 1.0; }, 3000));
    EXPECT_TRUE(player.IsFinished());
    EXPECT_EQ(player.DecodedPictures(), 50);
}

TEST(MediaPlayerTest, CloseWhilePlayingOrPausedStopsEverything) {
    CMediaPlayer player;
    ASSERT_EQ(player.Open(Fixture("av3.mp4").c_str(), kWidth, kHeight), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.PublishedPictures() > 0; }, 3000));
    player.Close();
    EXPECT_FALSE(player.IsRunning());
    EXPECT_EQ(Position(player), 0.0);
    ASSERT_EQ(player.Open(Fixture("av3.mp4").c_str(), kWidth, kHeight), 0);
    ASSERT_TRUE(WaitUntil([&] { return player.PublishedPictures() > 0; }, 3000));
    player.SetPause(true);
    player.Close();
    EXPECT_FALSE(player.IsRunning());
}

struct ScaleRow {
    const char* name;
    double volume;
    std::vector<int16_t> in;
    std::vector<int16_t> out;
};

TEST(MediaPlayerTest, VolumeScalesEverySampleTowardZero) {
    const ScaleRow rows[] = {
        {"full volume untouched",
         1.0,
         {1, -1, 32767, -32768, 12345},
         {1, -1, 32767, -32768, 12345}},
        {"half", 0.5, {1000, -1001, 1, -1, 32767, -32768, 3}, {500, -500, 0, 0, 16383, -16384, 1}},
        {"silent", 0.0, {1000, -1000, 32767}, {0, 0, 0}},
        {"louder clamps", 2.0, {20000, -20000, 100}, {32767, -32768, 200}},
    };
    for (const ScaleRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<int16_t> samples = row.in;
        media::ScaleSamples(samples.data(), samples.size(), row.volume);
        EXPECT_EQ(samples, row.out);
    }
}

std::vector<int16_t> CaptureThroughDisk(const std::string& file, double volume,
                                        const std::string& capture) {
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv out("SDL_DISKAUDIOFILE", capture);
    {
        CMediaPlayer player;
        player.SetVolume(volume);
        EXPECT_EQ(player.Open(Fixture(file).c_str(), kWidth, kHeight), 0);
        EXPECT_TRUE(WaitUntil([&] { return Position(player) > 0.8; }, 5000));
    }
    std::string bytes = qmtest::ReadFile(capture);
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

int Peak(const std::vector<int16_t>& samples) {
    int peak = 0;
    for (int16_t s : samples) {
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    }
    return peak;
}

// What reaches the sound output at volume 0.5 is half of what it gets at 1.0.
TEST(MediaPlayerTest, VolumeHalvesWhatIsPlayed) {
    qmtest::TestHome home;
    const std::vector<int16_t> full = CaptureThroughDisk("sound.m4a", 1.0, home.Root() + "a.raw");
    const std::vector<int16_t> half = CaptureThroughDisk("sound.m4a", 0.5, home.Root() + "b.raw");
    ASSERT_GT(full.size(), 44100u);  // more than half a second of stereo
    ASSERT_GT(half.size(), 44100u);
    const int peakFull = Peak(full);
    ASSERT_GT(peakFull, 2000);  // the tone is at 1/8 of full scale
    EXPECT_NEAR(Peak(half), peakFull / 2, peakFull / 50);
}

// The sound output plays what it is given unchanged and takes it at the
// sound's own pace, on the disk driver, the dummy one and without any.
TEST(MediaPlayerTest, SoundOutputPacesInRealTime) {
    qmtest::TestHome home;
    std::vector<int16_t> ramp(44100 / 2 * 2);  // half a second of stereo
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<int16_t>(1 + (i * 37) % 20000);
    }
    // "none": no driver can be opened, so the output plays silently.
    for (const char* name : {"disk", "dummy", "none"}) {
        SCOPED_TRACE(name);
        const std::string capture = home.Root() + name + ".raw";
        ScopedEnv driver("SDL_AUDIODRIVER", name);
        ScopedEnv out("SDL_DISKAUDIOFILE", capture);
        LibWaveOut output;
        ASSERT_EQ(output.Init(0xFFFFFFFF, 44100, 16, 2), 0);
        EXPECT_EQ(output.HasDevice(), std::string(name) != "none");
        const auto start = std::chrono::steady_clock::now();
        const auto* bytes = reinterpret_cast<const unsigned char*>(ramp.data());
        const unsigned block = 4096;
        for (size_t at = 0; at < ramp.size() * 2; at += block) {
            output.PlaySamples(
                bytes + at, static_cast<unsigned>(std::min<size_t>(block, ramp.size() * 2 - at)));
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // 0.5 s of sound less the output's head start of 0.15 s.
        EXPECT_GE(elapsed, 330ms);
        if (std::string(name) == "disk") {
            ASSERT_TRUE(WaitUntil(
                [&] { return qmtest::ReadFile(capture).size() >= ramp.size() * 2 + 4096; }, 3000));
            const std::string got = qmtest::ReadFile(capture);
            const size_t first = got.find_first_not_of('\0');
            ASSERT_NE(first, std::string::npos);
            ASSERT_GE(got.size() - first, ramp.size() * 2);
            EXPECT_EQ(std::memcmp(got.data() + first, bytes, ramp.size() * 2), 0);
        }
        output.Uint();
    }
}

// A device that all but stops taking samples (the disk driver told to wait
// 1.2 s per buffer) is no longer fed: the output goes on silently at the
// sound's pace instead of holding every later block back for a second, and
// the buffer the device takes now and then does not count as recovering.
TEST(MediaPlayerTest, SoundOutputThatStopsTakingSamplesGoesOnSilently) {
    qmtest::TestHome home;
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv out("SDL_DISKAUDIOFILE", home.Root() + "stalled.raw");
    ScopedEnv delay("SDL_DISKAUDIODELAY", "1200");
    LibWaveOut output;
    ASSERT_EQ(output.Init(0xFFFFFFFF, 44100, 16, 2), 0);
    std::vector<unsigned char> block(4096, 1);
    const size_t blocks = 44100 * 4 * 3 / 2 / block.size();  // 1.5 s
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < blocks; ++i) {
        output.PlaySamples(block.data(), static_cast<unsigned>(block.size()));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 1200ms);  // still paced: 1.5 s less the head start
    QM_EXPECT_TIMING(EXPECT_LT(elapsed, 3000ms));
    EXPECT_FALSE(output.HasDevice());
}

// A device that stops taking samples for over a second and then takes them
// again (the disk driver writing into a pipe whose reader stops for 1.6 s)
// is fed again once it has played half of what waited in it: the sound
// after the hiccup reaches it, and no call is held back past the stall limit.
TEST(MediaPlayerTest, SoundOutputGoesBackToADeviceThatRecovers) {
    qmtest::TestHome home;
    const std::string pipe = home.Root() + "out.pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int fd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);  // the driver's open needs a reader
    ASSERT_GE(fd, 0);
    std::atomic<bool> reading{true};
    std::atomic<bool> stop{false};
    std::atomic<bool> heardAfter{false};  // a byte of the sound after the hiccup came through
    std::thread reader([&] {
        unsigned char buffer[4096];
        while (!stop) {
            const ssize_t n = reading ? read(fd, buffer, sizeof buffer) : -1;
            if (n > 0 && std::memchr(buffer, 0x22, static_cast<size_t>(n))) {
                heardAfter = true;
            }
            if (n <= 0) {
                std::this_thread::sleep_for(2ms);
            }
        }
    });
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv out("SDL_DISKAUDIOFILE", pipe);
    LibWaveOut output;
    ASSERT_EQ(output.Init(0xFFFFFFFF, 44100, 16, 2), 0);
    ASSERT_TRUE(output.HasDevice());
    std::vector<unsigned char> before(4096, 0x11);
    std::vector<unsigned char> after(4096, 0x22);
    auto play = [&](const std::vector<unsigned char>& block) {
        const auto start = std::chrono::steady_clock::now();
        output.PlaySamples(block.data(), static_cast<unsigned>(block.size()));
        QM_EXPECT_TIMING(EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms));
    };
    for (int i = 0; i < 20; ++i) {
        play(before);
    }
    reading = false;
    EXPECT_TRUE(WaitUntil(
        [&] {
            play(before);
            return !output.HasDevice();
        },
        5000));
    const auto stalledAt = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - stalledAt < 600ms) {
        play(before);  // paced silently meanwhile
    }
    EXPECT_FALSE(output.HasDevice());
    reading = true;
    EXPECT_TRUE(WaitUntil(
        [&] {
            play(after);
            return output.HasDevice();
        },
        3000));
    EXPECT_TRUE(WaitUntil(
        [&] {
            play(after);
            return heardAfter.load();
        },
        3000));
    output.Uint();
    stop = true;
    reader.join();
    close(fd);
}

// A packet holding several MP3 frames gives all of them, not just the first.
TEST(MediaPlayerTest, DecodesEveryFrameOfAPacket) {
    std::string error;
    media::FormatPtr format = media::OpenInput(Fixture("sound.mp3").c_str(), &error);
    ASSERT_TRUE(format) << error;
    media::PacketPtr packet(av_packet_alloc());
    std::vector<uint8_t> joined;
    int frames = 0;
    while (frames < 4 && av_read_frame(format.get(), packet.get()) >= 0) {
        joined.insert(joined.end(), packet->data, packet->data + packet->size);
        ++frames;
        av_packet_unref(packet.get());
    }
    ASSERT_EQ(frames, 4);
    // Decoded one by one, the four packets give this many samples.
    auto count = [&](const std::vector<std::vector<uint8_t>>& packets) {
        media::CodecPtr codec = media::OpenDecoder(format->streams[0], &error);
        EXPECT_TRUE(codec) << error;
        media::FramePtr frame(av_frame_alloc());
        int samples = 0;
        for (const auto& data : packets) {
            media::PacketPtr p(av_packet_alloc());
            EXPECT_EQ(av_new_packet(p.get(), static_cast<int>(data.size())), 0);
            std::memcpy(p->data, data.data(), data.size());
            media::DecodePacket(codec.get(), p.get(), frame.get(), [&](AVFrame* f) {
                samples += f->nb_samples;
                return true;
            });
        }
        media::DecodePacket(codec.get(), nullptr, frame.get(), [&](AVFrame* f) {
            samples += f->nb_samples;
            return true;
        });
        return samples;
    };
    ASSERT_EQ(av_seek_frame(format.get(), 0, 0, AVSEEK_FLAG_BACKWARD), 0);
    std::vector<std::vector<uint8_t>> single;
    while (single.size() < 4 && av_read_frame(format.get(), packet.get()) >= 0) {
        single.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet.get());
    }
    const int separate = count(single);
    ASSERT_GE(separate, 3 * 576);
    EXPECT_EQ(count({joined}), separate);
}

// Split over threads, the conversion gives the very bytes of one call of a
// scaler made as sws_getContext makes it, for the pictures the player meets:
// noise in every plane, so a row taken from the wrong band or shifted shows.
TEST(MediaPlayerTest, ConversionOverThreadsGivesTheSameBytesAsOneCall) {
    const struct {
        const char* name;
        int width;
        int height;
        AVPixelFormat format;
        int dstWidth;
        int dstHeight;
    } rows[] = {
        {"1080p 4:2:0 to the channel's size", 1920, 1080, AV_PIX_FMT_YUV420P, 640, 480},
        {"1080p 4:2:2", 1920, 1080, AV_PIX_FMT_YUV422P, 640, 480},
        {"1080p full range", 1920, 1080, AV_PIX_FMT_YUVJ420P, 640, 480},
        {"1080p NV12", 1920, 1080, AV_PIX_FMT_NV12, 640, 480},
        {"720p to an odd size", 1280, 720, AV_PIX_FMT_YUV420P, 333, 247},
        {"enlarged", 320, 240, AV_PIX_FMT_YUV420P, 640, 480},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        media::FramePtr picture(av_frame_alloc());
        picture->width = row.width;
        picture->height = row.height;
        picture->format = row.format;
        ASSERT_EQ(av_frame_get_buffer(picture.get(), 0), 0);
        uint32_t noise = 12345;
        for (int plane = 0; plane < 4 && picture->buf[plane]; ++plane) {
            for (size_t i = 0; i < picture->buf[plane]->size; ++i) {
                noise = noise * 1103515245u + 12345u;
                picture->buf[plane]->data[i] = static_cast<uint8_t>(noise >> 16);
            }
        }
        const int stride = row.dstWidth * 3;
        const size_t bytes = static_cast<size_t>(stride) * row.dstHeight;
        // One thread is one libswscale call on the caller's thread.
        std::vector<uint8_t> expected(bytes, 0x55);
        media::BottomUpConverter one(1);
        ASSERT_TRUE(one.Convert(picture.get(), expected.data(), row.dstWidth, row.dstHeight));
        for (int threads : {2, 3, 4}) {
            SCOPED_TRACE(threads);
            media::BottomUpConverter converter(threads);
            std::vector<uint8_t> converted(bytes, 0xAA);
            // Twice: the second picture goes through the scaler made for the first.
            for (int pass = 0; pass < 2; ++pass) {
                ASSERT_TRUE(converter.Convert(picture.get(), converted.data(), row.dstWidth,
                                              row.dstHeight));
                EXPECT_TRUE(converted == expected);
            }
        }
    }
    EXPECT_GE(media::ConvertThreads(), 1);
    EXPECT_LE(media::ConvertThreads(), 4);
}

struct StepRow {
    const char* name;
    AVRational rate;
    double step;
};

TEST(MediaPlayerTest, FrameStepFollowsTheRateRules) {
    const StepRow rows[] = {
        {"25", {25, 1}, 0.04},
        {"30000/1001", {30000, 1001}, 1001.0 / 30000},
        {"15 kept", {15, 1}, 1.0 / 15},
        {"50 kept", {50, 1}, 0.02},
        {"10 taken as 25", {10, 1}, 0.04},
        {"60 taken as 25", {60, 1}, 0.04},
        {"unknown taken as 25", {0, 0}, 0.04},
    };
    for (const StepRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(media::FrameStepSeconds(row.rate), row.step, 1e-12);
    }
}

struct DelayRow {
    const char* name;
    bool audio;
    double video, sound;
    int delay;
};

TEST(MediaPlayerTest, PictureDelayFollowsTheSound) {
    const DelayRow rows[] = {
        {"no sound", false, 5.0, 0.0, 40},
        {"in step", true, 1.0, 1.0, 40},
        {"picture late", true, 1.0, 1.1, 24},
        {"picture early", true, 1.1, 1.0, 56},
        {"gap in the 200 … 400 s band", true, 1.0, 300.5, 32},
    };
    for (const DelayRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(media::VideoDelayMs(0.04, row.audio, row.video, row.sound), row.delay);
    }
}

TEST(MediaPlayerTest, PacketQueueFlushAndClose) {
    media::PacketQueue queue;
    media::PacketPtr packet(av_packet_alloc());
    auto put = [&](int size) {
        ASSERT_EQ(av_new_packet(packet.get(), size), 0);
        EXPECT_TRUE(queue.Put(packet.get()));
        EXPECT_EQ(packet->size, 0);  // taken over
    };
    put(10);
    put(20);
    EXPECT_EQ(queue.Count(), 2);
    EXPECT_EQ(queue.Bytes(), 30);
    const int before = queue.Serial();
    queue.Flush();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.Bytes(), 0);
    EXPECT_NE(queue.Serial(), before);
    put(7);
    int serial = -1;
    EXPECT_EQ(queue.Get(packet.get(), serial, 0), media::PacketQueue::Result::kPacket);
    EXPECT_EQ(packet->size, 7);
    EXPECT_EQ(serial, queue.Serial());
    av_packet_unref(packet.get());
    EXPECT_EQ(queue.Get(packet.get(), serial, 0), media::PacketQueue::Result::kEmpty);

    // A consumer blocked on the empty queue wakes when it is closed.
    std::thread consumer([&] {
        media::PacketPtr out(av_packet_alloc());
        int s = 0;
        EXPECT_EQ(queue.Get(out.get(), s, 60000), media::PacketQueue::Result::kClosed);
    });
    std::this_thread::sleep_for(20ms);
    queue.Close();
    consumer.join();
    ASSERT_EQ(av_new_packet(packet.get(), 5), 0);
    EXPECT_FALSE(queue.Put(packet.get()));
    queue.Reset();
    put(3);
    EXPECT_EQ(queue.Count(), 1);
}

}  // namespace
