// Going live as a user does: a qmhost process on the real module streams to
// a real RTMP server (nginx with its RTMP module, private to the test, see
// nginx_rtmp.h), and what the server recorded is read back with the ffmpeg
// command lines. The program sound comes from SDL's disk driver reading a
// file of beeps; the picture is a flash clip of the play list with every
// effect on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/qmhost/command_line.h"
#include "tests/app/nginx_rtmp.h"
#include "tests/app/panel_client.h"
#include "tests/app/qmhost_fixture.h"
#include "tests/common/timing.h"
#include "tests/record/record_probe.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using qmtest::ChildProcess;
using qmtest::kProcessDeadlineMs;
using qmtest::Lines;
using qmtest::NginxRtmp;
using qmtest::RunProgram;
using qmtest::RunResult;
using qmtest::StartsWith;

// Timing is held to its bounds in the optimised build only: the sanitizers
// slow the encoder several times over.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kTimingHolds = false;
#else
constexpr bool kTimingHolds = true;
#endif
// AddressSanitizer keeps freed memory in quarantine, and ThreadSanitizer
// grows its shadow, so a process's size says nothing of what it holds there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kMemoryHolds = false;
#else
constexpr bool kMemoryHolds = true;
#endif

const char kGoodKey[] = "k3yS3cr3tG00d";
const char kBadKey[] = "wr0ngK3yB4d";

int CountOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Waits until `what` stands `times` times in the file; the time it took, or
// -1 at the deadline.
double WaitForCount(const std::string& path, const std::string& what, int times, int timeoutMs) {
    const Clock::time_point start = Clock::now();
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeoutMs);
    while (CountOf(qmtest::ReadFile(path), what) < times) {
        if (Clock::now() > deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long RssKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (StartsWith(line, "VmRSS:")) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// The video packets of a file: time and whether it is a key frame.
struct Packet {
    double t;
    bool key;
};
std::vector<Packet> VideoPackets(const std::string& path, const std::string& dir) {
    const RunResult run =
        RunProgram({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                    "packet=pts_time,flags", "-of", "csv=p=0", path},
                   dir, 60000);
    std::vector<Packet> packets;
    for (const std::string& line : Lines(run.out)) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos && line[0] != 'N') {
            packets.push_back(
                {std::atof(line.c_str()), line.find('K', comma) != std::string::npos});
        }
    }
    std::sort(packets.begin(), packets.end(),
              [](const Packet& a, const Packet& b) { return a.t < b.t; });
    return packets;
}

double StreamStart(const std::string& path, const char* type, const std::string& dir) {
    const RunResult run = RunProgram({"/usr/bin/ffprobe", "-v", "error", "-select_streams", type,
                                      "-show_entries", "stream=start_time", "-of", "csv=p=0", path},
                                     dir, 30000);
    return std::atof(run.out.c_str());
}

// Onsets of the flashes (the picture's mean luma jumps) in seconds.
std::vector<double> FlashOnsets(const std::string& path, const std::string& dir) {
    const RunResult run = RunProgram(
        {"/usr/bin/ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + path + ",signalstats",
         "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"},
        dir, 60000);
    std::vector<double> onsets;
    double previous = -1;
    for (const std::string& line : Lines(run.out)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) {
            continue;
        }
        const double t = std::atof(line.c_str());
        const double luma = std::atof(line.c_str() + comma + 1);
        if (previous >= 0 && luma - previous > 8 && (onsets.empty() || t - onsets.back() > 0.5)) {
            onsets.push_back(t);
        }
        previous = luma;
    }
    return onsets;
}

// Onsets of the beeps (the first loud sample after 50 ms without one) in
// seconds.
std::vector<double> BeepOnsets(const std::string& path, const std::string& dir) {
    const std::vector<int16_t> sound = qmtest::DecodeSound(path);
    const double start = StreamStart(path, "a", dir);
    std::vector<double> onsets;
    int64_t lastLoud = -100000;
    for (size_t i = 0; i < sound.size(); ++i) {
        if (std::abs(static_cast<int>(sound[i])) > 6000) {
            const int64_t at = static_cast<int64_t>(i);
            if (at - lastLoud > 44100 / 20) {
                onsets.push_back(start + static_cast<double>(i) / 44100);
            }
            lastLoud = at;
        }
    }
    return onsets;
}

