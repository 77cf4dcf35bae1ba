// The camera source on the synthetic backend, inside the real video manager
// and the real host libraries (settings, log, notifications) in a temporary
// home; the capture at a size other than the frame's all the way into the
// virtual camera channel through the kernel. Waits are for conditions with
// deadlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/config_manager.h"
#include "host/data_manager.h"
#include "host/message_manager.h"
#include "kernel/de_dovuzud.h"
#include "kernel/i_data_camera.h"
#include "platform/shared_memory.h"
#include "source/camera.h"
#include "source/capture/v4l2/v4l2_backend.h"
#include "source/video_mgr.h"
#include "tests/common/message_recorder.h"
#include "tests/common/test_home.h"
#include "tests/source/fake_cameras.h"
#include "vcam/v_cam_frame_packet.h"

namespace {

using Clock = std::chrono::steady_clock;

// One frame is 640 × 480 pixels at 3 bytes each: a row is 640 × 3 = 1920 bytes and 480 such rows
// make 921600. The two constants must change together, since pixel offsets below are computed from
// the row size.
constexpr int kFrameBytes = 921600;
constexpr int kRowBytes = 1920;

// Polls every 5 ms. The condition is tested before the deadline, so one that already holds returns
// without sleeping, and it gets a last look after the final sleep. A condition that itself blocks
// can carry the call past timeoutMs. The steady clock keeps a change of the system time from
// stretching or cutting the wait.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The kernel's side of the video manager: counts frames by source type and
// keeps the last one.
class FrameCallBack : public IVideoMgrCallBack {
  public:
    // Runs on the manager's frame thread while the test thread reads through the getters, hence
    // the lock around the count, type and picture together. The mask keeps the index inside the
    // four counters whatever type arrives. The pixels are copied, so a test can look at them after
    // this call has returned.
    void OnVideoFrame(unsigned char* frame, int length, int sourceType) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        ++m_anFrames[sourceType & 3];
        m_nLastType = sourceType;
        m_vLast.assign(frame, frame + length);
    }
    void OnFrameSizeChange(const BITMAPINFO*) override {}

    // Indexes without the mask used in OnVideoFrame, so type must be 0 to 3. The count covers the
    // whole life of the callback; tests that care about new frames take a count first and compare
    // against it.
    int Frames(int type) {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_anFrames[type];
    }
    int LastType() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_nLastType;
    }
    // Returns a copy, so the caller can scan a whole picture without holding up the frame thread.
    // Each getter locks by itself: between Last() and LastType() another frame may come in, and
    // the two answers can then belong to different frames. Empty until the first frame.
    std::vector<uint8_t> Last() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_vLast;
    }

  private:
    std::mutex m_oLock;
    int m_anFrames[4] = {};        // guarded by m_oLock
    // -1 means no frame has arrived yet.
    int m_nLastType = -1;          // guarded by m_oLock
    std::vector<uint8_t> m_vLast;  // guarded by m_oLock
};

// A live source standing in for the media list.
class FillSource : public IFrameSource {
  public:
    // Fills the whole buffer and returns its size, so there is a picture at every request.
    int GetFrame(uint8_t* dst, int size) override {
        std::memset(dst, 0x11, static_cast<size_t>(size));
        return size;
    }
    // Counted so that a test can prove the source was left alone; atomic because the manager may
    // call this on a thread other than the one reading the count.
    void Stop() override { ++m_nStops; }
    std::atomic<int> m_nStops{0};
};

// Common ground of the camera tests. A test stores any settings first, calls Start() to bring up
// the manager on synthetic devices, drives the camera through IDataCamera, and then checks the
// messages, the log and the stored settings.
class CameraTest : public ::testing::Test {
  protected:
    // Shuts the manager down while the callback, the media source and the fake devices it uses
    // still exist. The pointer is null when a test ended before making a manager, as a skipped one
    // does. Flushing comes second, so that messages sent during the shutdown are covered too.
    void TearDown() override {
        if (m_pVideoMgr != nullptr) {
            m_pVideoMgr->UnInit();
        }
        AfxGetMessageManager()->Flush();
    }

