// qmhost's camera outputs as a call app meets them: a PipeWire daemon and
// WirePlumber of the test's own, qmhost started as a user starts it, and a
// libpipewire consumer that asks for the camera "ZADEdi" in one format or
// records "ZADEdi-Microphone"; and the loopback feed through a plain file and
// a pipe standing for the device.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "gfx/ffmpeg_ptr.h"
#include "platform/shared_memory.h"
#include "tests/app/qmhost_fixture.h"
#include "tests/output/pipewire_harness.h"
#include "vcam/v_cam_frame_packet.h"

namespace {

using qmtest::Consumer;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kTimingHolds = false;  // the sanitizers slow every frame down
#else
// Where this is true the tests enforce the frame rate, frame count and A/V limits; under a
// sanitizer they ask just for some frames, or skip the limit.
constexpr bool kTimingHolds = true;
#endif

// 307200 pixels. The buffer sizes follow from it: 614400 bytes for YUY2, 460800 for I420, 1228800
// for BGRx and 921600 for BGR24.
constexpr size_t kFramePixels = 640 * 480;

void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls about every 20 ms and looks once more after the deadline, so a condition that came true
// during the last sleep still counts. The predicate runs many times; what it writes into captured
// variables, such as the rms below, holds the values of its last run.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) {
            return true;
        }
        Pause(20);
    }
    return done();
}

// Resident memory in kB, read from the kernel's status text. The 6 skips "VmRSS:" and atol skips
// the blanks after it; -1 means the process or the line was not there.
long RssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// Holds one daemon, one qmhost and one consumer, and each test starts those it needs. The daemon
// has to come before the host, because starting it sets the XDG_RUNTIME_DIR that the host
// inherits.
class OutputsTest : public qmtest::QmHostFixture {
  protected:
    OutputsTest() : QmHostFixture(true) {}
    // The order matters: qmhost quits while its daemon still runs, then the consumer drops its
    // connection, and the daemon goes last, so neither client loses the server under it.
    ~OutputsTest() override {
        if (m_oHost.Pid() > 0) {
            m_oHost.WriteStdin("quit\n");
            int status = 0;
            m_oHost.Wait(qmtest::kProcessDeadlineMs, status);
        }
        m_oConsumer.Close();
        m_oDaemon.Stop();
    }

    // The daemons, or a skip when this machine cannot run them.
    void StartDaemon() {
        std::string error;
        if (!m_oDaemon.Start(m_oHome.Root(), error)) {
            GTEST_SKIP() << error;
        }
    }

    // The host's output goes to a file that Out() reads afresh on each call, so a test can poll it
    // for replies while the host runs.
    void StartHost(const std::string& commands) {
        m_strOut = m_oHome.Root() + "qmhost.out";
        ASSERT_TRUE(m_oHost.Start({Qmhost()}, m_strOut));
        ASSERT_TRUE(m_oHost.WriteStdin(commands));
    }

    std::string Out() const { return qmtest::ReadFile(m_strOut); }

