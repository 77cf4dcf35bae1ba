// The record encoder on real FFmpeg, judged by the ffprobe and ffmpeg
// command lines: a video record fed at 20 frames a second with sound from
// SDL's disk driver, a sound record, a record without any sound device, a
// recording process killed mid-way, and the pushes the encoder refuses.
#include "record/record_encoder.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "record/audio_capture.h"
#include "tests/common/test_home.h"
#include "tests/common/timing.h"
#include "tests/record/record_probe.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kFrameMs = 50;

// Captured sound goes straight to the encoder, as the record list passes it.
class EncoderSink : public IAudioCaptureEvent {
  public:
    explicit EncoderSink(RecordEncoder* encoder) : m_pEncoder(encoder) {}
    void OnAudioBuffer(double, unsigned char* buffer, long length) override {
        PushAudioFrame(m_pEncoder, buffer, length);
    }

  private:
    RecordEncoder* m_pEncoder;
};

void WriteTone(const std::string& path, double seconds) {
    const std::vector<int16_t> tone =
        qmtest::MakeTone(0, static_cast<int>(seconds * 44100), 1000, 12000);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(tone.data()),
               static_cast<std::streamsize>(tone.size() * 2));
}

// One second of a moving picture, looped by PushFrames; made before the
// record opens, so making them neither delays the first push nor any other.
std::vector<std::vector<uint8_t>> MovingPictures() {
    std::vector<std::vector<uint8_t>> frames(20);
    for (size_t i = 0; i < frames.size(); ++i) {
        qmtest::MakeTestFrame(static_cast<int>(i), frames[i]);
    }
    return frames;
}

// Pushes `count` of `frames` (looped) at 20 a second, paced by absolute
// deadlines.
void PushFrames(RecordEncoder* encoder, const std::vector<std::vector<uint8_t>>& frames,
                int count) {
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(i * kFrameMs));
        const std::vector<uint8_t>& frame = frames[static_cast<size_t>(i) % frames.size()];
        PushVideoFrame(encoder, frame.data(), static_cast<long>(frame.size()));
    }
    std::this_thread::sleep_until(start + std::chrono::milliseconds(count * kFrameMs));
}

// Sign changes of a 1 kHz tone: two per millisecond.
int ZeroCrossings(const std::vector<int16_t>& s, size_t from, size_t count) {
    int crossings = 0;
    for (size_t i = from + 1; i < from + count && i < s.size(); ++i) {
        if ((s[i - 1] < 0) != (s[i] < 0)) {
            ++crossings;
        }
    }
    return crossings;
}

// The fatal faults and warnings `flvmeta --check` finds in a file.
std::string FlvFaults(const std::string& path) {
    const qmtest::FlvCheck check = qmtest::CheckFlv(path);
    std::string faults;
    std::istringstream lines(check.messages);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(": fatal ") != std::string::npos ||
            line.find(": warning ") != std::string::npos) {
            faults += line + "\n";
        }
    }
    return faults;
}

int Peak(const std::vector<int16_t>& s) {
    int peak = 0;
    for (int16_t v : s) {
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    }
    return peak;
}

class RecordEncoderTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) { return m_oHome.Root() + name; }
    qmtest::TestHome m_oHome;
};

