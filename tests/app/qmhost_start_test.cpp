// qmhost against hostile files where it reads at start (huge, bad, special,
// unreadable lists, settings and logs), against a home it cannot write, and
// against a second qmhost on the same home or channel; scripts that are
// folders or FIFOs. Unreadable files and homes are tried as an unprivileged
// user (root reads everything).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/child_process.h"
#include "tests/app/qmhost_fixture.h"
#include "tests/common/test_home.h"

namespace {

namespace fs = std::filesystem;
using qmtest::ChildProcess;
using qmtest::kProcessDeadlineMs;
using qmtest::RunProgram;
using qmtest::RunResult;

constexpr uid_t kNobody = 65534;

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

class QmHostStartTest : public qmtest::QmHostFixture {
  protected:
    QmHostStartTest() : QmHostFixture(true) {}

    std::string Home() const { return m_oHome.Root() + "home/"; }
    std::string Settings() const { return Home() + "config/settings.ini"; }
    std::string VideoList() const { return Home() + "data/Record/Dat/VideoList.dat"; }
    std::string MediaList() const { return Home() + "data/MediaFileList.dat"; }
    std::string Log() const { return Home() + "state/log/DeDOvuzud.txt"; }

    static void MakeParent(const std::string& path) {
        fs::create_directories(fs::path(path).parent_path());
    }