// Picture minus sound for every flash, wrapped into half a second either way
// (the two sources beat once a second, started independently).
std::vector<double> Phases(const std::string& path, const std::string& dir) {
    const std::vector<double> flashes = FlashOnsets(path, dir);
    const std::vector<double> beeps = BeepOnsets(path, dir);
    std::vector<double> phases;
    const double begin = flashes.empty() ? 0 : StreamStart(path, "v", dir);
    for (double f : flashes) {
        if (f < begin + 1.0) {
            continue;  // the first second: the sound input is still opening
        }
        double best = 1e9;
        for (double b : beeps) {
            if (std::abs(f - b) < std::abs(best)) {
                best = f - b;
            }
        }
        if (std::abs(best) < 0.5) {
            double phase = best * 1000;
            // The two beat slowly against each other: a phase that passes
            // half a second goes on from where it was, not from the far side.
            while (!phases.empty() && phase - phases.back() > 500) {
                phase -= 1000;
            }
            while (!phases.empty() && phase - phases.back() < -500) {
                phase += 1000;
            }
            phases.push_back(phase);
        }
    }
    return phases;
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

class QmHostStreamTest : public qmtest::QmHostFixture {
  protected:
    QmHostStreamTest() : QmHostFixture(true), m_oServer(m_oHome.Root() + "nginx/", kGoodKey) {}

    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_oServer.Start(error)) << error;
        // The program sound: SDL's disk driver reads a beep a second (1 kHz,
        // 0.2 s) for the capture, and writes what is played elsewhere.
        const std::string beeps = m_oHome.Root() + "beeps.raw";
        const RunResult made = RunProgram(
            {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
             "aevalsrc=exprs='if(lt(mod(t,1),0.2),0.5*sin(2*PI*1000*t),0)':s=44100:c=mono:d=60",
             "-f", "s16le", beeps},
            m_oHome.Root(), 30000);
        ASSERT_EQ(made.status, 0) << made.err;
        // The picture: a flash of 0.2 s at the start of every second, 30 s.
        m_strClip = m_oHome.Root() + "flash.mp4";
        const RunResult clip =
            RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "color=c=black:size=320x240:rate=25:duration=30,format=yuv420p,"
                        "geq=lum='if(lt(mod(T,1),0.2),200,16)':cb=128:cr=128",
                        "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", m_strClip},
                       m_oHome.Root(), 60000);
        ASSERT_EQ(clip.status, 0) << clip.err;
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", beeps.c_str(), 1);
        setenv("SDL_DISKAUDIOFILE", (m_oHome.Root() + "played.raw").c_str(), 1);
        m_strOut = m_oHome.Root() + "host.out";
    }

    void TearDown() override {
        unsetenv("SDL_DISKAUDIOFILEIN");
        unsetenv("SDL_DISKAUDIOFILE");
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }

    void StartHost() { ASSERT_TRUE(m_oHost.Start({Qmhost(), "--stdin"}, m_strOut)); }
    void Send(const std::string& text) { ASSERT_TRUE(m_oHost.WriteStdin(text)); }
    std::string Out() const { return qmtest::ReadFile(m_strOut); }
    void Quit() {
        Send("quit\n");
        int status = -1;
        ASSERT_TRUE(m_oHost.Wait(kProcessDeadlineMs, status)) << Out();
        EXPECT_EQ(status, 0) << Out();
    }
    // Neither key stands in anything qmhost printed or logged.
    void ExpectNoKey() {
        std::string everything = Out();
        const std::string logs = m_oHome.Root() + "home/state/log/";
        if (fs::exists(logs)) {
            for (const auto& entry : fs::directory_iterator(logs)) {
                everything += qmtest::ReadFile(entry.path().string());
            }
        }
        EXPECT_EQ(everything.find(kGoodKey), std::string::npos);
        EXPECT_EQ(everything.find(kBadKey), std::string::npos);
    }

    NginxRtmp m_oServer;
    ChildProcess m_oHost;
    std::string m_strOut;
    std::string m_strClip;
};

