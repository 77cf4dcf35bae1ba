// qmhost's record and snapshot commands as a user runs them: a qmhost process
// on the real module in a private home, restarted to see what its lists keep.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/qmhost/command_line.h"
#include "gfx/bitmap.h"
#include "gfx/picture.h"
#include "platform/shared_memory.h"
#include "tests/app/child_process.h"
#include "tests/app/qmhost_fixture.h"
#include "tests/common/test_home.h"
#include "tests/record/record_probe.h"
#include "vcam/v_cam_frame_packet.h"

namespace {

namespace fs = std::filesystem;
using qmtest::ChildProcess;
using qmtest::kProcessDeadlineMs;
using qmtest::Lines;
using qmtest::RunProgram;
using qmtest::RunResult;
using qmtest::StartsWith;

// The words of every output line that starts with `prefix`.
std::vector<qmapp::Args> LinesStartingWith(const std::string& out, const std::string& prefix) {
    std::vector<qmapp::Args> found;
    for (const std::string& line : Lines(out)) {
        qmapp::Args words;
        std::string error;
        if (StartsWith(line, prefix) && qmapp::SplitCommandLine(line, words, error)) {
            found.push_back(words);
        }
    }
    return found;
}

// How often `text` stands in the file.
int CountInFile(const std::string& path, const std::string& text) {
    const std::string content = qmtest::ReadFile(path);
    int count = 0;
    for (size_t at = content.find(text); at != std::string::npos;
         at = content.find(text, at + text.size())) {
        ++count;
    }
    return count;
}

// Waits until `text` stands `times` times in the file.
bool WaitForCount(const std::string& path, const std::string& text, int times, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (CountInFile(path, text) < times) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        usleep(20 * 1000);
    }
    return true;
}

// A listed record: "video ID NAME Ns PATH thumbnail THUMB".
struct ListedVideo {
    std::string name;
    std::string seconds;
    std::string path;
    std::string thumb;
};

std::vector<ListedVideo> ListedVideos(const std::string& out) {
    std::vector<ListedVideo> videos;
    for (const qmapp::Args& words : LinesStartingWith(out, "video ")) {
        if (words.size() == 7 && words[5] == "thumbnail") {
            videos.push_back({words[2], words[3], words[4], words[6]});
        }
    }
    return videos;
}

// Mean absolute difference per channel of two pictures of one size.
double MeanDifference(const gfx::Bitmap& a, const gfx::Bitmap& b) {
    double sum = 0;
    for (int y = 0; y < a.Height(); ++y) {
        for (int x = 0; x < a.Width(); ++x) {
            const gfx::Argb p = a.Pixel(x, y);
            const gfx::Argb q = b.Pixel(x, y);
            for (int shift : {0, 8, 16}) {
                sum += std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF));
            }
        }
    }
    return sum / (3.0 * a.Width() * a.Height());
}

class QmHostRecordTest : public qmtest::QmHostFixture {
  protected:
    QmHostRecordTest() : QmHostFixture(true) {}

    // qmhost reading commands from its standard input, its output in `out`.
    void StartHost(ChildProcess& host, const std::string& out) {
        ASSERT_TRUE(host.Start({Qmhost(), "--stdin"}, out));
    }
    // The seconds a running record has reached, as the host prints them on
    // each progress report; seen twice, so the file holds a little more.
    bool WaitForRecordTime(const std::string& out, int seconds) {
        return WaitForCount(out, "record time " + std::to_string(seconds) + "\n", 2,
                            kProcessDeadlineMs + seconds * 1000);
    }
    void Quit(ChildProcess& host, const std::string& out) {
        ASSERT_TRUE(host.WriteStdin("quit\n"));
        int status = -1;
        ASSERT_TRUE(host.Wait(kProcessDeadlineMs, status)) << qmtest::ReadFile(out);
        EXPECT_EQ(status, 0) << qmtest::ReadFile(out);
    }
};