TEST_F(RecordEncoderTest, TenSecondVideoRecordWithCapturedTone) {
    WriteTone(Path("tone.raw"), 12);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", Path("tone.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", Path("out.raw").c_str(), 1);
    const std::string rec = Path("rec.flv");
    const std::vector<std::vector<uint8_t>> frames = MovingPictures();
    // As the record list has them: the capture exists before the record
    // opens and starts right after it.
    RecordEncoder encoder;
    EncoderSink sink(&encoder);
    CAudioCapture capture;
    capture.SetSink(&sink);
    ASSERT_EQ(OpenVideoRecord(&encoder, rec, 640, 480), 0);
    ASSERT_EQ(GetAudioChunkSize(&encoder), 2048);
    ASSERT_TRUE(capture.StartCapture(0, 44100, 1, GetAudioChunkSize(&encoder)));
    capture.RunCapture();
    PushFrames(&encoder, frames, 200);
    capture.StopCapture();
    const double recordedMs = GetRecordedMs(&encoder);
    CloseRecord(&encoder);
    EXPECT_GT(recordedMs, 8500);

    const qmtest::ProbeResult probe = qmtest::ProbeFile(rec, true);
    EXPECT_EQ(probe.error, "");
    ASSERT_EQ(probe.streams.size(), 2u);
    std::map<std::string, std::string> video, audio;
    for (const auto& s : probe.streams) {
        (s.at("codec_type") == "video" ? video : audio) = s;
    }
    EXPECT_EQ(video["codec_name"], "h264");
    EXPECT_EQ(video["width"], "640");
    EXPECT_EQ(video["height"], "480");
    EXPECT_NEAR(std::atoi(video["nb_read_frames"].c_str()), 200, 2);
    EXPECT_EQ(audio["codec_name"], "aac");
    EXPECT_EQ(audio["profile"], "LC");
    EXPECT_EQ(audio["sample_rate"], "44100");
    EXPECT_EQ(audio["channels"], "1");
    EXPECT_NEAR(probe.formatDuration, 10.0, 0.1);

    const auto spans = qmtest::ProbeSpans(rec);
    const qmtest::StreamSpan v = spans.at("video");
    const qmtest::StreamSpan a = spans.at("audio");
    SCOPED_TRACE(testing::Message() << "video " << v.start << "-" << v.end << " s, sound "
                                    << a.start << "-" << a.end << " s");
    EXPECT_NEAR(v.end - v.start, a.end - a.start, 0.05);
    // One tag per picture: one slice per frame, nothing held back at the end.
    EXPECT_NEAR(v.packets, 200, 2);
    EXPECT_NEAR(v.end - v.start, 10.0, 0.1);
    // The first picture stands at the record's start, with the first sound,
    // and the next one 50 ms after it.
    EXPECT_NEAR(v.start, a.start, 0.0015);
    EXPECT_NEAR(v.second - v.start, 0.05, 0.0015);
    EXPECT_EQ(qmtest::DecodeErrors(rec), "");
    // Valid as the format has it: the file ends with the last tag's size,
    // the metadata has no padding, AAC tags carry the sound type AAC wants.
    // (The metadata gives the duration alone, no picture size, which the
    // checker counts as errors of its own kind: E60077, E60078.)
    EXPECT_EQ(FlvFaults(rec), "");

    // The sound is the tone, not noise: 2000 sign changes a second, give or
    // take what keeping it with the pictures stretched (noise has many more).
    const std::vector<int16_t> sound = qmtest::DecodeSound(rec);
    ASSERT_GT(sound.size(), 44100u * 9);
    EXPECT_NEAR(ZeroCrossings(sound, 44100 * 4, 44100), 2000, 300);
    EXPECT_GT(Peak(sound), 8000);
}

TEST_F(RecordEncoderTest, NoSoundDeviceStillRecordsPictureAndSilence) {
    setenv("SDL_AUDIODRIVER", "qm-no-such-driver", 1);
    const std::string rec = Path("silent.flv");
    const std::vector<std::vector<uint8_t>> frames = MovingPictures();
    RecordEncoder encoder;
    EncoderSink sink(&encoder);
    CAudioCapture capture;
    capture.SetSink(&sink);
    ASSERT_EQ(OpenVideoRecord(&encoder, rec, 640, 480), 0);
    EXPECT_FALSE(capture.StartCapture(0, 44100, 1, GetAudioChunkSize(&encoder)));
    EXPECT_EQ(AudioInputDeviceCount(), 0);
    PushFrames(&encoder, frames, 40);
    CloseRecord(&encoder);

    const qmtest::ProbeResult probe = qmtest::ProbeFile(rec, true);
    ASSERT_EQ(probe.streams.size(), 2u);
    EXPECT_NEAR(probe.formatDuration, 2.0, 0.15);
    const auto spans = qmtest::ProbeSpans(rec);
    EXPECT_NEAR(spans.at("video").packets, 40, 2);
    EXPECT_NEAR(spans.at("video").end - spans.at("video").start,
                spans.at("audio").end - spans.at("audio").start, 0.05);
    EXPECT_EQ(qmtest::DecodeErrors(rec), "");
    const std::vector<int16_t> sound = qmtest::DecodeSound(rec);
    EXPECT_GT(sound.size(), 44100u * 18 / 10);
    EXPECT_LT(Peak(sound), 16);
}