    // Counts the channel's packets (its read event; nobody else waits on it
    // here) over `ms`.
    int ChannelFrames(int ms) {
        std::string prefix;
        VCamNamePrefixFromEnv(prefix);
        platform::NamedEvent event;
        if (!event.CreateOrOpen(prefix + kVCamReadEventName)) {
            return -1;
        }
        // Uses up a signal left pending from before the count, so that an old frame is not taken
        // for a new one.
        event.Wait(200);
        int frames = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            // Each wait is longer than the 50 ms between frames at 20 a second, so a steady
            // channel gives one count per turn: about 40 over 2000 ms. A channel that stands still
            // adds nothing, and the loop still ends within about 100 ms of its deadline.
            frames += event.Wait(100) ? 1 : 0;
        }
        return frames;
    }

    // The channel's picture, top row first, BGR24.
    std::vector<uint8_t> ChannelPicture() {
        std::string prefix;
        VCamNamePrefixFromEnv(prefix);
        platform::SharedMemory region;
        // Stays zeroed until the rows are copied in; when the region cannot be opened, an empty
        // vector is returned instead.
        std::vector<uint8_t> top(kFramePixels * 3);
        if (!region.Open(prefix + kVCamShareMemName, kVCamShareMemSize)) {
            return {};
        }
        const auto* pixels = static_cast<const uint8_t*>(region.Data()) + kVCamOffsetPixels;
        for (int y = 0; y < 480; ++y) {
            // The region keeps the bottom row first, so the rows are turned over: y = 0 reads row
            // 479, at byte 479 * 1920 = 919680 of the pixels, and y = 479 reads row 0.
            std::memcpy(&top[size_t(y) * 640 * 3], pixels + size_t(479 - y) * 640 * 3, 640 * 3);
        }
        return top;
    }

    // Members are destroyed in reverse order, so the daemon declared first also outlives the host
    // and the consumer.
    qmtest::PrivatePipeWire m_oDaemon;
    qmtest::ChildProcess m_oHost;
    Consumer m_oConsumer;
    std::string m_strOut;
};