    // The arguments run as an unprivileged user, who can reach the test's
    // folder but owns only what the test gives it.
    std::vector<std::string> AsNobody(std::vector<std::string> argv) {
        chmod(m_oHome.Root().c_str(), 0755);
        argv.insert(argv.begin(),
                    {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        return argv;
    }

    static void GiveToNobody(const std::string& dir) {
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            lchown(entry.path().c_str(), kNobody, kNobody);
        }
        lchown(dir.c_str(), kNobody, kNobody);
    }
};

// A sparse record list of 1 GB used to grow the start to 8 GB and end it
// with bad_alloc, start after start. Now it is moved aside and qmhost runs.
TEST_F(QmHostStartTest, AHugeRecordListIsSetAsideAndQmhostStarts) {
    MakeParent(VideoList());
    { std::ofstream(VideoList(), std::ios::binary); }
    constexpr off_t kHuge = off_t(1) << 30;
    ASSERT_EQ(truncate(VideoList().c_str(), kHuge), 0);
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = RunCommands({"record list video", "echo up"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("start_seconds_with_1gb_list", std::to_string(seconds));
    std::printf("start and quit with a 1 GB record list: %.3f s\n", seconds);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("up\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("moved to " + VideoList() + ".bad"), std::string::npos) << run.err;
    struct stat aside {};
    ASSERT_EQ(stat((VideoList() + ".bad").c_str(), &aside), 0);
    EXPECT_EQ(aside.st_size, kHuge);
    EXPECT_NE(qmtest::ReadFile(Home() + "state/log/DeDOvuzud.txt").find(".bad"), std::string::npos);
}

// A FIFO, a folder or a link loop where qmhost reads a list, its settings or
// writes its log: it neither hangs nor treats it as empty and saves over it.
// Lists are moved aside; settings and logs are left as they are; each is
// named on standard error.
TEST_F(QmHostStartTest, SpecialFilesInPlaceOfListsSettingsAndLogAreRefusedNotWaitedOn) {
    const struct {
        const char* name;
        std::string path;
        std::function<int(const char*)> make;
        bool movedAside;
        const char* said;
    } rows[] = {
        {"fifo settings", Settings(), [](const char* p) { return mkfifo(p, 0600); }, false,
         "cannot read the settings"},
        {"folder settings", Settings(), [](const char* p) { return mkdir(p, 0700); }, false,
         "cannot read the settings"},
        {"link loop settings", Settings(), [](const char* p) { return symlink(p, p); }, false,
         "cannot read the settings"},
        {"fifo record list", VideoList(), [](const char* p) { return mkfifo(p, 0600); }, true,
         "cannot read the list"},
        {"folder media list", MediaList(), [](const char* p) { return mkdir(p, 0700); }, true,
         "cannot read the list"},
        {"fifo media list", MediaList(), [](const char* p) { return mkfifo(p, 0600); }, true,
         "cannot read the list"},
        {"fifo log", Log(), [](const char* p) { return mkfifo(p, 0600); }, false,
         "cannot write the log"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(Home());
        MakeParent(row.path);
        ASSERT_EQ(row.make(row.path.c_str()), 0);
        struct stat before {};
        ASSERT_EQ(lstat(row.path.c_str(), &before), 0);
        const RunResult run = RunCommands({"media mode looplist", "slide load", "echo up"});
        ASSERT_TRUE(run.exited) << "hung";
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("up\n"), std::string::npos);
        EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
        EXPECT_EQ(Count(run.err, row.said), 1u) << "told once: " << run.err;
        struct stat after {};
        if (row.movedAside) {
            ASSERT_EQ(lstat((row.path + ".bad").c_str(), &after), 0);
        } else {
            ASSERT_EQ(lstat(row.path.c_str(), &after), 0);
        }
        EXPECT_EQ(after.st_ino, before.st_ino) << "not the same thing kept";
    }
}

// Settings with faults GLib refuses whole: each bad line is skipped (its
// number in the log), the others stay, and the file as it was is kept
// beside the first save.
TEST_F(QmHostStartTest, BadSettingsLinesAreSkippedAndTheRestKept) {
    MakeParent(Settings());
    const std::string content =
        "\xEF\xBB\xBF[VSMediaFile]\n"
        "no equals sign here\n"
        "PlayMode=2\n"
        "[broken\n"
        "[VEPendant]\n"
        "HongRunR=0.0000000000000000000000000000000000000000000000000000000000001\n"
        "Keep=this one\n";
    std::ofstream(Settings(), std::ios::binary) << content;
    const RunResult run = RunCommands({"media mode", "slide mode random"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("loopone"), std::string::npos) << "PlayMode=2 kept: " << run.out;
    const std::string saved = qmtest::ReadFile(Settings());
    for (const char* kept : {"PlayMode=2", "Keep=this one", "HongRunR=0.000"}) {
        EXPECT_NE(saved.find(kept), std::string::npos) << kept << " in\n" << saved;
    }
    EXPECT_EQ(saved.find("no equals"), std::string::npos);
    EXPECT_EQ(qmtest::ReadFile(Settings() + ".bad"), content);
    const std::string log = qmtest::ReadFile(Home() + "state/log/QmModConfig.txt");
    EXPECT_NE(log.find("settings.ini:2: not a setting"), std::string::npos) << log;
    EXPECT_NE(log.find("settings.ini:4: not a setting"), std::string::npos) << log;
}

// Settings the user cannot read (mode 000): left as they are, never saved
// over, and said so once. Lists of mode 000 are moved aside whole.
TEST_F(QmHostStartTest, UnreadableSettingsAreLeftAsTheyAre) {
    MakeParent(Settings());
    MakeParent(VideoList());
    std::ofstream(Settings()) << "[VSMediaFile]\nPlayMode=3\n";
    const std::string list = "ver1.0" + std::string("\0\0\0\0", 4);
    std::ofstream(VideoList(), std::ios::binary) << list;
    std::ofstream(MediaList(), std::ios::binary) << "ver1.0";
    GiveToNobody(Home());
    ASSERT_EQ(chmod(Settings().c_str(), 0), 0);
    ASSERT_EQ(chmod(VideoList().c_str(), 0), 0);
    ASSERT_EQ(chmod(MediaList().c_str(), 0), 0);
    const RunResult run = RunProgram(AsNobody({Qmhost(), "-c", "media mode looplist", "-c",
                                               "slide mode order", "-c", "echo up"}),
                                     m_oHome.Root(), kProcessDeadlineMs);
    ASSERT_TRUE(run.exited);
    EXPECT_NE(run.out.find("up\n"), std::string::npos) << run.err;
    EXPECT_EQ(Count(run.err, "cannot read the settings " + Settings()), 1u) << run.err;
    EXPECT_EQ(qmtest::ReadFile(Settings()), "[VSMediaFile]\nPlayMode=3\n");
    struct stat info {};
    ASSERT_EQ(stat(Settings().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0u);
    EXPECT_EQ(qmtest::ReadFile(VideoList() + ".bad"), list);
    EXPECT_EQ(qmtest::ReadFile(MediaList() + ".bad"), "ver1.0");
    EXPECT_NE(run.err.find("moved to " + VideoList() + ".bad"), std::string::npos) << run.err;
}

// A home qmhost cannot write: it runs, and says once per file that what it
// saves does not reach the disk.
TEST_F(QmHostStartTest, AReadOnlyHomeIsToldOnceAndQmhostKeepsRunning) {
    // The folders exist but belong to root: nothing can be made in them.
    for (const char* dir : {"config", "data/Record/Dat", "state/log", "cache"}) {
        fs::create_directories(Home() + dir);
    }
    for (const auto& entry : fs::recursive_directory_iterator(Home())) {
        chmod(entry.path().c_str(), 0755);
    }
    chmod(Home().c_str(), 0755);
    const RunResult run =
        RunProgram(AsNobody({Qmhost(), "-c", "media mode looplist", "-c", "slide mode random", "-c",
                             "media mode order", "-c", "echo up"}),
                   m_oHome.Root(), kProcessDeadlineMs);
    ASSERT_TRUE(run.exited);
    EXPECT_NE(run.out.find("up\n"), std::string::npos) << run.err;
    EXPECT_EQ(Count(run.err, "cannot write " + Settings()), 1u) << run.err;
    EXPECT_EQ(Count(run.err, "cannot write the log"), 1u) << run.err;
    EXPECT_GE(Count(run.err, "cannot write " + Home() + "data/"), 1u) << run.err;
}

// A full disk: the same, told once per file, and qmhost runs on. The home
// is a small tmpfs filled to the brim (mounting needs root; skipped
// elsewhere).
TEST_F(QmHostStartTest, AFullHomeIsToldOnceAndQmhostKeepsRunning) {
    fs::create_directories(Home());
    if (std::system(("mount -t tmpfs -o size=1m tmpfs " + Home() + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    for (const char* dir : {"config", "data/Record/Dat", "state/log", "cache"}) {
        fs::create_directories(Home() + dir);
    }
    {
        std::ofstream filler(Home() + "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), block.size())) {
        }
    }
    const RunResult run =
        RunCommands({"media mode looplist", "slide mode random", "media mode order", "echo up"});
    std::system(("umount " + Home()).c_str());
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("up\n"), std::string::npos) << run.err;
    EXPECT_EQ(Count(run.err, "cannot write " + Settings()), 1u) << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_LE(Count(run.err, "cannot write the log"), 1u) << run.err;
}

// A second qmhost on a home in use does not start a second kernel: it hands
// its commands to the one running there. On a channel in use by another
// home's qmhost it names that one and fails. A lock left by a killed qmhost
// stops nothing.
TEST_F(QmHostStartTest, OneQmhostPerHomeAndChannel) {
    ChildProcess first;
    const std::string out = m_oHome.Root() + "first.out";
    ASSERT_TRUE(first.Start({Qmhost()}, out));
    ASSERT_TRUE(first.WriteStdin("echo started\n"));
    ASSERT_TRUE(qmtest::WaitForFileText(out, "started", kProcessDeadlineMs));
    const std::string pid = std::to_string(first.Pid());

    const RunResult home = RunCommands({"text set \"second\"", "text show"});
    EXPECT_EQ(home.status, 0) << home.err;
    EXPECT_NE(home.out.find("second"), std::string::npos) << home.out;
    size_t inits = 0;
    const std::string log = m_oHome.ReadLog("DeDOvuzud.txt");
    for (size_t at = log.find("QmDllInit"); at != std::string::npos;
         at = log.find("QmDllInit", at + 1)) {
        ++inits;
    }
    EXPECT_EQ(inits, 1u) << "ran a second kernel";

    // Another home, the same channel.
    const std::string otherHome = m_oHome.Root() + "other";
    const std::string ownHome = Home();
    setenv("QMHOST_HOME", otherHome.c_str(), 1);
    const RunResult channel = RunCommands({"echo second"});
    setenv("QMHOST_HOME", ownHome.c_str(), 1);
    EXPECT_EQ(channel.status, 1);
    EXPECT_NE(channel.err.find("the channel"), std::string::npos) << channel.err;
    EXPECT_NE(channel.err.find("process " + pid), std::string::npos) << channel.err;

    first.Signal(SIGKILL);
    int status = 0;
    ASSERT_TRUE(first.Wait(kProcessDeadlineMs, status));
    const RunResult after = RunCommands({"echo third"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_NE(after.out.find("third\n"), std::string::npos) << after.err;
}

// A folder is no script; a FIFO is read to its end, whatever its writer
// sends after the first read.
TEST_F(QmHostStartTest, ScriptsThatAreFoldersFailAndFifosAreReadToTheirEnd) {
    const RunResult folder = RunProgram({Qmhost(), "--script", m_oHome.Root()}, m_oHome.Root());
    EXPECT_EQ(folder.status, 1);
    EXPECT_NE(folder.err.find("a folder, not a script"), std::string::npos) << folder.err;

    const std::string fifo = m_oHome.Root() + "commands";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ChildProcess host;
    const std::string out = m_oHome.Root() + "fifo.out";
    ASSERT_TRUE(host.Start({Qmhost(), "--script", fifo}, out));
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    const std::string first = "echo one\n";
    ASSERT_EQ(write(writer, first.data(), first.size()), ssize_t(first.size()));
    ASSERT_TRUE(qmtest::WaitForFileText(out, "one\n", kProcessDeadlineMs));
    const std::string second = "echo two\nquit\n";
    EXPECT_EQ(write(writer, second.data(), second.size()), ssize_t(second.size()));
    close(writer);
    int status = -1;
    ASSERT_TRUE(host.Wait(kProcessDeadlineMs, status));
    EXPECT_EQ(status, 0);
    EXPECT_NE(qmtest::ReadFile(out).find("one\ntwo\n"), std::string::npos) << qmtest::ReadFile(out);
}

// FFmpeg's own messages reached the terminal (stream dumps, statistics,
// warnings): its warnings and errors now go to the host log, and only its
// errors to standard error.
TEST_F(QmHostStartTest, FfmpegsMessagesGoToTheLogAndOnlyErrorsToTheTerminal) {
    const std::string whole = qmtest::ReadFile(qmtest::FixturesDir() + "media/video.mp4");
    ASSERT_GT(whole.size(), 4096u);
    const std::string cut = m_oHome.Root() + "cut.mp4";
    std::ofstream(cut, std::ios::binary) << whole.substr(0, whole.size() / 2);
    const RunResult run = RunCommands({"media add " + cut, "echo done"});
    ASSERT_TRUE(run.exited);
    const std::string log = qmtest::ReadFile(Home() + "state/log/FFmpeg.txt");
    EXPECT_NE(log.find("[3] FFmpeg: "), std::string::npos) << log;
    EXPECT_NE(log.find("moov atom not found"), std::string::npos) << log;
    EXPECT_NE(run.err.find("ffmpeg: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("moov atom not found"), std::string::npos) << run.err;
    // The warning before it (a format guessed with a low score) is the log's.
    if (log.find("[2] FFmpeg: ") != std::string::npos) {
        EXPECT_EQ(run.err.find("misdetection"), std::string::npos) << run.err;
    }
}

// A path list in the form the lists keep: "ver1.0", then each path's
// length and bytes.
std::string PathList(const std::vector<std::string>& paths) {
    std::string bytes = "ver1.0";
    for (const std::string& path : paths) {
        const uint32_t n = static_cast<uint32_t>(path.size());
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
        }
        bytes += path;
    }
    return bytes;
}

// A name with a newline printed as it stood made two lines of one entry;
// it is printed quoted and escaped, and a plain one with blanks as it is.
TEST_F(QmHostStartTest, NamesHoldingANewlinePrintAsOneLine) {
    const std::string odd = m_oHome.Root() + "two\nlines.jpg";
    const std::string plain = m_oHome.Root() + "with blank.jpg";
    const std::string clip = m_oHome.Root() + "clip\n2.mp4";
    fs::copy_file(qmtest::SourceDir() + "assets/default.jpg", odd);
    fs::copy_file(qmtest::SourceDir() + "assets/default.jpg", plain);
    fs::copy_file(qmtest::FixturesDir() + "media/video.mp4", clip);
    MakeParent(MediaList());
    std::ofstream(Home() + "data/SlideFileList.dat", std::ios::binary) << PathList({odd, plain});
    std::ofstream(MediaList(), std::ios::binary) << PathList({clip});
    const RunResult run =
        RunCommands({"slide load", "wait modSlideList_ob 0 10000", "wait modSlideList_ob 0 10000",
                     "echo listed", "slide list", "media path 0"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string listed = run.out.substr(run.out.find("listed\n"));
    const std::string quoted = "\"" + m_oHome.Root() + "two\\nlines.jpg\"";
    EXPECT_NE(listed.find(" " + quoted + "\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(" " + plain + "\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find("\"" + m_oHome.Root() + "clip\\n2.mp4\"\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find("two\n"), std::string::npos) << "a raw newline in: " << listed;
}

}  // namespace