// A stream of the flash clip with every effect on, and a record made at the
// same time: the server's recording decodes cleanly, holds 20 frames a
// second with a key frame at least every 2 s, and its picture and sound keep
// the step they have in the record (each file on its own clock). Ten
// seconds: five key-frame periods and nine flashes are enough to see each.
TEST_F(QmHostStreamTest, AStreamWithEveryEffectHoldsItsRateKeyFramesAndSync) {
    // How late this machine wakes threads while the stream runs: on a busy
    // one the encoders' threads run late too, and the sync bounds widen by it.
    qmtest::WakeLateness lateness;
    ASSERT_NO_FATAL_FAILURE(StartHost());
    Send(
        "filter select 1\nfacethin enable on\ntext enable on\nborder select 0\n"
        "media mode order\nmedia add " +
        m_strClip +
        "\nmedia play 0\nsleep 500\n"
        "stream start " +
        m_oServer.RtmpUrl(kGoodKey) + "\nrecord start video\n");
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 0 ", 1, 15000), 0) << Out();
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 4 10 ", 1, 30000), 0) << Out();
    const double lateMs = lateness.Stop();
    Send("record stop\nstream status\nstream stop\n");
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 1 \"stopped by the user\"", 1, 15000), 0)
        << Out();
    Send("record list video\necho listed\n");
    ASSERT_GE(WaitForCount(m_strOut, "listed\n", 1, 15000), 0);
    Quit();
    ExpectNoKey();
    m_oServer.Stop();

    const std::vector<std::string> files = m_oServer.Recordings();
    ASSERT_EQ(files.size(), 1u) << m_oServer.ErrorLog();
    const std::string& got = files[0];
    EXPECT_EQ(qmtest::DecodeErrors(got), "");
    const std::vector<Packet> packets = VideoPackets(got, m_oHome.Root());
    // Under a sanitizer the encoder drops what it cannot keep up with.
    ASSERT_GT(packets.size(), kTimingHolds ? 150u : 50u);
    const double span = packets.back().t - packets.front().t;
    double lastKey = packets.front().t;
    double widestKeyGap = 0;
    double widestGap = 0;
    EXPECT_TRUE(packets.front().key);
    for (size_t i = 1; i < packets.size(); ++i) {
        widestGap = std::max(widestGap, packets[i].t - packets[i - 1].t);
        if (packets[i].key) {
            widestKeyGap = std::max(widestKeyGap, packets[i].t - lastKey);
            lastKey = packets[i].t;
        }
    }
    widestKeyGap = std::max(widestKeyGap, packets.back().t - lastKey);
    // The encoder's key frames come by picture count (and at the flashes).
    EXPECT_LE(widestKeyGap, 2.0 + 1e-3);
    const double fps = (packets.size() - 1) / span;
    std::cout << "stream: " << packets.size() << " pictures over " << span << " s (" << fps
              << " fps), widest gap " << widestGap * 1000 << " ms, key frames at most "
              << widestKeyGap << " s apart\n";
    if (kTimingHolds) {
        EXPECT_GE(span, 9.0);
        EXPECT_NEAR(fps, 20.0, 0.5);
        EXPECT_LE(widestGap, 0.101);  // at most one picture missing, never a stall
    }

    // The record of the same program, on its own clock.
    std::string recordPath;
    for (const std::string& line : Lines(Out())) {
        qmapp::Args words;
        std::string error;
        if (StartsWith(line, "video ") && qmapp::SplitCommandLine(line, words, error) &&
            words.size() == 7) {
            recordPath = words[4];
        }
    }
    ASSERT_FALSE(recordPath.empty()) << Out();
    const std::vector<double> streamPhases = Phases(got, m_oHome.Root());
    const std::vector<double> recordPhases = Phases(recordPath, m_oHome.Root());
    // Under a sanitizer pictures are dropped, and with them some flashes.
    const size_t enough = kTimingHolds ? 7 : 3;
    ASSERT_GE(streamPhases.size(), enough);
    ASSERT_GE(recordPhases.size(), enough);
    std::cout << "phases (picture minus sound, ms): stream";
    for (double p : streamPhases) {
        std::cout << " " << p;
    }
    std::cout << "; record";
    for (double p : recordPhases) {
        std::cout << " " << p;
    }
    std::cout << "\n";
    // The sources beat with each other (the disk driver's clock is its
    // own, and the encoder follows it), so each flash of the stream is held
    // to the same flash of the record: the two began a flash or two apart,
    // found as the shift after which the differences are most alike.
    std::vector<double> diffs;
    double bestSpread = 1e9;
    for (int shift = -3; shift <= 3; ++shift) {
        std::vector<double> pairs;
        for (size_t i = 0; i < recordPhases.size(); ++i) {
            const long j = static_cast<long>(i) + shift;
            if (j >= 0 && j < static_cast<long>(streamPhases.size())) {
                pairs.push_back(streamPhases[static_cast<size_t>(j)] - recordPhases[i]);
            }
        }
        if (pairs.size() + 1 < enough) {
            continue;
        }
        // Most alike by the widest difference, not the median one: the phases
        // drift a few ms a flash (the beat), so a shift of one flash also
        // leaves most differences alike, with two far off.
        const double mid = Median(pairs);
        double widest = 0;
        for (double d : pairs) {
            widest = std::max(widest, std::abs(d - mid));
        }
        if (widest < bestSpread) {
            bestSpread = widest;
            diffs = pairs;
        }
    }
    ASSERT_FALSE(diffs.empty());
    // Each file puts a picture on its own 50 ms grid, so the two may stand
    // a picture apart as a whole; what must not happen is the stream's
    // picture and sound moving against each other while it runs.
    const double whole = Median(diffs);
    std::vector<double> offsets;
    for (double d : diffs) {
        offsets.push_back(std::abs(d - whole));
    }
    const double median = Median(offsets);
    const double worst = *std::max_element(offsets.begin(), offsets.end());
    std::cout << "stream against the record: " << whole << " ms as a whole; around that median "
              << median << " ms, worst " << worst << " ms over " << offsets.size()
              << " flashes; threads woken up to " << lateMs << " ms late\n";
    if (kTimingHolds) {
        EXPECT_LE(std::abs(whole), 60.0 + lateMs);
        EXPECT_LE(median, 40.0 + lateMs);
        EXPECT_LE(worst, 80.0 + lateMs);
    }
}