// The length of the MPEG-1 layer III frame whose header is at `p`, 0 when
// `p` holds no such header.
int Mp3FrameLength(const uint8_t* p) {
    static const int kKbps[16] = {0,   32,  40,  48,  56,  64,  80,  96,
                                  112, 128, 160, 192, 224, 256, 320, 0};
    static const int kRates[4] = {44100, 48000, 32000, 0};
    if (p[0] != 0xFF || (p[1] & 0xFE) != 0xFA) {  // sync, MPEG-1, layer III
        return 0;
    }
    const int kbps = kKbps[p[2] >> 4];
    const int rate = kRates[(p[2] >> 2) & 3];
    if (kbps == 0 || rate == 0) {
        return 0;
    }
    return 144 * kbps * 1000 / rate + ((p[2] >> 1) & 1);
}

TEST_F(RecordEncoderTest, SoundRecordIsAnInfoFrameAndTheEncodersFrames) {
    const std::string rec = Path("sound.mp3");
    RecordEncoder encoder;
    ASSERT_EQ(OpenAudioRecord(&encoder, rec), 0);
    const int chunk = GetAudioChunkSize(&encoder);
    ASSERT_EQ(chunk, 2304);
    const int samples = chunk / 2;
    int64_t pushed = 0;
    while (pushed < 441000) {
        const std::vector<int16_t> tone = qmtest::MakeTone(pushed, samples, 1000, 12000);
        PushAudioFrame(&encoder, reinterpret_cast<const unsigned char*>(tone.data()), chunk);
        pushed += samples;
    }
    // Pictures do not belong in a sound record.
    std::vector<uint8_t> frame;
    qmtest::MakeTestFrame(0, frame);
    PushVideoFrame(&encoder, frame.data(), static_cast<long>(frame.size()));
    CloseRecord(&encoder);

    const std::string bytes = qmtest::ReadFile(rec);
    ASSERT_GT(bytes.size(), 1000u);
    // Frame after frame from the first byte to the last: no tag, no header.
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    size_t offset = 0;
    int frames = 0;
    while (offset + 4 <= bytes.size()) {
        const int length = Mp3FrameLength(p + offset);
        ASSERT_GT(length, 0) << "no frame at " << offset;
        offset += static_cast<size_t>(length);
        ++frames;
    }
    EXPECT_EQ(offset, bytes.size());
    // The first frame is the Info frame: the count of the others and the
    // file's size, so the length is known, not estimated from the bit rate.
    const size_t info = bytes.substr(0, 64).find("Info");
    ASSERT_NE(info, std::string::npos);
    auto be32 = [&](size_t at) {
        return uint32_t{p[at]} << 24 | uint32_t{p[at + 1]} << 16 | uint32_t{p[at + 2]} << 8 |
               p[at + 3];
    };
    EXPECT_EQ(be32(info + 8), static_cast<uint32_t>(frames - 1));
    EXPECT_EQ(be32(info + 12), bytes.size());
    EXPECT_NEAR(frames - 1, 441000 / 1152, 3);
    const qmtest::ProbeResult probe = qmtest::ProbeFile(rec, false);
    EXPECT_EQ(probe.error, "");
    EXPECT_NEAR(probe.formatDuration, 10.0, 0.05);
}