    // The video manager (and its camera) on the synthetic `devices`.
    IDataCamera* Start(const std::string& devices) {
        // The order matters: the devices must be in place before the manager looks for cameras,
        // and an extra source is attached before Init sets things going. Settings that Init should
        // see have to be stored before Start() is called.
        m_pFakes = std::make_unique<qmtest::ScopedFakeCameras>(devices);
        m_pVideoMgr = std::make_unique<CVideoMgr>();
        if (m_pStandIn != nullptr) {
            m_pVideoMgr->AttachFrameSource(VideoStream_MediaFile, m_pStandIn);
        }
        // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and
        // so cannot be used in a function that returns a pointer.
        EXPECT_TRUE(m_pVideoMgr->Init(&m_oCallBack));
        // The cast gives null if the object registered under this name has no IDataCamera
        // interface; callers check for null before they use the camera. The pointer is not owned
        // by the test.
        return dynamic_cast<IDataCamera*>(AfxGetDataManager()->GetData("modCamera"));
    }

    // Flushes before taking the snapshot, so that messages posted by the calls just made are in
    // it. The recorder is not emptied: each call describes everything since the start of the test.
    std::vector<std::string> CameraNotes() {
        AfxGetMessageManager()->Flush();
        return qmtest::Describe(m_oRecorder.Snapshot());
    }

    // A plain substring search over the whole log, so it tells whether a text was written at some
    // time, not when or how often.
    bool Logged(const std::string& text) {
        return m_oHome.ReadLog("QmVVideoSrc.txt").find(text) != std::string::npos;
    }

    // The marker tells a key that was never written from one holding an empty string.
    static std::string Setting(const char* key) {
        std::string value;
        if (!AfxGetConfigManager()->GetString("Camera", key, value)) {
            return "(absent)";
        }
        return value;
    }

    // Members are destroyed in reverse order: the video manager goes first, then the fake devices,
    // the sources and the recorder, and the temporary home last. Keep the home at the top, so that
    // settings and logs have their place for as long as the other members live.
    qmtest::TestHome m_oHome;
    qmtest::MessageRecorder m_oRecorder{"modCamera_ob"};
    FrameCallBack m_oCallBack;
    // A stand-in for the media list, attached when m_pStandIn points at it;
    // declared before the video manager, whose frame thread calls it until
    // TearDown.
    FillSource m_oMedia;
    // Set before Start(), which attaches it ahead of Init; setting it later has no effect. Null
    // attaches nothing.
    IFrameSource* m_pStandIn = nullptr;
    std::unique_ptr<qmtest::ScopedFakeCameras> m_pFakes;
    std::unique_ptr<CVideoMgr> m_pVideoMgr;
};

// --- the automatic choice --------------------------------------------------------

struct ChoiceRow {
    const char* name;
    const char* devices;
    const char* stored;  // the stored camera name; null for none
    // Index among all devices, our own virtual camera included; -1 when no camera can be chosen.
    int chosen;
    const char* storedAfter;        // "(absent)" when nothing is stored
    std::vector<std::string> list;  // "index:name"
};

// gtest finds this by argument-dependent lookup and shows the row's name in failure messages in
// place of a dump of the struct's bytes.
void PrintTo(const ChoiceRow& row, std::ostream* os) {
    *os << row.name;
}

// Takes WithParamInterface instead of TestWithParam: CameraTest already derives from
// testing::Test, and a second Test base would be ambiguous.
class CameraChoiceTest : public CameraTest, public ::testing::WithParamInterface<ChoiceRow> {};