// The server goes away for 5 s: the loss is told, the stream comes back
// within 5 s of the server's return (the waits run 1, 2, 4 s), what waited
// is bounded (oldest pictures dropped, memory flat), and a record made all
// the while keeps the channel's 20 frames a second.
TEST_F(QmHostStreamTest, AServerThatGoesAwayIsReconnectedAndNothingElseSuffers) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    Send("text enable on\nstream start " + m_oServer.RtmpUrl(kGoodKey) + "\n");
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 0 ", 1, 15000), 0) << Out();
    Send("record start video\n");
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 4 3 ", 1, 15000), 0) << Out();
    m_oServer.Stop();
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 2 ", 1, 10000), 0) << Out();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const long rssBefore = RssKb(m_oHost.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    const long rssAfter = RssKb(m_oHost.Pid());
    std::string error;
    ASSERT_TRUE(m_oServer.Start(error)) << error;
    const double back = WaitForCount(m_strOut, "event modStream_ob 3 1", 1, 40000);
    ASSERT_GE(back, 0) << Out();
    std::cout << "reconnected " << back << " s after the server's return; RSS " << rssBefore
              << " -> " << rssAfter << " kB while away\n";
    const int reconnectedAt = CountOf(Out(), "event modStream_ob 4 ");
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 4 ", reconnectedAt + 2, 10000), 0);
    Send("record stop\nstream status\nstream stop\nrecord list video\necho listed\n");
    ASSERT_GE(WaitForCount(m_strOut, "listed\n", 1, 20000), 0) << Out();
    Quit();
    ExpectNoKey();
    m_oServer.Stop();

    const std::string out = Out();
    // The waits grow: at most 1 + 2 + 4 s of attempts while away.
    EXPECT_LE(CountOf(out, "event modStream_ob 2 "), 4) << out;
    EXPECT_NE(out.find("reconnects 1 "), std::string::npos) << out;
    const size_t status = out.find("stream live time");
    ASSERT_NE(status, std::string::npos) << out;
    const size_t dropped = out.find(" dropped ", status);
    ASSERT_NE(dropped, std::string::npos) << out;
    // The pictures of the outage were let go, not kept.
    EXPECT_GT(std::atoi(out.c_str() + dropped + 9), 0) << out;
    if (kMemoryHolds) {
        EXPECT_LT(rssAfter - rssBefore, 8 * 1024);
    }
    if (kTimingHolds) {
        EXPECT_LE(back, 5.0);
    }
    // The second publish is recorded and decodes; it starts at a key frame.
    const std::vector<std::string> files = m_oServer.Recordings();
    ASSERT_EQ(files.size(), 2u) << m_oServer.ErrorLog();
    EXPECT_EQ(qmtest::DecodeErrors(files[1]), "");
    const std::vector<Packet> again = VideoPackets(files[1], m_oHome.Root());
    ASSERT_FALSE(again.empty());
    EXPECT_TRUE(again.front().key);

    std::string recordPath;
    for (const std::string& line : Lines(out)) {
        qmapp::Args words;
        std::string splitError;
        if (StartsWith(line, "video ") && qmapp::SplitCommandLine(line, words, splitError) &&
            words.size() == 7) {
            recordPath = words[4];
        }
    }
    ASSERT_FALSE(recordPath.empty()) << out;
    const std::vector<Packet> recorded = VideoPackets(recordPath, m_oHome.Root());
    ASSERT_GT(recorded.size(), 100u);
    double widestGap = 0;
    for (size_t i = 1; i < recorded.size(); ++i) {
        widestGap = std::max(widestGap, recorded[i].t - recorded[i - 1].t);
    }
    const double fps = (recorded.size() - 1) / (recorded.back().t - recorded.front().t);
    std::cout << "record during the outage: " << fps << " fps, widest gap " << widestGap * 1000
              << " ms\n";
    if (kTimingHolds) {
        EXPECT_NEAR(fps, 20.0, 0.5);
        EXPECT_LE(widestGap, 0.101);
    }
}