TEST_F(RecordEncoderTest, KilledMidRecordLeavesAFileThatDecodes) {
    const std::string rec = Path("killed.flv");
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The recording process: pictures and a tone in real time, one
        // byte on the pipe per second recorded, until it is killed.
        close(progress[0]);
        RecordEncoder encoder;
        if (OpenVideoRecord(&encoder, rec, 640, 480) != 0) {
            _exit(1);
        }
        const int chunk = GetAudioChunkSize(&encoder);
        std::vector<uint8_t> frame;
        int64_t samples = 0;
        const auto start = Clock::now();
        for (int i = 0;; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(i * kFrameMs));
            while (samples < static_cast<int64_t>(i) * kFrameMs * 441 / 10) {
                const std::vector<int16_t> tone = qmtest::MakeTone(samples, chunk / 2, 1000, 9000);
                PushAudioFrame(&encoder, reinterpret_cast<const unsigned char*>(tone.data()),
                               chunk);
                samples += chunk / 2;
            }
            qmtest::MakeTestFrame(i, frame);
            PushVideoFrame(&encoder, frame.data(), static_cast<long>(frame.size()));
            if (i % 20 == 19 && write(progress[1], "s", 1) != 1) {
                _exit(2);
            }
        }
    }
    close(progress[1]);
    int seconds = 0;
    char byte = 0;
    pollfd fd{progress[0], POLLIN, 0};
    while (seconds < 4 && poll(&fd, 1, 10000) == 1 && read(progress[0], &byte, 1) == 1) {
        ++seconds;
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(progress[0]);
    ASSERT_EQ(seconds, 4);

    EXPECT_EQ(qmtest::DecodeErrors(rec), "");
    const auto spans = qmtest::ProbeSpans(rec);
    ASSERT_EQ(spans.count("video"), 1u);
    ASSERT_EQ(spans.count("audio"), 1u);
    // The encoder holds back under 1.5 s of pictures; all that was written
    // before the kill reads back.
    EXPECT_GT(spans.at("video").end, 2.0);
    EXPECT_GT(spans.at("audio").end, 2.0);
    // The metadata slot tells the length up to the last whole second.
    const qmtest::ProbeResult probe = qmtest::ProbeFile(rec, false);
    EXPECT_GE(probe.formatDuration, 2.0);
}

TEST_F(RecordEncoderTest, RefusedOpensAndPushes) {
    RecordEncoder encoder;
    CloseRecord(&encoder);  // never opened: nothing happens
    EXPECT_EQ(GetRecordedMs(&encoder), 0);
    EXPECT_EQ(GetAudioChunkSize(&encoder), 0);
    std::vector<uint8_t> frame;
    qmtest::MakeTestFrame(0, frame);
    PushVideoFrame(&encoder, frame.data(), static_cast<long>(frame.size()));
    PushAudioFrame(&encoder, frame.data(), 2048);

    EXPECT_EQ(OpenVideoRecord(&encoder, Path("bad.flv"), 0, 480), -1);
    EXPECT_FALSE(std::filesystem::exists(Path("bad.flv")));

    // Chunks of another length than the encoder's are dropped.
    ASSERT_EQ(OpenAudioRecord(&encoder, Path("short.mp3")), 0);
    for (int i = 0; i < 100; ++i) {
        PushAudioFrame(&encoder, frame.data(), GetAudioChunkSize(&encoder) - 1);
    }
    PushAudioFrame(&encoder, nullptr, GetAudioChunkSize(&encoder));
    CloseRecord(&encoder);
    EXPECT_FALSE(ClosedRecordPlays(&encoder));
}

// A record that could write nothing does not open: a name of no format the
// writer writes, or a file that cannot be created. Nothing runs afterwards.
TEST_F(RecordEncoderTest, OpensThatCouldWriteNothingFail) {
    struct Row {
        const char* name;
        std::string path;
        bool video;
    };
    const Row rows[] = {
        {"FolderNamedLikeMp3", "sound.mp3s/", false},
        {"Mp4", "rec.mp4", true},
        {"NoSuchFolderFlv", "no-such-folder/rec.flv", true},
        {"NoSuchFolderMp3", "no-such-folder/rec.mp3", false},
    };
    std::vector<uint8_t> frame;
    qmtest::MakeTestFrame(0, frame);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        RecordEncoder encoder;
        const std::string path = Path(row.path);
        EXPECT_EQ(
            row.video ? OpenVideoRecord(&encoder, path, 640, 480) : OpenAudioRecord(&encoder, path),
            -1);
        EXPECT_EQ(GetAudioChunkSize(&encoder), 0);
        PushVideoFrame(&encoder, frame.data(), static_cast<long>(frame.size()));
        PushAudioFrame(&encoder, frame.data(), 2048);
        EXPECT_EQ(GetRecordedMs(&encoder), 0);
        CloseRecord(&encoder);
        EXPECT_FALSE(std::filesystem::exists(path));
        EXPECT_FALSE(std::filesystem::exists(Path("sound.mp3s")));
    }
}

}  // namespace