// A ten-second video record: listed with its ten seconds, a file ffprobe
// reads as one H.264 and one AAC stream, found again after a restart.
TEST_F(QmHostRecordTest, ATenSecondVideoRecordIsListedWithItsDurationAfterARestart) {
    // A little over ten seconds between the start and the stop, as a user
    // would wait: the file holds the time from the encoder's start to the
    // stop, which on a loaded machine falls a little short of the wait, and
    // the list holds the nearest whole second.
    const RunResult run = RunCommands(
        {"record start video", "sleep 10200", "record stop", "record list video", "echo listed"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string& first = run.out;
    EXPECT_NE(first.find("event modRecordList_ob 0 0 0 \"\" true\nevent modRecordList_ob 1 0 0\n"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find("event modRecordList_ob 1 1 0\n"), std::string::npos) << first;
    // The host answers each progress report with the seconds recorded.
    const auto times = LinesStartingWith(first, "record time ");
    EXPECT_GE(times.size(), 15u) << first;
    EXPECT_GE(std::stoi(times.back().at(2)), 8) << first;
    const std::vector<ListedVideo> listed = ListedVideos(first);
    ASSERT_EQ(listed.size(), 1u) << first;
    EXPECT_EQ(listed[0].seconds, "10s");
    const std::string dir = m_oHome.Root() + "home/Videos/RuROrezuz/Video/";
    EXPECT_EQ(listed[0].path, dir + listed[0].name + ".flv");

    const qmtest::ProbeResult probe = qmtest::ProbeFile(listed[0].path, true);
    ASSERT_EQ(probe.streams.size(), 2u) << probe.error;
    for (const auto& stream : probe.streams) {
        if (stream.at("codec_type") == "video") {
            EXPECT_EQ(stream.at("codec_name"), "h264");
            EXPECT_EQ(stream.at("width"), "640");
            EXPECT_EQ(stream.at("height"), "480");
            // 20 frames a second; a loaded machine may skip a few.
            EXPECT_GE(std::stoi(stream.at("nb_read_frames")), 180);
        } else {
            EXPECT_EQ(stream.at("codec_name"), "aac");
            EXPECT_EQ(stream.at("sample_rate"), "44100");
            EXPECT_EQ(stream.at("channels"), "1");
        }
    }
    EXPECT_GE(probe.formatDuration, 9.6);
    EXPECT_LT(probe.formatDuration, 10.5);
    EXPECT_EQ(listed[0].seconds, std::to_string(std::lround(probe.formatDuration)) + "s");
    EXPECT_EQ(qmtest::DecodeErrors(listed[0].path), "");

    const RunResult again = RunCommands({"record list video"});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::vector<ListedVideo> relisted = ListedVideos(again.out);
    ASSERT_EQ(relisted.size(), 1u) << again.out;
    EXPECT_EQ(relisted[0].path, listed[0].path);
    EXPECT_EQ(relisted[0].seconds, "10s");
    EXPECT_EQ(relisted[0].thumb, listed[0].thumb);
}

// A host killed in the middle of a video record: the record was listed when
// it started, and its file plays up to the last second written.
TEST_F(QmHostRecordTest, ARecordOfAKilledHostIsListedAndPlaysToItsLastSecond) {
    ChildProcess host;
    const std::string out = m_oHome.Root() + "host.out";
    StartHost(host, out);
    ASSERT_TRUE(host.WriteStdin("record start video\n"));
    ASSERT_TRUE(WaitForRecordTime(out, 4)) << qmtest::ReadFile(out);
    host.Signal(SIGKILL);
    int status = -1;
    ASSERT_TRUE(host.Wait(kProcessDeadlineMs, status));
    EXPECT_EQ(status, 128 + SIGKILL);

    const RunResult again = RunCommands({"record list video"});
    ASSERT_EQ(again.status, 0) << again.err;
    const std::vector<ListedVideo> listed = ListedVideos(again.out);
    ASSERT_EQ(listed.size(), 1u) << again.out;
    EXPECT_EQ(qmtest::DecodeErrors(listed[0].path), "");
    const auto spans = qmtest::ProbeSpans(listed[0].path);
    ASSERT_EQ(spans.count("video"), 1u);
    EXPECT_GT(spans.at("video").end, 2.0);
    EXPECT_GT(spans.at("audio").end, 2.0);
    EXPECT_TRUE(fs::exists(listed[0].thumb));
}

// A record with the colour filter and the face thin on (both still, so
// every frame of the channel is the same picture): its thumbnail is that
// picture, and so are the pictures in the file.
TEST_F(QmHostRecordTest, AVideoRecordHoldsThePicturesOfTheChannel) {
    ChildProcess host;
    const std::string out = m_oHome.Root() + "host.out";
    StartHost(host, out);
    // The frame in the chain when the effects changed is still published
    // without them, up to a slot later, and the channel's read signal may
    // already be set for it: three slots on, every frame has them.
    ASSERT_TRUE(
        host.WriteStdin("filter select 1\nwait modVideoEffectPendant_ob 0 5000\nfacethin ratio 30\n"
                        "facethin enable on\nwait modVideoEffectFaceThin_ob 0 5000\nsleep 150\n"
                        "echo effects\n"));
    ASSERT_TRUE(qmtest::WaitForFileText(out, "effects\n", kProcessDeadlineMs));
    const std::string grabbed = m_oHome.Root() + "channel.png";
    const RunResult grab = RunProgram(
        {qmtest::BinDir() + "qmvcam", "grab", grabbed, "--timeout-ms", "10000"}, m_oHome.Root());
    ASSERT_EQ(grab.status, 0) << grab.err;
    ASSERT_TRUE(host.WriteStdin(
        "record start video\nsleep 5000\nrecord stop\nrecord list video\necho listed\n"));
    ASSERT_TRUE(qmtest::WaitForFileText(out, "listed\n", kProcessDeadlineMs));
    Quit(host, out);
    const std::vector<ListedVideo> listed = ListedVideos(qmtest::ReadFile(out));
    ASSERT_EQ(listed.size(), 1u) << qmtest::ReadFile(out);
    EXPECT_EQ(listed[0].seconds, "5s");

    gfx::Bitmap channel;
    ASSERT_TRUE(gfx::LoadPicture(grabbed, channel));
    gfx::Bitmap thumb;
    ASSERT_TRUE(gfx::LoadPicture(listed[0].thumb, thumb));
    ASSERT_EQ(thumb.Width(), 80);
    ASSERT_EQ(thumb.Height(), 80);
    EXPECT_LT(MeanDifference(thumb, gfx::MakeThumbnail(channel, 80, 80)), 1.0);
    // The first picture stands at the record's start, with the first sound,
    // and lasts one frame period: the next comes 50 ms after it.
    const auto spans = qmtest::ProbeSpans(listed[0].path);
    ASSERT_EQ(spans.count("video"), 1u);
    ASSERT_EQ(spans.count("audio"), 1u);
    EXPECT_NEAR(spans.at("video").start, spans.at("audio").start, 0.0015);
    EXPECT_NEAR(spans.at("video").second - spans.at("video").start, 0.05, 0.0015);

    for (const char* at : {"1", "4"}) {
        SCOPED_TRACE(at);
        const std::string decoded = m_oHome.Root() + "at" + at + ".png";
        const RunResult run = RunProgram({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-ss", at,
                                          "-i", listed[0].path, "-frames:v", "1", decoded},
                                         m_oHome.Root());
        ASSERT_EQ(run.status, 0) << run.err;
        gfx::Bitmap picture;
        ASSERT_TRUE(gfx::LoadPicture(decoded, picture));
        ASSERT_EQ(picture.Width(), 640);
        ASSERT_EQ(picture.Height(), 480);
        EXPECT_LT(MeanDifference(picture, channel), 4.0);
    }
}

// "quit" while a record runs: the record is finished and listed, its file
// whole.
TEST_F(QmHostRecordTest, QuitDuringARecordFinishesAndListsIt) {
    ChildProcess host;
    const std::string out = m_oHome.Root() + "host.out";
    StartHost(host, out);
    ASSERT_TRUE(host.WriteStdin("record start video\n"));
    ASSERT_TRUE(WaitForRecordTime(out, 2)) << qmtest::ReadFile(out);
    Quit(host, out);
    EXPECT_NE(qmtest::ReadFile(out).find("event modRecordList_ob 1 1 0\n"), std::string::npos);

    const RunResult again = RunCommands({"record list video"});
    const std::vector<ListedVideo> listed = ListedVideos(again.out);
    ASSERT_EQ(listed.size(), 1u) << again.out;
    EXPECT_NE(listed[0].seconds, "0s");
    EXPECT_EQ(qmtest::DecodeErrors(listed[0].path), "");
}

// A record on a disk that fills up: it ends by itself, the stop says why,
// and the list holds the length the file really has; once the disk is full
// a record does not start and nothing is listed for it.
TEST_F(QmHostRecordTest, ARecordOnADiskThatFillsUpStopsWithTheReasonAndItsTrueLength) {
    const std::string dir = m_oHome.Root() + "small-disk";
    qmtest::SmallDisk disk(dir, 4 << 20);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    disk.Fill(100 * 1024);  // a few seconds of video record
    ChildProcess host;
    const std::string out = m_oHome.Root() + "host.out";
    StartHost(host, out);
    ASSERT_TRUE(host.WriteStdin("record dir video " + dir + "\nrecord start video\n"));
    ASSERT_TRUE(qmtest::WaitForFileText(out, "event modRecordList_ob 1 1 0 \"disk full\"\n",
                                        kProcessDeadlineMs))
        << qmtest::ReadFile(out);
    // What the record's end gave back (its last tag cut off) is taken too.
    disk.Fill(0);
    ASSERT_TRUE(
        host.WriteStdin("record recording video\nrecord start video\necho started\n"
                        "record list video\necho listed\n"));
    ASSERT_TRUE(qmtest::WaitForFileText(out, "listed\n", kProcessDeadlineMs));
    Quit(host, out);
    const std::string text = qmtest::ReadFile(out);
    EXPECT_NE(text.find("\n-1\n"), std::string::npos) << text;  // nothing is being recorded
    const std::vector<ListedVideo> listed = ListedVideos(text);
    ASSERT_EQ(listed.size(), 1u) << text;  // the full disk's second start left nothing
    EXPECT_EQ(listed[0].path.substr(0, dir.size()), dir);
    EXPECT_EQ(qmtest::DecodeErrors(listed[0].path), "");
    const qmtest::ProbeResult probe = qmtest::ProbeFile(listed[0].path, false);
    const auto spans = qmtest::ProbeSpans(listed[0].path);
    ASSERT_EQ(spans.count("audio"), 1u);
    const double held = spans.at("audio").end;
    std::printf("full disk: the file holds %.3f s of sound, states %.3f s, the list says %s\n",
                held, probe.formatDuration, listed[0].seconds.c_str());
    EXPECT_GT(held, 1.0);
    EXPECT_NEAR(probe.formatDuration, held, 0.06);
    EXPECT_EQ(listed[0].seconds, std::to_string(std::lround(held)) + "s");
    size_t records = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        records += entry.path().extension() == ".flv" ? 1 : 0;
    }
    EXPECT_EQ(records, 1u);
}

// The record being made, moved to another file system: it cannot be renamed
// there, so it is finished and copied as a finished record is; it stays
// listed at its new place and plays.
TEST_F(QmHostRecordTest, TheRunningRecordMovedToAnotherFileSystemIsFinishedAndCopied) {
    const std::string dir = m_oHome.Root() + "other-disk";
    qmtest::SmallDisk disk(dir, 8 << 20);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const std::string target = dir + "/moved.flv";
    const RunResult run =
        RunCommands({"record start video", "sleep 1500", "record move video 0 " + target,
                     "record recording video", "record list video"});
    ASSERT_EQ(run.status, 0) << run.err;
    // The answers, without the notifications that may come between them.
    std::string answers;
    for (const std::string& line : Lines(run.out)) {
        if (!StartsWith(line, "event ") && !StartsWith(line, "record time ")) {
            answers += line + "\n";
        }
    }
    EXPECT_NE(answers.find(target + "\n-1\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("event modRecordList_ob 1 1 0\n"), std::string::npos) << run.out;
    const std::vector<ListedVideo> listed = ListedVideos(run.out);
    ASSERT_EQ(listed.size(), 1u) << run.out;
    EXPECT_EQ(listed[0].path, target);
    EXPECT_EQ(qmtest::DecodeErrors(target), "");
    EXPECT_GT(qmtest::ProbeFile(target, false).formatDuration, 1.0);
    EXPECT_TRUE(fs::is_empty(m_oHome.Root() + "home/Videos/RuROrezuz/Video/"));
}

// A snapshot that cannot be written answers with an error and why.
TEST_F(QmHostRecordTest, ASnapshotOnAFullDiskIsAnError) {
    const std::string dir = m_oHome.Root() + "full-disk";
    qmtest::SmallDisk disk(dir, 1 << 20);
    if (!disk.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    disk.Fill(0);
    const RunResult run = RunCommands(
        {"record dir image " + dir, "snapshot take", "snapshot end", "record list image"});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("error: the snapshot was not written: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("event modRecordList_ob 3 2 "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\n0 image records\n"), std::string::npos) << run.out;
}

TEST_F(QmHostRecordTest, TheSoundInputAndItsVolumeAreChosenAndKept) {
    const RunResult first =
        RunCommands({"audio devices", "audio device 0", "audio volume 40", "audio volume 101"});
    ASSERT_EQ(first.status, 1) << first.err;  // the volume of 101 was refused
    EXPECT_NE(first.out.find("(current)\n"), std::string::npos) << first.out;
    EXPECT_NE(first.out.find("\n40\n"), std::string::npos) << first.out;
    EXPECT_NE(first.err.find("error: 101 is out of range 0 … 100"), std::string::npos) << first.err;
    const RunResult again = RunCommands({"audio volume", "audio device 999"});
    EXPECT_EQ(Lines(again.out).front(), "40");
    EXPECT_NE(again.err.find("out of range"), std::string::npos) << again.err;
}

TEST_F(QmHostRecordTest, ASnapshotIsListedAfterARestartAndCanBeRemovedWithItsFile) {
    const RunResult first = RunCommands(
        {"snapshot take", "wait modRecordList_ob 0 10000", "snapshot end", "record list image"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.err, "");
    const auto taken = LinesStartingWith(first.out, "event modRecordList_ob 0 2 0 ");
    ASSERT_FALSE(taken.empty()) << first.out;
    ASSERT_EQ(taken[0].size(), 7u) << first.out;
    EXPECT_EQ(taken[0][6], "true");
    const std::string thumb = taken[0][5];
    // "image 0 PATH thumbnail THUMB"
    const auto listed = LinesStartingWith(first.out, "image 0 ");
    ASSERT_EQ(listed.size(), 1u) << first.out;
    ASSERT_EQ(listed[0].size(), 5u);
    const std::string path = listed[0][2];
    EXPECT_EQ(listed[0][4], thumb);
    EXPECT_NE(first.out.find("\n1 image record\n"), std::string::npos) << first.out;

    const std::string dir = m_oHome.Root() + "home/Videos/RuROrezuz/Image/";
    EXPECT_EQ(path.substr(0, dir.size()), dir);
    gfx::Bitmap picture;
    ASSERT_TRUE(gfx::LoadPicture(path, picture));
    EXPECT_EQ(picture.Width(), 640);
    EXPECT_EQ(picture.Height(), 480);
    EXPECT_EQ(qmtest::ReadFile(path).substr(0, 3), "\xFF\xD8\xFF");
    ASSERT_TRUE(gfx::LoadPicture(thumb, picture));
    EXPECT_EQ(picture.Width(), 80);

    const RunResult second =
        RunCommands({"record list image", "record rename image 0 other",
                     "record remove image 0 --delete", "echo removed", "record list image"});
    ASSERT_EQ(second.status, 1) << second.err;  // the rename was refused
    const auto relisted = LinesStartingWith(second.out, "image 0 ");
    ASSERT_EQ(relisted.size(), 1u) << second.out;
    EXPECT_EQ(relisted[0][2], path);
    EXPECT_NE(second.err.find("error: snapshots have no name"), std::string::npos) << second.err;
    EXPECT_NE(second.out.find("removed\n0 image records\n"), std::string::npos) << second.out;
    EXPECT_FALSE(fs::exists(path));
}

struct CommandErrorRow {
    const char* name;
    std::string command;
    std::string error;  // a part of the message
};

TEST_F(QmHostRecordTest, WrongRecordCommandsSayWhatIsWrong) {
    const std::vector<CommandErrorRow> rows = {
        {"UnknownKind", "record list films", "kind must be video, audio or image"},
        {"SnapshotKindIsNotRecorded", "record start image", "\"snapshot take\" takes a picture"},
        {"NoSuchRecord", "record move video 3 /tmp/x.flv", "no video record with id 3"},
        {"RenameOfNothing", "record rename audio 0 x", "no audio record with id 0"},
        {"RemoveWithoutIds", "record remove video", "at least one id"},
        {"RelativeFolder", "record dir video films", "must be an absolute path"},
        {"FolderThatCannotExist", "record dir audio /proc/nonexist/x",
         "/proc/nonexist/x cannot hold records: it cannot be made"},
        {"FolderThatIsAFile", "record dir video /proc/version",
         "/proc/version cannot hold records: it is not a folder"},
    };
    for (const CommandErrorRow& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult run = RunCommands({row.command});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
    }
    // A folder refused is not kept: records still go to the default one.
    const RunResult kept = RunCommands({"record dir audio"});
    EXPECT_EQ(kept.out, m_oHome.Root() + "home/Videos/RuROrezuz/Audio/\n");
    const std::string folder = m_oHome.Root() + "my records";
    const RunResult set = RunCommands({"record dir audio \"" + folder + "\"", "record dir audio"});
    ASSERT_EQ(set.status, 0) << set.err;
    // Shown as the folder the records go into.
    EXPECT_EQ(set.out, folder + "/\n" + folder + "/\n");
}

}  // namespace