// Targets that cannot take the stream: a clear message each, no retry storm
// (a refusal is never retried, an unreachable server only after growing
// waits), and the program goes on (a record runs through all of them).
TEST_F(QmHostStreamTest, WrongTargetsSayWhatIsWrongAndAreNotHammered) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const std::string port = std::to_string(m_oServer.RtmpPort());
    const int unused = qmtest::FreeLoopbackPort();
    Send(
        "record start video\n"
        "stream start http://127.0.0.1:" +
        port + "/live/" + kGoodKey +
        "\n"
        "stream start rtmp://127.0.0.1:" +
        port +
        "\n"
        "stream start rtmp://127.0.0.1:" +
        port + "/live/" + kBadKey + "\n");
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 1 \"the server refused", 1, 15000), 0)
        << Out();
    Send("stream start rtmp://127.0.0.1:" + port + "/nowhere/" + kGoodKey + "\n");
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 1 \"the server refused", 2, 15000), 0)
        << Out();
    // Refused twice, published once (the wrong application never gets as far).
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(m_oServer.Publishes(), 1) << m_oServer.ErrorLog();
    const Clock::time_point unreachableFrom = Clock::now();
    Send("stream start rtmp://127.0.0.1:" + std::to_string(unused) + "/live/" + kGoodKey + "\n");
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 2 \"cannot connect", 3, 15000), 0)
        << Out();
    const double third = std::chrono::duration<double>(Clock::now() - unreachableFrom).count();
    Send("stream status\nstream stop\nrecord stop\nrecord list video\necho listed\n");
    ASSERT_GE(WaitForCount(m_strOut, "listed\n", 1, 20000), 0) << Out();
    Quit();
    ExpectNoKey();

    const std::string out = Out();
    EXPECT_NE(out.find("error: cannot start the stream: the URL must start with rtmp:// or "
                       "rtmps://"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("error: cannot start the stream: the URL names no application"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("stream connecting time"), std::string::npos) << out;
    // Attempts at 0, 1 and 3 s: the third failure comes no sooner than 3 s.
    EXPECT_GE(third, 2.9);
    EXPECT_EQ(CountOf(out, "event modStream_ob 2 "), 3) << out;
    EXPECT_NE(out.find("event modStream_ob 1 \"stopped by the user\""), std::string::npos) << out;
    // The record ran through it all.
    EXPECT_NE(out.find("video 0 "), std::string::npos) << out;
}

// rtmps:// through the server's TLS front: a certificate nobody vouches for
// is refused (the key would go to whoever answers); once its authority is
// trusted the same stream arrives.
TEST_F(QmHostStreamTest, AStreamOverTlsArrivesOnlyToATrustedServer) {
    ASSERT_NO_FATAL_FAILURE(StartHost());
    const std::string app = m_oServer.RtmpsUrl("").substr(0, m_oServer.RtmpsUrl("").size() - 1);
    Send("stream key " + std::string(kGoodKey) + "\nstream start " + app + "\n");
    ASSERT_GE(WaitForCount(m_strOut, "certificate is trusted", 1, 15000), 0) << Out();
    EXPECT_EQ(m_oServer.Publishes(), 0);
    Send("stream cafile " + m_oServer.Certificate() + "\nstream start " + app + "\n");
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 0 rtmps://", 1, 15000), 0) << Out();
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 4 6 ", 1, 15000), 0) << Out();
    Send("stream stop\n");
    ASSERT_GE(WaitForCount(m_strOut, "event modStream_ob 1 ", 1, 15000), 0) << Out();
    Quit();
    ExpectNoKey();
    m_oServer.Stop();
    const std::vector<std::string> files = m_oServer.Recordings();
    ASSERT_EQ(files.size(), 1u) << m_oServer.ErrorLog();
    EXPECT_EQ(qmtest::DecodeErrors(files[0]), "");
    // A still picture, no cuts: key frames by picture count alone.
    const std::vector<Packet> packets = VideoPackets(files[0], m_oHome.Root());
    ASSERT_GT(packets.size(), 30u);
    EXPECT_TRUE(packets.front().key);
    double lastKey = packets.front().t;
    int keys = 0;
    for (const Packet& p : packets) {
        if (p.key) {
            EXPECT_LE(p.t - lastKey, 2.0 + 1e-3) << "at " << p.t;
            lastKey = p.t;
            ++keys;
        }
    }
    EXPECT_LE(packets.back().t - lastKey, 2.0 + 1e-3);
    EXPECT_GE(keys, 2);
}

// The key stays out of every panel message: the command lines the panel is
// told of, the results of its own commands and the notifications.
TEST_F(QmHostStreamTest, ThePanelNeverSeesTheKey) {
    ChildProcess host;
    const std::string out = m_oHome.Root() + "panel.out";
    int port = 0;
    std::string token;
    std::string error;
    ASSERT_TRUE(qmtest::StartPanelHost(host, {Qmhost(), "--stdin", "--listen", "127.0.0.1:0"}, out,
                                       port, token, error))
        << error;
    qmtest::ApiClient client;
    guint status = 0;
    const std::string address = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(
        client.Connect("ws://" + address + "/api?token=" + token, "http://" + address, status))
        << status;
    std::string seen;
    auto take = [&](int ms) {
        client.WaitFor(
            [&](const qmtest::json& m) {
                seen += m.dump() + "\n";
                return false;
            },
            ms);
    };
    // From the command line, then from the panel itself.
    ASSERT_TRUE(host.WriteStdin("stream start " + m_oServer.RtmpUrl(kGoodKey) + "\n"));
    take(3000);
    seen += client.Run({"stream", "key", kGoodKey}).dump() + "\n";
    seen += client.Run({"stream", "status"}).dump() + "\n";
    seen += client.Run({"stream", "start", m_oServer.RtmpUrl(kGoodKey)}).dump() + "\n";
    take(2000);
    seen += client.Run({"stream", "stop"}).dump() + "\n";
    take(500);
    ASSERT_TRUE(host.WriteStdin("quit\n"));
    int exitStatus = -1;
    ASSERT_TRUE(host.Wait(kProcessDeadlineMs, exitStatus));
    EXPECT_NE(seen.find("modStream_ob"), std::string::npos) << seen;
    EXPECT_NE(seen.find("/live/****"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(kGoodKey), std::string::npos) << seen;
    EXPECT_EQ(qmtest::ReadFile(out).find(kGoodKey), std::string::npos);
}

}  // namespace