namespace {

// Pictures far faster than the sound runs (a burst of 60 at once) would run
// ahead of it: beyond a few they are dropped, and the recording's one log
// line says how many. What is kept still decodes.
TEST_F(RecordEncoderTest, PicturesAheadOfTheSoundAreDroppedAndCountedOnce) {
    const std::vector<std::vector<uint8_t>> frames = MovingPictures();
    const std::string rec = Path("burst.flv");
    RecordEncoder encoder;
    ASSERT_EQ(OpenVideoRecord(&encoder, rec, 640, 480), 0);
    for (int i = 0; i < 60; ++i) {
        const std::vector<uint8_t>& frame = frames[static_cast<size_t>(i) % frames.size()];
        PushVideoFrame(&encoder, frame.data(), static_cast<long>(frame.size()));
    }
    CloseRecord(&encoder);
    const std::string log = m_oHome.ReadLog("DeDOvuzud.txt");
    const std::string line = "pictures of this recording were skipped";
    const size_t at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(line, at + 1), std::string::npos);
    const auto spans = qmtest::ProbeSpans(rec);
    ASSERT_EQ(spans.count("video"), 1u);
    EXPECT_LT(spans.at("video").packets, 30);
    EXPECT_EQ(qmtest::DecodeErrors(rec), "");
}

}  // namespace