// A received picture back to top-down BGR24 through libswscale.
std::vector<uint8_t> BackToBgr(const std::vector<uint8_t>& data, Consumer::Format format) {
    // The consumer's BGRx has an unused fourth byte, which is libswscale's BGR0; naming a format
    // with alpha here would give that byte a meaning.
    const AVPixelFormat pix = format == Consumer::Format::kYuy2   ? AV_PIX_FMT_YUYV422
                              : format == Consumer::Format::kI420 ? AV_PIX_FMT_YUV420P
                                                                  : AV_PIX_FMT_BGR0;
    // Source and target have the same size, so nothing is scaled. The flags choose nearest-point
    // sampling and accurate rounding to keep the conversion's own error small.
    gfx::SwsPtr sws(sws_getContext(640, 480, pix, 640, 480, AV_PIX_FMT_BGR24,
                                   SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    const uint8_t* planes[4] = {data.data(), nullptr, nullptr, nullptr};
    // Packed formats have one plane: 640 * 2 = 1280 bytes a row for YUY2 and 640 * 4 = 2560 for
    // BGRx. I420 replaces these values below.
    int strides[4] = {format == Consumer::Format::kYuy2 ? 1280 : 2560, 0, 0, 0};
    if (format == Consumer::Format::kI420) {
        // I420 keeps its planes back to back: Y fills 307200 bytes, U starts there and takes a
        // quarter as much, so V starts at 384000. Chroma rows are half as wide, hence the 320.
        planes[1] = data.data() + kFramePixels;
        planes[2] = data.data() + kFramePixels * 5 / 4;
        strides[0] = 640;
        strides[1] = strides[2] = 320;
    }
    // The 64 spare bytes leave room for vector writes that run past the end of the last row; the
    // resize below drops them, so the size can be compared with the channel's picture.
    std::vector<uint8_t> out(kFramePixels * 3 + 64);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    const int dstStrides[4] = {640 * 3, 0, 0, 0};
    sws_scale(sws.get(), planes, strides, 0, 480, dst, dstStrides);
    out.resize(kFramePixels * 3);
    return out;
}

// One format under test. The name is used twice: as the suffix of the test's name and as the text
// looked for in qmhost's event, so it must match what qmhost prints.
struct FormatRow {
    const char* name;
    Consumer::Format format;
    size_t bytes;
};

// GoogleTest finds this by argument lookup and prints the row's name in its messages instead of
// the raw bytes of the struct.
void PrintTo(const FormatRow& row, std::ostream* os) {
    *os << row.name;
}

class CameraFormatTest : public OutputsTest, public testing::WithParamInterface<FormatRow> {};

TEST_P(CameraFormatTest, AConsumerGetsTheChannelsFramesAt20Fps) {
    const FormatRow& row = GetParam();
    StartDaemon();
    StartHost("vcam pipewire on\n");
    ASSERT_TRUE(m_oDaemon.WaitForNode("ZADEdi", 20000)) << Out();
    std::string error;
    ASSERT_TRUE(m_oConsumer.Connect(error)) << error;
    ASSERT_TRUE(m_oConsumer.WatchCamera(row.format, error)) << error;
    // Five frames must have arrived before the rate is measured, so the time taken to link and
    // negotiate is not counted in it.
    ASSERT_TRUE(WaitFor([&] { return m_oConsumer.Frames().size() >= 5; }, 20000))
        << "no frames reached the consumer; qmhost said:\n"
        << Out();
    const size_t before = m_oConsumer.Frames().size();
    const auto start = std::chrono::steady_clock::now();
    Pause(3000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Divides by the time measured, not by the 3 seconds asked for, since a sleep can run long: 62
    // frames in 3.1 s are still 20 a second.
    const double fps = (m_oConsumer.Frames().size() - before) / seconds;
    std::printf("%s: %.1f frames a second at the consumer\n", row.name, fps);
    if (kTimingHolds) {
        EXPECT_GE(fps, 18.0);
        EXPECT_LE(fps, 22.0);
    } else {
        EXPECT_GT(fps, 1.0);
    }
    // The default picture stands still: the last frame is the channel's.
    const std::vector<uint8_t> last = m_oConsumer.LastFrame();
    // Checked before the conversion, which reads as many bytes as the format needs without knowing
    // the vector's length.
    ASSERT_EQ(last.size(), row.bytes);
    const std::vector<uint8_t> got = BackToBgr(last, row.format);
    const std::vector<uint8_t> want = ChannelPicture();
    ASSERT_EQ(want.size(), got.size());
    double sum = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        sum += std::abs(int(got[i]) - int(want[i]));
    }
    // BGRx is a plain copy of the channel's bytes and must match exactly. The YUV formats share
    // chroma between pixels and round, so a mean difference of up to 4 levels a byte is accepted.
    EXPECT_LE(sum / got.size(), row.format == Consumer::Format::kBgrx ? 0.0 : 4.0);
    m_oConsumer.Close();
    // Event 1 carries the format's name and event 2 is expected once the consumer has closed. The
    // output is polled because qmhost learns of the closing through the daemon, some time after
    // Close returns.
    EXPECT_TRUE(WaitFor(
        [&] {
            const std::string out = Out();
            return out.find("event modVCam_ob 1 \"a consumer streams " + std::string(row.name)) !=
                       std::string::npos &&
                   out.find("event modVCam_ob 2") != std::string::npos;
        },
        10000))
        << Out();
}

// The last argument names the instances after their format, so one can be picked with a filter
// ending in "/YUY2". GoogleTest needs these names to be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, CameraFormatTest,
    testing::Values(FormatRow{"YUY2", Consumer::Format::kYuy2, kFramePixels * 2},
                    FormatRow{"I420", Consumer::Format::kI420, kFramePixels * 3 / 2},
                    FormatRow{"BGRx", Consumer::Format::kBgrx, kFramePixels * 4}),
    [](const testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

// Onsets: the times at which `level` rises over `threshold` after at least
// `quietNs` under it.
std::vector<int64_t> Onsets(const std::vector<double>& level, const std::vector<int64_t>& times,
                            double threshold, int64_t quietNs) {
    std::vector<int64_t> onsets;
    // Far enough back that the first loud entry counts as an onset. Half the minimum is used
    // because subtracting INT64_MIN itself from a positive time would overflow.
    int64_t lastLoud = INT64_MIN / 2;
    for (size_t i = 0; i < level.size(); ++i) {
        if (level[i] > threshold) {
            // With a quiet time of 0.5 s, loud entries at 1.00, 1.05 and 2.00 s give onsets at
            // 1.00 and 2.00. Since lastLoud moves with each loud entry, a long flash counts once,
            // and so does a beep whose wave keeps passing through zero.
            if (times[i] - lastLoud > quietNs) {
                onsets.push_back(times[i]);
            }
            lastLoud = times[i];
        }
    }
    return onsets;
}

TEST_F(OutputsTest, TheMicrophoneCarriesTheClipInStepWithTheCamera) {
    StartDaemon();
    StartHost("vcam pipewire on\nvmic on\n");
    ASSERT_TRUE(m_oDaemon.WaitForNode("ZADEdi", 20000)) << Out();
    ASSERT_TRUE(m_oDaemon.WaitForNode("ZADEdi-Microphone", 20000)) << Out();
    std::string error;
    ASSERT_TRUE(m_oConsumer.Connect(error)) << error;
    ASSERT_TRUE(m_oConsumer.WatchCamera(Consumer::Format::kYuy2, error)) << error;
    ASSERT_TRUE(m_oConsumer.WatchMicrophone(error)) << error;
    // Both streams must be running before the clip starts, or its first flashes and beeps could be
    // lost. 4800 samples are a tenth of a second at 48 kHz.
    ASSERT_TRUE(WaitFor(
        [&] {
            std::vector<float> samples;
            std::vector<int64_t> times;
            m_oConsumer.Sound(samples, times);
            return m_oConsumer.Frames().size() >= 5 && samples.size() > 4800;
        },
        20000))
        << Out();
    m_oHost.WriteStdin("media add " + qmtest::FixturesDir() + "media/sync.mp4\nmedia play 0\n");
    // pw-record links to the microphone too (a plain stream of its class could not).
    const std::string recorded = m_oHome.Root() + "recorded.wav";
    qmtest::ChildProcess record;
    ASSERT_TRUE(record.Start({"/usr/bin/pw-record", "--target", "ZADEdi-Microphone", recorded},
                             m_oHome.Root() + "pw-record.out"));
    Pause(6500);
    // An interrupt lets pw-record end in its ordinary way and finish the file, which is read
    // further down.
    record.Signal(SIGINT);
    int status = 0;
    record.Wait(5000, status);

    const std::vector<qmtest::ReceivedFrame> frames = m_oConsumer.Frames();
    std::vector<double> luma;
    std::vector<int64_t> frameTimes;
    for (const auto& frame : frames) {
        luma.push_back(frame.meanLuma);
        frameTimes.push_back(frame.arrivedNs);
    }
    std::vector<float> samples;
    std::vector<int64_t> sampleTimes;
    m_oConsumer.Sound(samples, sampleTimes);
    std::vector<double> loud(samples.begin(), samples.end());
    // A wave swings both ways around zero, so its size is compared with the threshold; otherwise
    // the negative halves would pass for silence.
    for (double& v : loud) {
        v = std::fabs(v);
    }
    // A flash is grey at luma 55 or more over black 16; a beep is at 0.5.
    const std::vector<int64_t> flashes = Onsets(luma, frameTimes, 30, 500000000);
    const std::vector<int64_t> beeps = Onsets(loud, sampleTimes, 0.1, 500000000);
    std::vector<double> offsets;
    std::ostringstream table;
    // The clip's first flash is its start, where the player shows the first
    // picture before its sound begins; like the player's own A/V test, the
    // pairs are those of seconds 1 on.
    for (size_t f = 1; f < flashes.size(); ++f) {
        const int64_t flash = flashes[f];
        // Pairs each flash with the beep closest in time on either side. With no beeps at all this
        // gives end(), which is tested before it is read.
        const auto nearest = std::min_element(
            beeps.begin(), beeps.end(),
            [&](int64_t a, int64_t b) { return std::llabs(a - flash) < std::llabs(b - flash); });
        // A beep 400 ms or more away is taken to belong to another flash, and the flash is left
        // out. The offset is positive when the picture arrives after its sound: a flash at 2.030 s
        // and a beep at 2.010 s give +20 ms.
        if (nearest != beeps.end() && std::llabs(*nearest - flash) < 400000000) {
            offsets.push_back((flash - *nearest) / 1e6);
            table << " " << offsets.back() << " ms";
        }
    }
    std::printf("flash minus beep at the consumer:%s\n", table.str().c_str());
    // Keeps the median and the worst value from being taken of too few pairs, or of none, where
    // back() would have nothing to read.
    ASSERT_GE(offsets.size(), 3u) << flashes.size() << " flashes, " << beeps.size() << " beeps;"
                                  << table.str() << "\n"
                                  << Out();
    std::vector<double> magnitudes;
    for (double o : offsets) {
        magnitudes.push_back(std::fabs(o));
    }
    std::sort(magnitudes.begin(), magnitudes.end());
    // For an even count this is the upper of the two middle values: of 10, 12, 20 and 30 ms it
    // takes 20.
    const double median = magnitudes[magnitudes.size() / 2];
    const double worst = magnitudes.back();
    std::printf("A/V at the consumer: median %.1f ms, worst %.1f ms\n", median, worst);
    if (kTimingHolds) {
        EXPECT_LE(median, 40.0) << table.str();
        EXPECT_LE(worst, 60.0) << table.str();
    }

    // What pw-record wrote holds the beeps (16-bit or float, any level over
    // the silence will do: find a loud stretch in the file's samples).
    const std::string wav = qmtest::ReadFile(recorded);
    ASSERT_GT(wav.size(), 48000u) << qmtest::ReadFile(m_oHome.Root() + "pw-record.out");
    int peak = 0;
    // Starts after the 44 bytes of a plain WAV header and reads little-endian pairs: 0x40 then
    // 0x1F gives 0x1F40, which is 8000. The uint8_t casts stop a low byte of 0x80 or more from
    // spreading its sign over the high byte.
    for (size_t i = 44; i + 1 < wav.size(); i += 2) {
        const int v = static_cast<int16_t>(uint8_t(wav[i]) | (uint8_t(wav[i + 1]) << 8));
        peak = std::max(peak, std::abs(v));
    }
    EXPECT_GT(peak, 8000) << "pw-record heard no beep";
}

// The last `seconds` of what the microphone consumer received: its RMS and
// its zero crossings a second.
void Tail(Consumer& consumer, double seconds, double& rms, double& crossings) {
    std::vector<float> samples;
    std::vector<int64_t> times;
    consumer.Sound(samples, times);
    // Takes what there is when less has been received: 0.3 s asks for 14400 samples, and with 5000
    // received the window is those 5000.
    const size_t count = std::min(samples.size(), static_cast<size_t>(seconds * 48000));
    const size_t from = samples.size() - count;
    double sum = 0;
    int flips = 0;
    for (size_t i = from; i < samples.size(); ++i) {
        sum += samples[i] * samples[i];
        // Counts a change of sign between neighbours, zero being positive. The i > from test keeps
        // the first sample from being compared with one outside the window, or before the vector's
        // start.
        flips += i > from && (samples[i] >= 0) != (samples[i - 1] >= 0) ? 1 : 0;
    }
    rms = count > 0 ? std::sqrt(sum / count) : 0;
    // Scaled by the window's real length, so the rate does not depend on how much was there: 600
    // flips in 14400 samples are 2000 a second. An empty window gives 0 for both results.
    crossings = count > 0 ? flips / (count / 48000.0) : 0;
}

TEST_F(OutputsTest, WithTheMixOnTheMicrophoneCarriesTheSoundInput) {
    // SDL's disk capture reads a 1 kHz tone as the sound input.
    const std::string tone = m_oHome.Root() + "tone.raw";
    {
        std::vector<int16_t> samples(44100 * 20);
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 44100.0));
        }
        std::ofstream(tone, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * 2));
    }
    // Set before StartHost, since qmhost takes its environment from this process when it starts.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", tone.c_str(), 1);
    setenv("SDL_DISKAUDIOFILE", (m_oHome.Root() + "speakers.raw").c_str(), 1);
    // The destructor puts the dummy driver back however the test ends, a failed ASSERT included,
    // so later tests do not inherit the disk driver.
    struct Restore {
        ~Restore() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    } restore;
    StartDaemon();
    StartHost("vmic on\nvmic mix on\n");
    ASSERT_TRUE(m_oDaemon.WaitForNode("ZADEdi-Microphone", 20000)) << Out();
    std::string error;
    ASSERT_TRUE(m_oConsumer.Connect(error)) << error;
    ASSERT_TRUE(m_oConsumer.WatchMicrophone(error)) << error;
    double rms = 0;
    double crossings = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            Tail(m_oConsumer, 1.0, rms, crossings);
            return rms > 0.1;
        },
        15000))
        << "no sound input in the microphone; rms " << rms << "\n"
        << Out();
    // The wait above can end while the one-second window is still partly silence, which would
    // lower both values. After another second the window is tone from end to end.
    Pause(1000);
    Tail(m_oConsumer, 1.0, rms, crossings);
    // 8000 / 32768 peak: an RMS of 0.17; a 1 kHz tone crosses zero 2000 times a second.
    EXPECT_NEAR(rms, 0.17, 0.05);
    EXPECT_NEAR(crossings, 2000, 300);
    // Off: the input leaves the microphone.
    m_oHost.WriteStdin("vmic mix off\n");
    EXPECT_TRUE(WaitFor(
        [&] {
            // A shorter window than before, so that the tone's last samples leave it sooner once
            // the input is off.
            Tail(m_oConsumer, 0.3, rms, crossings);
            return rms < 0.01;
        },
        10000))
        << "the input stayed in the microphone; rms " << rms;
}