TEST_P(CameraChoiceTest, InitChoosesAndStoresTheCamera) {
    const ChoiceRow& row = GetParam();
    // Stored before Start(), because the choice is made during Init.
    if (row.stored != nullptr) {
        AfxGetConfigManager()->SetString("Camera", "CurrentUserCameraName", row.stored, 0);
    }
    IDataCamera* camera = Start(row.devices);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->GetCurCamera(), row.chosen);
    EXPECT_EQ(Setting("CurrentUserCameraName"), row.storedAfter);
    // The old entry shows that GetCameraList replaces the list's contents: no row expects "7:stale
    // entry" in the result.
    std::list<CameraInfo> cameras{{7, "stale entry"}};
    camera->GetCameraList(cameras);
    std::vector<std::string> listed;
    for (const CameraInfo& info : cameras) {
        listed.push_back(std::to_string(info.nIndex) + ":" + info.strName);
    }
    EXPECT_EQ(listed, row.list);
    // With no usable camera, starting fails and the size query adds nothing; the 1 put in
    // beforehand must be all that is left in each vector.
    if (row.chosen == -1) {
        EXPECT_FALSE(camera->StartCamera());
        std::vector<int> widths{1}, heights{1};
        camera->GetAllFrameSize(widths, heights);
        EXPECT_EQ(widths, std::vector<int>{1});
        EXPECT_EQ(heights, std::vector<int>{1});
    }
    // Holds for the row with only our own camera as well: a device is there, even though none can
    // be chosen.
    EXPECT_FALSE(Logged("电脑中没有安装摄像头"));
}