namespace {

// A disk that fills up during a record: the record's writes stop at the
// first that fails, the encoder tells why, and the file ends with its last
// whole frame or tag: it decodes, and the length its header or metadata
// states is the length it holds. A disk full from the start opens nothing.
TEST_F(RecordEncoderTest, AFullDiskEndsTheRecordWithAFileThatPlaysToItsEnd) {
    struct Row {
        const char* name;
        bool video;
        long leaveBytes;  // free on the disk when the record starts
    };
    const Row rows[] = {
        {"FlvFillsUp", true, 120 * 1024},
        {"Mp3FillsUp", false, 12 * 1024},
        {"FlvFullFromTheStart", true, 0},
        {"Mp3FullFromTheStart", false, 0},
    };
    const std::vector<std::vector<uint8_t>> frames = MovingPictures();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = Path(std::string("disk-") + row.name);
        qmtest::SmallDisk disk(dir, 4 << 20);
        if (!disk.Mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here";
        }
        disk.Fill(row.leaveBytes);
        const std::string rec = dir + (row.video ? "/rec.flv" : "/rec.mp3");
        RecordEncoder encoder;
        const int opened =
            row.video ? OpenVideoRecord(&encoder, rec, 640, 480) : OpenAudioRecord(&encoder, rec);
        if (row.leaveBytes == 0) {
            EXPECT_EQ(opened, -1);
            EXPECT_EQ(GetRecordError(&encoder), ENOSPC);
            CloseRecord(&encoder);
            EXPECT_FALSE(std::filesystem::exists(rec));
            continue;
        }
        ASSERT_EQ(opened, 0);
        const int chunk = GetAudioChunkSize(&encoder);
        int64_t samples = 0;
        const auto start = Clock::now();
        // Up to 4 s of tone (and pictures), in real time for the video record;
        // the disk is full well before.
        for (int i = 0; i < 80 && GetRecordError(&encoder) == 0; ++i) {
            if (row.video) {
                std::this_thread::sleep_until(start + std::chrono::milliseconds(i * kFrameMs));
            }
            while (samples < static_cast<int64_t>(i + 1) * kFrameMs * 441 / 10) {
                const std::vector<int16_t> tone = qmtest::MakeTone(samples, chunk / 2, 1000, 9000);
                PushAudioFrame(&encoder, reinterpret_cast<const unsigned char*>(tone.data()),
                               chunk);
                samples += chunk / 2;
            }
            if (row.video) {
                const std::vector<uint8_t>& frame = frames[static_cast<size_t>(i) % frames.size()];
                PushVideoFrame(&encoder, frame.data(), static_cast<long>(frame.size()));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        CloseRecord(&encoder);
        EXPECT_EQ(GetRecordError(&encoder), ENOSPC);
        EXPECT_TRUE(ClosedRecordPlays(&encoder));
        EXPECT_EQ(qmtest::DecodeErrors(rec), "");
        const qmtest::ProbeResult probe = qmtest::ProbeFile(rec, false);
        EXPECT_EQ(probe.error, "");
        const auto spans = qmtest::ProbeSpans(rec);
        ASSERT_EQ(spans.count("audio"), 1u);
        const double held = spans.at("audio").end;
        SCOPED_TRACE(testing::Message()
                     << "stated " << probe.formatDuration << " s, holds " << held << " s");
        EXPECT_GT(held, 0.5);
        EXPECT_LT(held, 3.5);
        EXPECT_NEAR(probe.formatDuration, held, 0.06);
        if (row.video) {
            ASSERT_EQ(spans.count("video"), 1u);
            EXPECT_GT(spans.at("video").packets, 5);
            EXPECT_EQ(FlvFaults(rec), "");
        }
    }
}

}  // namespace

namespace {

// A sound record lasts as long as it ran, whatever its input delivered:
// none at all (no input device: the record is silence, as a video record's
// sound is), or less than real time (SDL's dummy driver delivers about
// 57 %, which made a 4 s record 2.27 s long).
TEST_F(RecordEncoderTest, ASoundRecordIsAsLongAsItRan) {
    struct Row {
        const char* name;
        const char* driver;
        bool captures;
    };
    const Row rows[] = {
        {"NoInputDevice", "qm-no-such-driver", false},
        {"DummyDriver", "dummy", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setenv("SDL_AUDIODRIVER", row.driver, 1);
        const std::string rec = Path(std::string(row.name) + ".mp3");
        RecordEncoder encoder;
        EncoderSink sink(&encoder);
        CAudioCapture capture;
        capture.SetSink(&sink);
        ASSERT_EQ(OpenAudioRecord(&encoder, rec), 0);
        const auto start = Clock::now();
        EXPECT_EQ(capture.StartCapture(0, 44100, 1, GetAudioChunkSize(&encoder)), row.captures);
        capture.RunCapture();
        std::this_thread::sleep_until(start + std::chrono::milliseconds(3000));
        capture.StopCapture();
        const double ran = std::chrono::duration<double>(Clock::now() - start).count();
        CloseRecord(&encoder);
        const qmtest::ProbeResult probe = qmtest::ProbeFile(rec, false);
        EXPECT_EQ(probe.error, "");
        EXPECT_NEAR(probe.formatDuration, ran, 0.15);
        EXPECT_EQ(qmtest::DecodeErrors(rec), "");
        EXPECT_LT(Peak(qmtest::DecodeSound(rec)), 16);
    }
}

}  // namespace

namespace {

constexpr int kAacChunk = 2048;  // bytes of 16-bit mono the AAC encoder takes per push

// ThreadSanitizer runs the encoders several times slower than real time, so
// the offsets it gives measure the instrumentation: there they are
// reported, not held to the bound.
#if defined(__SANITIZE_THREAD__)
constexpr bool kOffsetsHold = false;
#else
constexpr bool kOffsetsHold = true;
#endif
constexpr int kChunkSamples = kAacChunk / 2;
constexpr double kChunkMs = kChunkSamples * 1000.0 / 44100;

// A fake sound input on its own thread, as the capture's callback would run:
// chunk n of `sound` is handed in at start + n chunks × `periodMs`, paced by
// absolute deadlines; chunks due from `stallAtMs` to `stallAtMs + stallMs`
// are held back and then handed in at once, as a device that stalls and then
// delivers what it held.
class FakeSoundInput {
  public:
    FakeSoundInput(RecordEncoder* encoder, std::vector<int16_t> sound, double periodMs,
                   double stallAtMs = -1, double stallMs = 0)
        : m_oThread([=, sound = std::move(sound)] {
              const auto start = Clock::now();
              const size_t chunks = sound.size() / kChunkSamples;
              for (size_t n = 0; n < chunks; ++n) {
                  double due = n * periodMs;
                  if (stallAtMs >= 0 && due >= stallAtMs && due < stallAtMs + stallMs) {
                      due = stallAtMs + stallMs;
                  }
                  std::this_thread::sleep_until(
                      start + std::chrono::microseconds(static_cast<int64_t>(due * 1000)));
                  PushAudioFrame(
                      encoder,
                      reinterpret_cast<const unsigned char*>(sound.data() + n * kChunkSamples),
                      kAacChunk);
              }
          }) {}
    ~FakeSoundInput() { m_oThread.join(); }