TEST_F(OutputsTest, WithTheMonitorOffOnlyTheMicrophoneHearsTheClip) {
    // SDL's disk output stands for the speakers.
    const std::string speakers = m_oHome.Root() + "speakers.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", speakers.c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", "/dev/zero", 1);
    struct Restore {
        ~Restore() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    } restore;
    StartDaemon();
    StartHost("vmic on\nvmic monitor off\n");
    ASSERT_TRUE(m_oDaemon.WaitForNode("ZADEdi-Microphone", 20000)) << Out();
    std::string error;
    ASSERT_TRUE(m_oConsumer.Connect(error)) << error;
    ASSERT_TRUE(m_oConsumer.WatchMicrophone(error)) << error;
    m_oHost.WriteStdin("media add " + qmtest::FixturesDir() + "media/sync.mp4\nmedia play 0\n");
    double rms = 0;
    double crossings = 0;
    EXPECT_TRUE(WaitFor(
        [&] {
            // The window is short so that a brief beep is not averaged away. A 0.1 s sine of peak
            // 0.5 has an RMS of 0.29 over 0.15 s, but 0.11 over a whole second.
            Tail(m_oConsumer, 0.15, rms, crossings);
            return rms > 0.1;
        },
        15000))
        << "no beep in the microphone\n"
        << Out();
    Pause(1500);  // a second and its beep more, on the speakers too
    // The echo is the marker for the commands before it: once "checked" is in the output, the
    // status reply is there to be searched.
    m_oHost.WriteStdin("media stop\nvmic status\necho checked\n");
    ASSERT_TRUE(qmtest::WaitForFileText(m_strOut, "checked", 20000)) << Out();
    EXPECT_NE(Out().find("monitor off"), std::string::npos) << Out();
    const std::string heard = qmtest::ReadFile(speakers);
    // The length is checked first because all_of is true for an empty file, which would let a
    // speaker output that never ran pass for silence.
    ASSERT_GT(heard.size(), 176400u / 2) << "the speakers got no sound at all";
    EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](char c) { return c == 0; }))
        << "the speakers played the clip with the monitor off";
}