// Without a usable stored name, a camera with "usb" in its name, in whatever case, wins over an
// earlier one; with no such camera the first that isn't ours is taken. A stored name that is still
// present beats the USB preference, and one that is gone is overwritten by the new choice. Our own
// camera is left out of the list but keeps its number: in the first row it is device 1, so the USB
// camera is listed as 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, CameraChoiceTest,
    ::testing::Values(ChoiceRow{"UsbAtIndexTwo",
                                "Integrated Camera;ZADEdi;Front usb Cam",
                                nullptr,
                                2,
                                "Front usb Cam",
                                {"0:Integrated Camera", "2:Front usb Cam"}},
                      ChoiceRow{"UsbInMixedCase",
                                "Integrated Camera;HD UsB Camera",
                                nullptr,
                                1,
                                "HD UsB Camera",
                                {"0:Integrated Camera", "1:HD UsB Camera"}},
                      ChoiceRow{"OwnCameraFirst",
                                "ZADEdi;Integrated Camera",
                                nullptr,
                                1,
                                "Integrated Camera",
                                {"1:Integrated Camera"}},
                      ChoiceRow{"OnlyOwnCamera", "ZADEdi", nullptr, -1, "(absent)", {}},
                      ChoiceRow{"StoredNameGone",
                                "Integrated Camera;USB2.0 HD UVC WebCam",
                                "Old Camera",
                                1,
                                "USB2.0 HD UVC WebCam",
                                {"0:Integrated Camera", "1:USB2.0 HD UVC WebCam"}},
                      ChoiceRow{"StoredNameKept",
                                "Integrated Camera;USB2.0 HD UVC WebCam",
                                "Integrated Camera",
                                0,
                                "Integrated Camera",
                                {"0:Integrated Camera", "1:USB2.0 HD UVC WebCam"}},
                      // a setting naming our own virtual camera never makes it the source
                      ChoiceRow{"StoredOwnCameraIgnored",
                                "ZADEdi;Integrated Camera",
                                "ZADEdi",
                                1,
                                "Integrated Camera",
                                {"1:Integrated Camera"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Index 1 exists but is our own camera, so both ways of selecting it must fail and leave the
// choice and the stored name as they were.
TEST_F(CameraTest, OurOwnVirtualCameraCannotBeSelected) {
    IDataCamera* camera = Start("Integrated Camera;ZADEdi");
    ASSERT_EQ(camera->GetCurCamera(), 0);
    EXPECT_FALSE(camera->SelectCamera(1));
    EXPECT_FALSE(camera->SelectCameraByName("ZADEdi"));
    EXPECT_EQ(camera->GetCurCamera(), 0);
    EXPECT_EQ(Setting("CurrentUserCameraName"), "Integrated Camera");
    std::string name;
    // Only devices 0 and 1 exist. An index beyond them still returns true, and the name is empty,
    // so callers can't tell a bad index by the return value.
    EXPECT_TRUE(camera->GetCameraName(5, name));
    EXPECT_EQ(name, "");
}

// The real device layer on a machine without a camera.
TEST_F(CameraTest, WithoutAnyCameraNothingStarts) {
    // The test needs an empty device list, which it can't arrange on a machine with real hardware.
    if (!capture::V4l2Backend().Enumerate().empty()) {
        GTEST_SKIP() << "this machine has a camera";
    }
    // Start() isn't used here because it would install synthetic devices; clearing the variable
    // keeps one set in the surrounding environment from doing so.
    unsetenv(capture::kFakeCamerasEnv);
    m_pVideoMgr = std::make_unique<CVideoMgr>();
    ASSERT_TRUE(m_pVideoMgr->Init(&m_oCallBack));
    auto* camera = dynamic_cast<IDataCamera*>(AfxGetDataManager()->GetData("modCamera"));
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(Logged("[0] CCamera: 电脑中没有安装摄像头"));
    EXPECT_EQ(camera->GetCurCamera(), -1);
    EXPECT_FALSE(camera->StartCamera());
    std::list<CameraInfo> cameras;
    camera->GetCameraList(cameras);
    EXPECT_TRUE(cameras.empty());
    EXPECT_EQ(m_pVideoMgr->StreamType(), VideoStream_Default);
}

// --- starting, stopping, reopening ---------------------------------------------

struct SequenceRow {
    const char* name;
    const char* devices;
    // Runs on the test thread after Start(); expectations inside it count for the running test.
    std::function<void(IDataCamera&)> steps;
    // The complete list in order, so an extra or repeated message fails the row as much as a
    // missing one.
    std::vector<std::string> notes;  // on "modCamera_ob"
    eVideoStreamType streamType;     // afterwards
    int captureWidth;                // afterwards
    int captureHeight;
};

void PrintTo(const SequenceRow& row, std::ostream* os) {
    *os << row.name;
}

class CameraSequenceTest : public CameraTest, public ::testing::WithParamInterface<SequenceRow> {};

// Runs the row's steps, then compares what they left behind: the messages, the stream in use, the
// capture size and the stored size. For a row ending at 1280 × 720 the settings must read "1280"
// and "720"; for one still at 640 × 480 both keys must be missing, as the temporary home starts
// without them.
TEST_P(CameraSequenceTest, NotifiesAndSwitchesTheStream) {
    const SequenceRow& row = GetParam();
    IDataCamera* camera = Start(row.devices);
    ASSERT_NE(camera, nullptr);
    row.steps(*camera);
    EXPECT_EQ(CameraNotes(), row.notes);
    EXPECT_EQ(m_pVideoMgr->StreamType(), row.streamType);
    int width = 0, height = 0;
    camera->GetCaptureSize(width, height);
    EXPECT_EQ(width, row.captureWidth);
    EXPECT_EQ(height, row.captureHeight);
    // Written when the size changes, not before.
    const bool changed = row.captureWidth != 640 || row.captureHeight != 480;
    EXPECT_EQ(Setting("CameraCaptureWidth"),
              changed ? std::to_string(row.captureWidth) : "(absent)");
    EXPECT_EQ(Setting("CameraCaptureHeight"),
              changed ? std::to_string(row.captureHeight) : "(absent)");
}

// A stop sends one [false] directly and, if the camera was the running stream, another through the
// switch, which is why StopWhileIdle expects one and StartThenStop two. A failed open sends
// nothing and leaves the default stream in place.
INSTANTIATE_TEST_SUITE_P(Rows, CameraSequenceTest,
                         ::testing::Values(
                             // once through the video manager's switch, once directly
                             SequenceRow{"StartThenStop",
                                         "USB Cam",
                                         [](IDataCamera& camera) {
                                             EXPECT_TRUE(camera.StartCamera());
                                             camera.StopCamera();
                                         },
                                         {"0:[true]", "0:[false]", "0:[false]"},
                                         VideoStream_Default,
                                         640,
                                         480},
                             SequenceRow{"StopWhileIdle",
                                         "USB Cam",
                                         [](IDataCamera& camera) { camera.StopCamera(); },
                                         {"0:[false]"},
                                         VideoStream_Default,
                                         640,
                                         480},
                             // reopened on the other camera, which settles on its only size
                             SequenceRow{"SelectWhileCapturing",
                                         "USB A@640x480;USB B@320x240",
                                         [](IDataCamera& camera) {
                                             EXPECT_TRUE(camera.StartCamera());
                                             // The reopening is silent for listeners: the stream
                                             // stays on the camera, and the only message is the
                                             // [true] from the start.
                                             EXPECT_TRUE(camera.SelectCamera(1));
                                             EXPECT_EQ(camera.GetCurCamera(), 1);
                                         },
                                         {"0:[true]"},
                                         VideoStream_Camera,
                                         320,
                                         240},
                             SequenceRow{"SizeWhileCapturing",
                                         "USB Cam",
                                         [](IDataCamera& camera) {
                                             EXPECT_TRUE(camera.StartCamera());
                                             // A new size during capture is taken over without a
                                             // stop from the caller, and again without a further
                                             // message.
                                             camera.SetCaptureSize(1280, 720);
                                         },
                                         {"0:[true]"},
                                         VideoStream_Camera,
                                         1280,
                                         720},
                             SequenceRow{
                                 "StartOfACameraThatFailsToOpen",
                                 "USB Cam!fail-open",
                                 [](IDataCamera& camera) { EXPECT_FALSE(camera.StartCamera()); },
                                 {},
                                 VideoStream_Default,
                                 640,
                                 480}),
                         [](const auto& info) { return std::string(info.param.name); });

// The USB camera at index 1 is chosen by the automatic rule, and that index has to appear in the
// log line.
TEST_F(CameraTest, AFailedOpenIsLogged) {
    IDataCamera* camera = Start("Integrated Camera;USB Cam!fail-open");
    ASSERT_EQ(camera->GetCurCamera(), 1);
    EXPECT_FALSE(camera->StartCamera());
    EXPECT_TRUE(
        Logged("[2] CCamera: OpenCameraInternal调用m_oCameraCapture.OpenCamera(1)打开摄像头失败"))
        << m_oHome.ReadLog("QmVVideoSrc.txt");
}

// Stopping the camera must not end a stream it doesn't own. The direct message is still sent, but
// the media source stays current and its Stop() is not called.
TEST_F(CameraTest, StopCameraLeavesAnotherSourceRunning) {
    m_pStandIn = &m_oMedia;
    IDataCamera* camera = Start("USB Cam");
    m_pVideoMgr->OnVideoStreamTypeChange(VideoStream_MediaFile);
    camera->StopCamera();
    EXPECT_EQ(m_pVideoMgr->StreamType(), VideoStream_MediaFile);
    EXPECT_EQ(m_oMedia.m_nStops.load(), 0);
    EXPECT_EQ(CameraNotes(), std::vector<std::string>{"0:[false]"});
}

// --- capture sizes -------------------------------------------------------------

struct BadSizeRow {
    const char* name;
    int width;
    int height;
};

void PrintTo(const BadSizeRow& row, std::ostream* os) {
    *os << row.name;
}

class CameraBadSizeTest : public CameraTest, public ::testing::WithParamInterface<BadSizeRow> {};

// Checks both ways in which a bad size can arrive. From the settings, the pair falls back as a
// whole to 640 × 480, even if only one number is bad, and the corrected values are written back.
// From the host, the call is refused and logged.
TEST_P(CameraBadSizeTest, IsRefusedFromTheSettingsAndFromTheHost) {
    const BadSizeRow& row = GetParam();
    AfxGetConfigManager()->SetInt("Camera", "CameraCaptureWidth", row.width);
    AfxGetConfigManager()->SetInt("Camera", "CameraCaptureHeight", row.height);
    IDataCamera* camera = Start("USB Cam");
    int width = 0, height = 0;
    camera->GetCaptureSize(width, height);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    EXPECT_EQ(Setting("CameraCaptureWidth"), "640");
    EXPECT_EQ(Setting("CameraCaptureHeight"), "480");

    // A valid size other than the default goes first, so that the refusal is seen to keep the
    // current size and not to reset it to 640 × 480.
    camera->SetCaptureSize(320, 240);
    camera->SetCaptureSize(row.width, row.height);
    camera->GetCaptureSize(width, height);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_TRUE(Logged("[2] CCamera: SetCaptureSize: " + std::to_string(row.width) + "x" +
                       std::to_string(row.height) + " refused"));
    EXPECT_TRUE(camera->StartCamera());  // still a working camera
}

// In HugeBoth each number fits an int, but the product, 2 to the power 60, overflows 32 bits; a
// check on the area in int arithmetic would be no guard here.
INSTANTIATE_TEST_SUITE_P(Rows, CameraBadSizeTest,
                         ::testing::Values(BadSizeRow{"ZeroWidth", 0, 480},
                                           BadSizeRow{"NegativeHeight", 640, -1},
                                           BadSizeRow{"TooWide", 16385, 480},
                                           BadSizeRow{"HugeBoth", 1 << 30, 1 << 30}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraTest, TheSizeTheDeviceSettlesOnIsTakenAndScaledToTheFrame) {
    IDataCamera* camera = Start("USB Cam@1280x720");
    // The default request is 640 × 480, but the device offers only 1280 × 720. The size it settles
    // on becomes the capture size and is stored, as if the host had asked for it.
    ASSERT_TRUE(camera->StartCamera());
    int width = 0, height = 0;
    camera->GetCaptureSize(width, height);
    EXPECT_EQ(width, 1280);
    EXPECT_EQ(height, 720);
    EXPECT_EQ(Setting("CameraCaptureWidth"), "1280");
    EXPECT_EQ(Setting("CameraCaptureHeight"), "720");
    // A picture reaches the frame, scaled: the counter band reads.
    ASSERT_TRUE(WaitUntil([&] {
        // One copy serves both the size check and the counter. The size is checked before the
        // read, since the vector is empty until a frame arrives. The last argument is the height
        // of the capture, 720, not that of the frame; an unscaled capture passes 480.
        const std::vector<uint8_t> frame = m_oCallBack.Last();
        return m_oCallBack.LastType() == VideoStream_Camera && frame.size() == kFrameBytes &&
               qmtest::ReadCounter(frame.data(), 640, 480, kRowBytes, 720) > 0;
    }));
}

struct SizeTextRow {
    const char* name;
    const char* text;
    std::vector<int> widths;  // after (1, 1) that was there before
    std::vector<int> heights;
};

void PrintTo(const SizeTextRow& row, std::ostream* os) {
    *os << row.name;
}

class SizeTextTest : public ::testing::TestWithParam<SizeTextRow> {};

// The leading 1 in both vectors proves that the parser appends and doesn't clear. It is a static
// function, so neither a camera nor the fixture is needed.
TEST_P(SizeTextTest, AppendsTheWellFormedItems) {
    const SizeTextRow& row = GetParam();
    std::vector<int> widths{1}, heights{1};
    CCamera::ParseFrameSizeList(row.text, widths, heights);
    EXPECT_EQ(widths, row.widths);
    EXPECT_EQ(heights, row.heights);
}

// An item is taken or dropped as a pair, which keeps the two vectors equally long and matched by
// index. In the first row "abcx200" has no numeric width and "800" no height, so only two sizes
// are added. Empty items, as between two bars, are skipped.
INSTANTIATE_TEST_SUITE_P(
    Rows, SizeTextTest,
    ::testing::Values(
        SizeTextRow{"BadItemsDropped", "640x480|320x240|abcx200|800", {1, 640, 320}, {1, 480, 240}},
        SizeTextRow{"DuplicatesKept", "640x480|640x480", {1, 640, 640}, {1, 480, 480}},
        SizeTextRow{"ZerosDropped", "0x480|640x0|0x0", {1}, {1}},
        SizeTextRow{"ThreePartsDropped", "640x480x3||320x240", {1, 320}, {1, 240}},
        SizeTextRow{"FractionsTruncated", "1280.9x720.2", {1, 1280}, {1, 720}},
        SizeTextRow{"Empty", "", {1}, {1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The device's list is passed on in its own order with the repeated 640x480 kept. The log shows it
// joined by bars, the form ParseFrameSizeList reads, while the device description uses commas.
TEST_F(CameraTest, GetAllFrameSizeAsksTheDeviceAndLogsItsText) {
    IDataCamera* camera = Start("USB Cam@640x480,320x240,640x480");
    std::vector<int> widths{1}, heights{1};
    camera->GetAllFrameSize(widths, heights);
    EXPECT_EQ(widths, (std::vector<int>{1, 640, 320, 640}));
    EXPECT_EQ(heights, (std::vector<int>{1, 480, 240, 480}));
    EXPECT_TRUE(Logged("[0] CCamera: GetAllFrameSize返回640x480|320x240|640x480"));
    EXPECT_TRUE(CameraNotes().empty());  // opened and closed quietly
    EXPECT_TRUE(camera->StartCamera());  // and closed again: a start opens it
}

// --- faults while capturing -----------------------------------------------------------

TEST_F(CameraTest, ACameraThatVanishesLeavesTheLastFrameRepeatingUntilStopped) {
    IDataCamera* camera = Start("USB Cam!vanish-after=5");
    ASSERT_TRUE(camera->StartCamera());
    // The log line is the sign that the capture thread has noticed the loss. Frames counted from
    // here on can't come from a new picture.
    ASSERT_TRUE(WaitUntil([&] { return Logged("[2] CCameraDS: CaptureThread: USB Cam is gone"); }));
    // Frames go on at the slot rate, repeating the last picture (number 4).
    const int before = m_oCallBack.Frames(VideoStream_Camera);
    // Three more frames show that the stream goes on. The device delivered five pictures, numbered
    // 0 to 4, so the one repeated must carry number 4.
    ASSERT_TRUE(WaitUntil([&] { return m_oCallBack.Frames(VideoStream_Camera) >= before + 3; }));
    const std::vector<uint8_t> last = m_oCallBack.Last();
    EXPECT_EQ(qmtest::ReadCounter(last.data(), 640, 480, kRowBytes, 480), 4u);
    // Losing the device does not switch the stream; that takes an explicit stop.
    EXPECT_EQ(m_pVideoMgr->StreamType(), VideoStream_Camera);

    camera->StopCamera();
    EXPECT_EQ(m_pVideoMgr->StreamType(), VideoStream_Default);
    ASSERT_TRUE(camera->StartCamera());  // plugged back in
    EXPECT_EQ(CameraNotes(),
              (std::vector<std::string>{"0:[true]", "0:[false]", "0:[false]", "0:[true]"}));
    // The counter still holds the frames of the first run, so the restart is judged by growth from
    // this point.
    const int restarted = m_oCallBack.Frames(VideoStream_Camera);
    ASSERT_TRUE(WaitUntil([&] { return m_oCallBack.Frames(VideoStream_Camera) > restarted; }));
}

TEST_F(CameraTest, ACameraWithoutPicturesRepeatsTheFrameBuffer) {
    IDataCamera* camera = Start("USB Cam!no-frames");
    // The default picture (black: the test's assets have none) comes first.
    ASSERT_TRUE(WaitUntil([&] { return m_oCallBack.Frames(VideoStream_Default) > 0; }));
    ASSERT_TRUE(camera->StartCamera());
    // Waits for several camera frames, so that what is looked at comes from the repeating and not
    // from the switch alone.
    ASSERT_TRUE(WaitUntil([&] { return m_oCallBack.Frames(VideoStream_Camera) >= 3; }));
    const std::vector<uint8_t> last = m_oCallBack.Last();
    // Fatal on purpose: all_of is true for an empty range, so the check for black would pass
    // without a single pixel.
    ASSERT_EQ(last.size(), static_cast<size_t>(kFrameBytes));
    EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](uint8_t b) { return b == 0; }));
}

// --- into the channel -------------------------------------------------------------------

// A 1280 × 720 capture reaches the virtual camera channel as a 640 × 480
// frame that shows the whole pattern squeezed. The pattern's ramps and wave
// change by at most one level per source pixel, so an interpolating scaler
// stays within rounding (3 levels) of the pattern at the matching source
// point; the counter band and the edges are left out, the counter is read.
TEST(CameraInKernel, A720pCaptureReachesTheChannelScaledTo640x480) {
    qmtest::TestHome home;
    // Read after the home is made and before the kernel starts. The variable must be set by now,
    // because a std::string can't be built from a null pointer. The same prefix is used to open
    // the region and the event and to remove them at the end.
    const std::string prefix = std::getenv(kVCamNamePrefixEnv);
    qmtest::ScopedFakeCameras fakes("USB Cam@1280x720");
    // Stored before the kernel's Init, so that the capture runs at 1280 × 720 from its first
    // start.
    AfxGetConfigManager()->SetInt("Camera", "CameraCaptureWidth", 1280);
    AfxGetConfigManager()->SetInt("Camera", "CameraCaptureHeight", 720);
    {
        // The inner block ends the life of the kernel and of this test's handles before the names
        // are removed below.
        CDeDOvuzud kernel;
        ASSERT_TRUE(kernel.Init());
        auto* camera = dynamic_cast<IDataCamera*>(AfxGetDataManager()->GetData("modCamera"));
        ASSERT_NE(camera, nullptr);
        platform::SharedMemory region;
        // Opened only after Init, as Open expects the region to exist.
        ASSERT_TRUE(region.Open(prefix + kVCamShareMemName, kVCamShareMemSize));
        platform::NamedEvent written;
        ASSERT_TRUE(written.CreateOrOpen(prefix + kVCamReadEventName));
        ASSERT_TRUE(camera->StartCamera());

        // A packet just written is copied before the next one is due (50 ms).
        std::vector<uint8_t> frame;
        uint32_t counter = 0;
        // Each failed step returns false and leads to another try within the overall deadline: no
        // event within 200 ms, a header that doesn't validate, or a length other than one frame. A
        // counter of 0 is passed over too, so the frame kept is one with a readable, later
        // picture.
        ASSERT_TRUE(WaitUntil([&] {
            if (!written.Wait(200)) {
                return false;
            }
            VCamFramePacket packet;
            if (!VCamValidatePacketHeader(region.Data(), region.Size(), &packet) ||
                packet.nDataLen != static_cast<uint32_t>(kFrameBytes)) {
                return false;
            }
            const uint8_t* pixels = static_cast<const uint8_t*>(region.Data()) + kVCamOffsetPixels;
            frame.assign(pixels, pixels + kFrameBytes);
            counter = qmtest::ReadCounter(frame.data(), 640, 480, kRowBytes, 720);
            return counter > 0;
        }));
        // The frame has been copied out, so the comparison needs no running kernel.
        kernel.UnInit();

        const int band = capture::PatternLayout::CounterRows(720);
        int checked = 0;
        // Every second row and column is enough: 240 × 320 = 76800 points at most, before the
        // margins are taken off.
        for (int dy = 0; dy < 480; dy += 2) {
            for (int dx = 0; dx < 640; dx += 2) {
                // Maps pixel centres, not corners. The factors are 1280 / 640 = 2 and 720 / 480 =
                // 1.5: frame column 100 lies at source x 200.5 and frame row 100 at source y
                // 150.25. Without the half-pixel terms the expected values would be shifted
                // against the scaled picture.
                const double sx = (dx + 0.5) * 2.0 - 0.5;
                const double sy = (dy + 0.5) * 1.5 - 0.5;
                // Margins in source pixels. Close to the band or an edge, a scaler mixes in
                // neighbours that don't follow the smooth pattern.
                if (sy < band + 4 || sx < 4 || sx > 1275 || sy > 715) {
                    continue;
                }
                double expected[3];
                qmtest::PatternAt(counter, 1280, 720, sx, sy, expected);
                // Rows are stored bottom-up: the top row, dy 0, is the last in memory, at 479 ×
                // 1920 = 919680 bytes. Each pixel takes 3 bytes.
                const uint8_t* pixel = frame.data() + size_t(479 - dy) * kRowBytes + dx * 3;
                for (int c = 0; c < 3; ++c) {
                    // Fatal, so a wrong picture gives one message and not thousands.
                    ASSERT_NEAR(pixel[c], expected[c], 3.0) << "picture " << counter << " channel "
                                                            << c << " at x " << dx << " y " << dy;
                }
                ++checked;
            }
        }
        // Guards against a comparison that skipped nearly everything. The side margins leave 318
        // columns, so more than 50000 points means at least 158 of the 240 sampled rows were
        // compared.
        EXPECT_GT(checked, 50000);
    }
    platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
    platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
    platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
}

}  // namespace