  private:
    std::thread m_oThread;
};

// The pitch of a tone in each whole second of `sound`, counted over its
// sounding stretches only (silence and skips set aside): half its sign
// changes per second of sound, a change counted between samples clear of
// the codec's noise around zero.
std::vector<double> PitchPerSecond(const std::vector<int16_t>& sound) {
    std::vector<double> pitches;
    constexpr size_t kWindow = 88;  // 2 ms
    constexpr int kClear = 1000;
    for (size_t second = 0; (second + 1) * 44100 <= sound.size(); ++second) {
        int crossings = 0;
        size_t sounding = 0;
        int sign = 0;
        for (size_t w = second * 44100; w + kWindow <= (second + 1) * 44100; w += kWindow) {
            int peak = 0;
            for (size_t i = w; i < w + kWindow; ++i) {
                peak = std::max(peak, std::abs(static_cast<int>(sound[i])));
            }
            if (peak < 3000) {
                sign = 0;
                continue;
            }
            for (size_t i = w; i < w + kWindow; ++i) {
                const int v = sound[i];
                const int now = v > kClear ? 1 : v < -kClear ? -1 : 0;
                if (now != 0 && sign != 0 && now != sign) {
                    ++crossings;
                }
                sign = now != 0 ? now : sign;
            }
            sounding += kWindow;
        }
        if (sounding > 44100 / 2) {
            pitches.push_back(crossings / 2.0 / (sounding / 44100.0));
        }
    }
    return pitches;
}

// An input 1.5 % faster than the pictures' clock (a sound card's own
// crystal): the record is kept in step with the pictures, and the tone keeps
// its pitch while it is, 1 kHz within 5 Hz in every second.
TEST_F(RecordEncoderTest, KeepingTheSoundInStepKeepsItsPitch) {
    const std::string rec = Path("fast.flv");
    const std::vector<std::vector<uint8_t>> frames = MovingPictures();
    RecordEncoder encoder;
    ASSERT_EQ(OpenVideoRecord(&encoder, rec, 640, 480), 0);
    {
        std::vector<uint8_t> first = frames[0];
        PushVideoFrame(&encoder, first.data(), static_cast<long>(first.size()));
        FakeSoundInput input(&encoder, qmtest::MakeTone(0, 44100 * 5, 1000, 12000),
                             kChunkMs / 1.015);
        PushFrames(&encoder, frames, 99);
    }
    CloseRecord(&encoder);
    const auto spans = qmtest::ProbeSpans(rec);
    ASSERT_EQ(spans.count("audio"), 1u);
    EXPECT_NEAR(spans.at("audio").end - spans.at("audio").start,
                spans.at("video").end - spans.at("video").start, 0.08);
    // Every second the input covered (it ends at 4.93 s).
    std::vector<double> pitches = PitchPerSecond(qmtest::DecodeSound(rec));
    ASSERT_GE(pitches.size(), 4u);
    pitches.resize(4);
    std::string measured;
    for (double hz : pitches) {
        measured += std::to_string(hz) + " ";
        EXPECT_NEAR(hz, 1000, 5);
    }
    std::printf("pitch through the correction, per second: %sHz\n", measured.c_str());
}

// A sound input that stalls for 300 ms and then delivers what it held at
// once: its late sound is placed at its own time, and picture and sound are
// as much in step a second after the stall as they were before it. Flashes
// (white pictures) and beeps every half second mark the two streams.
TEST_F(RecordEncoderTest, SoundThatStallsAndBurstsStaysInStepWithThePictures) {
    const std::string rec = Path("stall.flv");
    std::vector<int16_t> sound(44100 * 5, 0);
    for (size_t beep = 0; beep * 22050 < sound.size(); ++beep) {
        const std::vector<int16_t> tone = qmtest::MakeTone(0, 2646, 1000, 12000);  // 60 ms
        std::copy(tone.begin(), tone.end(), sound.begin() + static_cast<long>(beep * 22050));
    }
    const std::vector<uint8_t> white(640 * 480 * 3, 255);
    const std::vector<uint8_t> black(640 * 480 * 3, 0);
    RecordEncoder encoder;
    ASSERT_EQ(OpenVideoRecord(&encoder, rec, 640, 480), 0);
    // A loaded machine wakes the input and the pictures late; the bound
    // widens by how late, so it measures the mend, not the machine. Whether
    // a chunk of the burst counts as late or on time is decided a chunk at a
    // time, so on a busy machine the step may settle one chunk off: the bound
    // holds it to that (the fault it mends left it three chunks off).
    qmtest::WakeLateness lateness;
    {
        const auto start = Clock::now();
        PushVideoFrame(&encoder, white.data(), static_cast<long>(white.size()));
        FakeSoundInput input(&encoder, sound, kChunkMs, 1500, 300);
        for (int i = 1; i < 100; ++i) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(i * kFrameMs));
            const std::vector<uint8_t>& frame = i % 10 == 0 ? white : black;
            PushVideoFrame(&encoder, frame.data(), static_cast<long>(frame.size()));
        }
    }
    CloseRecord(&encoder);
    const double lateSeconds = lateness.Stop() / 1000.0;

