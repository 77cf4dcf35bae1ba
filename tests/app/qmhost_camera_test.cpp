// qmhost's camera commands as a user runs them: the real module on the
// synthetic camera backend (QMHOST_FAKE_CAMERAS, inherited by the child), in
// a private home; the camera's picture read back with qmvcam.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/picture.h"
#include "platform/shared_memory.h"
#include "tests/app/child_process.h"
#include "tests/app/qmhost_fixture.h"
#include "tests/common/test_home.h"
#include "tests/source/fake_cameras.h"
#include "vcam/v_cam_frame_packet.h"

namespace {

using qmtest::ChildProcess;
using qmtest::kProcessDeadlineMs;
using qmtest::Lines;
using qmtest::RunProgram;
using qmtest::RunResult;
using qmtest::StartsWith;

class QmHostCameraTest : public qmtest::QmHostFixture {
  protected:
    QmHostCameraTest() : QmHostFixture(false) {}
};

// The lines of `out` between "==<from>" and the next "==" mark.
std::vector<std::string> Section(const std::string& out, const std::string& from) {
    std::vector<std::string> lines;
    bool inside = false;
    for (const std::string& line : Lines(out)) {
        if (StartsWith(line, "==")) {
            inside = line == "==" + from;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST_F(QmHostCameraTest, ListsChoosesSizesStartsAndStops) {
    qmtest::ScopedFakeCameras fakes(
        "Integrated Camera;ZADEdi;USB2.0 HD UVC WebCam@640x480,1280x720,320x240");
    const RunResult run = RunCommands({
        "echo ==list",   "camera list",     "echo ==sizes",
        "camera sizes",  "echo ==size",     "camera size 1000 700",
        "echo ==start",  "camera start",    "wait modCamera_ob 0 10000",
        "echo ==show",   "camera show",     "echo ==stop",
        "camera stop",   "echo ==property", "camera property",
        "echo ==select", "camera select 0", "camera select-name \"USB2.0 HD UVC WebCam\"",
        "echo ==end",
    });
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("error"), std::string::npos) << run.err;

    // Our own virtual camera (index 1) is not listed; the USB camera was
    // chosen automatically.
    EXPECT_EQ(Section(run.out, "list"),
              (std::vector<std::string>{"0 \"Integrated Camera\"",
                                        "2 \"USB2.0 HD UVC WebCam\" current", "2 cameras"}));
    EXPECT_EQ(Section(run.out, "sizes"),
              (std::vector<std::string>{"640x480", "1280x720", "320x240", "3 sizes"}));
    // Not capturing: the size is stored as asked; the device settles on
    // its nearest width when it opens.
    EXPECT_EQ(Section(run.out, "size"), std::vector<std::string>{"1000x700"});
    const std::vector<std::string> start = Section(run.out, "start");
    EXPECT_NE(std::find(start.begin(), start.end(), "event modCamera_ob 0 true"), start.end())
        << run.out;
    const std::vector<std::string> show = Section(run.out, "show");
    EXPECT_NE(std::find(show.begin(), show.end(), "camera 2 \"USB2.0 HD UVC WebCam\""), show.end())
        << run.out;
    EXPECT_NE(std::find(show.begin(), show.end(), "size 1280x720"), show.end()) << run.out;
    // Stopped while capturing: false once through the video manager, once
    // directly, and the default picture back.
    const std::vector<std::string> stop = Section(run.out, "stop");
    EXPECT_EQ(std::count(stop.begin(), stop.end(), "event modCamera_ob 0 false"), 2) << run.out;
    EXPECT_NE(std::find(stop.begin(), stop.end(), "event modVideoMgr_ob 0 3 0"), stop.end())
        << run.out;
    const std::vector<std::string> property = Section(run.out, "property");
    ASSERT_FALSE(property.empty());
    EXPECT_TRUE(StartsWith(property[0], "no property dialog here")) << property[0];
    EXPECT_EQ(Section(run.out, "select"),
              (std::vector<std::string>{"camera 0 \"Integrated Camera\"",
                                        "camera 2 \"USB2.0 HD UVC WebCam\""}));
}

TEST_F(QmHostCameraTest, TheChoiceAndTheSizeAreKeptForTheNextStart) {
    qmtest::ScopedFakeCameras fakes("Integrated Camera;USB Cam");
    const RunResult first = RunCommands({"camera select 0", "camera size 320 240"});
    ASSERT_EQ(first.status, 0) << first.err;
    const RunResult second = RunCommands({"echo ==show", "camera show"});
    ASSERT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(Section(second.out, "show"),
              (std::vector<std::string>{"camera 0 \"Integrated Camera\"", "size 320x240"}));
}

struct BadCameraRow {
    const char* name;
    const char* command;
    const char* error;  // a part of the one error line
};

// A wrong camera command prints one clear error and changes nothing: the
// chosen camera and the size read the same before and after.
TEST_F(QmHostCameraTest, AWrongCommandPrintsAClearErrorAndChangesNothing) {
    qmtest::ScopedFakeCameras fakes("Integrated Camera;ZADEdi;USB Cam;Broken!fail-open");
    const std::vector<BadCameraRow> rows = {
        {"IndexNotListed", "camera select 7", "error: no camera with index 7"},
        {"OwnCamera", "camera select 1", "error: no camera with index 1"},
        {"NegativeIndex", "camera select -1", "is out of range"},
        {"IndexNotANumber", "camera select one", "error: \"one\" is not a whole number"},
        {"NameNotListed", "camera select-name \"Old Camera\"",
         "error: no camera named \"Old Camera\""},
        {"OwnCameraByName", "camera select-name ZADEdi", "error: no camera named ZADEdi"},
        {"SizeOneSide", "camera size 640", "error: expected a width and a height, got 1 argument"},
        {"SizeZero", "camera size 0 480", "error: 0 is out of range 1 … 16384"},
        {"SizeTooTall", "camera size 640 16385", "error: 16385 is out of range 1 … 16384"},
        {"StartTakesNothing", "camera start now", "error: expected 0 arguments, got 1"},
        {"UnknownOperation", "camera zoom", "error: camera has no operation \"zoom\""},
    };
    std::vector<std::string> commands{"camera size 1280 720"};
    for (const BadCameraRow& row : rows) {
        commands.push_back(std::string("echo ==") + row.name);
        commands.push_back("camera show");
        commands.push_back(row.command);
        commands.push_back("camera show");
    }
    commands.push_back("echo ==end");
    // One stream, so each error stands between the two listings it belongs to.
    std::vector<std::string> argv{Qmhost()};
    for (const std::string& command : commands) {
        argv.push_back("-c");
        argv.push_back(command);
    }
    ChildProcess host;
    const std::string out = m_oHome.Root() + "host.out";
    ASSERT_TRUE(host.Start(argv, out));
    host.CloseStdin();
    int status = -1;
    ASSERT_TRUE(host.Wait(kProcessDeadlineMs, status));
    EXPECT_EQ(status, 1) << "every row's command failed";
    const std::string text = qmtest::ReadFile(out);
    for (const BadCameraRow& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> before;
        std::vector<std::string> errors;
        std::vector<std::string> after;
        for (const std::string& line : Section(text, row.name)) {
            if (StartsWith(line, "event ")) {
                continue;
            }
            if (StartsWith(line, "error:")) {
                errors.push_back(line);
            } else {
                (errors.empty() ? before : after).push_back(line);
            }
        }
        ASSERT_EQ(errors.size(), 1u) << text;
        EXPECT_NE(errors[0].find(row.error), std::string::npos) << errors[0];
        EXPECT_EQ(before, (std::vector<std::string>{"camera 2 \"USB Cam\"", "size 1280x720"}));
        EXPECT_EQ(before, after);
    }
}

TEST_F(QmHostCameraTest, ACameraThatCannotOpenIsReportedAndTheStreamStays) {
    qmtest::ScopedFakeCameras fakes("USB Cam!fail-open");
    const RunResult run = RunCommands({"camera start", "echo ==after", "camera show"});
    ASSERT_EQ(run.status, 1) << run.err;  // the start failed
    EXPECT_NE(run.err.find("error: the camera did not start (it could not be opened; the log "
                           "says why)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("event modCamera_ob"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("event modVideoMgr_ob"), std::string::npos) << run.out;
}

// The synthetic camera's picture is what the virtual camera shows: its blue
// rises from left to right, where the default picture (black here: this
// home's assets have none) has none. qmvcam grabs it while qmhost runs.
TEST_F(QmHostCameraTest, TheStartedCameraIsWhatTheVirtualCameraShows) {
    qmtest::ScopedFakeCameras fakes("USB Cam@1280x720");
    ChildProcess host;
    const std::string hostOut = m_oHome.Root() + "host.out";
    ASSERT_TRUE(host.Start({Qmhost()}, hostOut));
    ASSERT_TRUE(host.WriteStdin("camera start\nwait modCamera_ob 0 10000\necho started\n"));
    ASSERT_TRUE(qmtest::WaitForFileText(hostOut, "started\n", kProcessDeadlineMs))
        << qmtest::ReadFile(hostOut);
    // The first frames after the switch may still be the default picture;
    // a few grabs later the camera's shows.
    gfx::Bitmap frame;
    bool shown = false;
    const std::string png = m_oHome.Root() + "frame.png";
    for (int attempt = 0; attempt < 20 && !shown; ++attempt) {
        const RunResult grab = RunProgram(
            {qmtest::BinDir() + "qmvcam", "grab", png, "--timeout-ms", "10000"}, m_oHome.Root());
        ASSERT_EQ(grab.status, 0) << grab.err;
        std::string error;
        ASSERT_TRUE(gfx::LoadPicture(png, frame, &error)) << error;
        ASSERT_EQ(frame.Width(), 640);
        const uint32_t left = frame.Pixel(40, 300) & 0xFF;
        const uint32_t right = frame.Pixel(600, 300) & 0xFF;
        shown = left < 40 && right > 200;
    }
    EXPECT_TRUE(shown) << "the grabbed frame does not show the camera's pattern";
    ASSERT_TRUE(host.WriteStdin("quit\n"));
    int status = -1;
    ASSERT_TRUE(host.Wait(kProcessDeadlineMs, status)) << qmtest::ReadFile(hostOut);
    EXPECT_EQ(status, 0) << qmtest::ReadFile(hostOut);
}

}  // namespace
