// qmhost's record and snapshot commands as a user runs them: a qmhost process
// on the real module in a private home, restarted to see what its lists keep.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/qmhost/command_line.h"
#include "gfx/bitmap.h"
#include "gfx/picture.h"
#include "platform/shared_memory.h"
#include "tests/app/child_process.h"
#include "tests/common/test_home.h"
#include "vcam/v_cam_frame_packet.h"

namespace {

namespace fs = std::filesystem;
using qmtest::RunProgram;
using qmtest::RunResult;

// Starting and stopping the kernel takes well under a second; the margin is
// for a loaded machine and the sanitizer build.
constexpr int kProcessDeadlineMs = 30000;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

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

class QmHostRecordTest : public testing::Test {
  protected:
    QmHostRecordTest() : m_oHome(true) {}
    ~QmHostRecordTest() override {
        std::string prefix;
        if (VCamNamePrefixFromEnv(prefix)) {
            platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
            platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
            platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
        }
    }

    static std::string Qmhost() { return qmtest::BinDir() + "qmhost"; }

    RunResult RunCommands(const std::vector<std::string>& commands) {
        std::vector<std::string> argv{Qmhost()};
        for (const std::string& command : commands) {
            argv.push_back("-c");
            argv.push_back(command);
        }
        return RunProgram(argv, m_oHome.Root(), kProcessDeadlineMs);
    }

    qmtest::TestHome m_oHome;
};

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
    ASSERT_EQ(second.status, 0) << second.err;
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
    };
    for (const CommandErrorRow& row : rows) {
        SCOPED_TRACE(row.name);
        const RunResult run = RunCommands({row.command});
        EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
    }
    const std::string folder = m_oHome.Root() + "my records";
    const RunResult set = RunCommands({"record dir audio \"" + folder + "\"", "record dir audio"});
    ASSERT_EQ(set.status, 0) << set.err;
    // Shown as the folder the records go into.
    EXPECT_EQ(set.out, folder + "/\n" + folder + "/\n");
}

}  // namespace