    std::vector<double> flashes;
    double before = 0;
    for (const auto& [time, brightness] : qmtest::PictureBrightness(rec)) {
        if (brightness > 128 && before <= 128) {
            flashes.push_back(time);
        }
        before = brightness;
    }
    const std::vector<int16_t> decoded = qmtest::DecodeSound(rec);
    const double soundStart = qmtest::ProbeSpans(rec).at("audio").start;
    std::vector<double> beeps;
    size_t quiet = 44100;
    for (size_t i = 0; i < decoded.size(); ++i) {
        if (std::abs(static_cast<int>(decoded[i])) > 3000) {
            if (quiet > 4410) {
                beeps.push_back(soundStart + i / 44100.0);
            }
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    ASSERT_GE(flashes.size(), 9u);
    ASSERT_GE(beeps.size(), 8u);
    // Each flash with the beep nearest it; the first flash has no beep (the
    // sound starts with its first picture and the first beep is at once).
    std::string offsets;
    double baseline = 0;
    int baselines = 0;
    for (double flash : flashes) {
        double offset = 1e9;
        for (double beep : beeps) {
            offset = std::abs(beep - flash) < std::abs(offset) ? beep - flash : offset;
        }
        offsets += std::to_string(static_cast<int>(std::lround(offset * 1000))) + " ";
        if (flash < 1.4) {
            baseline += offset;
            ++baselines;
        } else if (flash > 2.8 && kOffsetsHold) {
            ASSERT_GT(baselines, 0);
            EXPECT_NEAR(offset, baseline / baselines, 0.04 + kChunkMs / 1000.0 + lateSeconds)
                << "flash at " << flash << " s (the machine woke threads up to " << lateSeconds
                << " s late)";
        }
    }
    std::printf("sound after picture, ms, at each flash: %s\n", offsets.c_str());
}

}  // namespace