TEST_F(OutputsTest, WithoutADaemonTheCommandSaysWhyAndFramesGoOn) {
    // A runtime folder where no daemon listens.
    const std::string empty = m_oHome.Root() + "nodaemon/";
    mkdir(empty.c_str(), 0700);
    // Both variables point to the empty folder, so a daemon running for the user of this machine
    // is not found through either of them.
    setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", empty.c_str(), 1);
    StartHost("vcam pipewire on\nvmic on\necho done\n");
    ASSERT_TRUE(qmtest::WaitForFileText(m_strOut, "done", 20000)) << Out();
    const std::string out = Out();
    EXPECT_NE(out.find("error: the PipeWire camera cannot start: no PipeWire daemon answers"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("error: the virtual microphone cannot start: no PipeWire daemon answers"),
              std::string::npos)
        << out;
    // 20 frames a second for 2 seconds make 40; 36 leaves room for a late wake-up.
    const int frames = ChannelFrames(2000);
    if (kTimingHolds) {
        EXPECT_GE(frames, 36) << "the channel must keep 20 frames a second";
    } else {
        EXPECT_GT(frames, 0);
    }
    // Without an argument the command reports the state, which must still be off after the failed
    // start.
    m_oHost.WriteStdin("vcam pipewire\necho again\n");
    ASSERT_TRUE(qmtest::WaitForFileText(m_strOut, "again", 20000)) << Out();
    EXPECT_NE(Out().find("pipewire camera off"), std::string::npos) << Out();
}

TEST_F(OutputsTest, AConsumerThatStopsReadingCostsTheChannelNothing) {
    StartDaemon();
    StartHost("vcam pipewire on\n");
    ASSERT_TRUE(m_oDaemon.WaitForNode("ZADEdi", 20000)) << Out();
    std::string error;
    ASSERT_TRUE(m_oConsumer.Connect(error)) << error;
    ASSERT_TRUE(m_oConsumer.WatchCamera(Consumer::Format::kYuy2, error)) << error;
    ASSERT_TRUE(WaitFor([&] { return m_oConsumer.Frames().size() >= 5; }, 20000)) << Out();
    Pause(500);
    // Taken after half a second of streaming, so what qmhost allocates for the first frames is
    // already in the baseline.
    const long rssBefore = RssKb(m_oHost.Pid());
    m_oConsumer.Hold(true);
    const int frames = ChannelFrames(10000);
    const long rssAfter = RssKb(m_oHost.Pid());
    std::printf("channel frames while the consumer stalled 10 s: %d; qmhost RSS %ld -> %ld kB\n",
                frames, rssBefore, rssAfter);
    if (kTimingHolds) {
        EXPECT_GE(frames, 190);
    }
    // A YUY2 frame is 600 kB, so keeping the 200 or so frames of the stall would add about 120000
    // kB; the limit of 8192 kB would be passed after 14 frames.
    EXPECT_LT(rssAfter - rssBefore, 8 * 1024) << "memory grew while the consumer stalled";
    // Reading again, it gets frames again.
    m_oConsumer.Hold(false);
    const size_t seen = m_oConsumer.Frames().size();
    EXPECT_TRUE(WaitFor([&] { return m_oConsumer.Frames().size() > seen + 5; }, 10000));
}

// The loopback feed through stand-ins for the device.
TEST_F(OutputsTest, TheLoopbackFeedWritesWholeConvertedFramesAndIsRestored) {
    // The file has to exist before the command, because a path that is missing is refused, as the
    // end of this test shows.
    const std::string file = m_oHome.Root() + "video9";
    { std::ofstream(file.c_str()); }
    StartHost("vcam v4l2 " + file + "\necho started\n");
    ASSERT_TRUE(qmtest::WaitForFileText(m_strOut, "started", 20000)) << Out();
    EXPECT_NE(Out().find("v4l2 on, feeding " + file), std::string::npos) << Out();
    struct stat info {};
    ASSERT_TRUE(WaitFor(
        [&] { return stat(file.c_str(), &info) == 0 && info.st_size >= 5 * 614400; }, 20000));
    // The feed is stopped before the file is read, so its length is final and a frame still being
    // written cannot look like a cut one.
    m_oHost.WriteStdin("vcam v4l2 off\necho stopped\n");
    ASSERT_TRUE(qmtest::WaitForFileText(m_strOut, "stopped", 20000)) << Out();
    const std::string bytes = qmtest::ReadFile(file);
    EXPECT_EQ(bytes.size() % 614400, 0u) << "a frame was cut";
    // The last whole frame is the channel's picture in YUYV.
    std::vector<uint8_t> last(bytes.end() - 614400, bytes.end());
    const std::vector<uint8_t> got = BackToBgr(last, Consumer::Format::kYuy2);
    const std::vector<uint8_t> want = ChannelPicture();
    double sum = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        sum += std::abs(int(got[i]) - int(want[i]));
    }
    EXPECT_LE(sum / got.size(), 4.0);

    // A pipe: the reader gets whole frames; a mistyped path is refused, and
    // so is "on" while no loopback device carries the configured label.
    const std::string pipe = m_oHome.Root() + "video10";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    FILE* reader = nullptr;
    // Opening a pipe for reading blocks until a writer opens it, so it is done on a thread while
    // this one sends the command. The pause gives the reader time to be waiting first.
    std::thread opener([&] { reader = std::fopen(pipe.c_str(), "rb"); });
    Pause(200);
    m_oHost.WriteStdin("vcam v4l2 " + pipe + "\nvcam v4l2 " + m_oHome.Root() +
                       "missing\nvcam v4l2 on\necho piped\n");
    opener.join();
    ASSERT_NE(reader, nullptr);
    std::vector<uint8_t> frame(614400 * 3);
    // fread goes on over the pipe's short reads until three whole frames are in, or the writer
    // closes.
    EXPECT_EQ(std::fread(frame.data(), 1, frame.size(), reader), frame.size());
    ASSERT_TRUE(qmtest::WaitForFileText(m_strOut, "piped", 20000)) << Out();
    EXPECT_NE(Out().find("error: cannot feed " + m_oHome.Root() + "missing"), std::string::npos)
        << Out();
    EXPECT_NE(Out().find("error: no v4l2loopback device is labelled \"ZADEdi\""),
              std::string::npos)
        << Out();
    // qmhost ends before the reader is closed, so it does not write to a pipe without a reader.
    // The feed is not switched off first, because the next start has to find it in the settings.
    m_oHost.WriteStdin("quit\n");
    int status = 0;
    m_oHost.Wait(qmtest::kProcessDeadlineMs, status);
    std::fclose(reader);

    // The settings keep the pipe's feed: the next start feeds it again.
    reader = nullptr;
    std::thread reopen([&] { reader = std::fopen(pipe.c_str(), "rb"); });
    qmtest::ChildProcess again;
    // No command is sent before the frame is read, so the feed can come from the saved settings
    // alone.
    ASSERT_TRUE(again.Start({Qmhost()}, m_oHome.Root() + "again.out"));
    reopen.join();
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(std::fread(frame.data(), 1, 614400, reader), 614400u);
    again.WriteStdin("vcam v4l2 off\nquit\n");
    again.Wait(qmtest::kProcessDeadlineMs, status);
    std::fclose(reader);
    EXPECT_NE(qmtest::ReadFile(m_oHome.Root() + "again.out").find("v4l2 on, feeding " + pipe),
              std::string::npos);
}

}  // namespace
