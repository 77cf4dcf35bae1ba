// The video manager with its real frame thread, the real host libraries in a
// temporary home and a recording kernel callback; stand-in sources through
// IFrameSource. Timing is checked with deadlines, never long sleeps; the slot
// arithmetic itself is driven with injected ticks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/picture.h"
#include "host/data_manager.h"
#include "host/message_manager.h"
#include "kernel/de_dovuzud.h"
#include "platform/shared_memory.h"
#include "source/video_mgr.h"
#include "tests/common/message_recorder.h"
#include "tests/common/test_home.h"
#include "tests/common/timing.h"
#include "vcam/v_cam_frame_packet.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrameBytes = 921600;
constexpr int kRowBytes = 1920;

// What the kernel saw, in order: size announcements and frames.
struct CallRecord {
    bool sizeChange = false;
    BITMAPINFO info{};  // size announcements
    const unsigned char* frame = nullptr;
    int length = 0;
    int sourceType = -1;
    bool allZero = false;
    Clock::time_point at;
};

class RecordingCallBack : public IVideoMgrCallBack {
  public:
    void OnVideoFrame(unsigned char* frame, int length, int sourceType) override {
        CallRecord record;
        record.frame = frame;
        record.length = length;
        record.sourceType = sourceType;
        record.at = Clock::now();
        record.allZero = std::all_of(frame, frame + length, [](unsigned char b) { return b == 0; });
        int index;
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            index = m_nFrames++;
            m_vCalls.push_back(record);
            m_vLastFrame.assign(frame, frame + length);
        }
        m_oCond.notify_all();
        if (m_fnOnFrame) {
            m_fnOnFrame(index);
        }
    }
    void OnFrameSizeChange(const BITMAPINFO* info) override {
        CallRecord record;
        record.sizeChange = true;
        record.info = *info;
        record.at = Clock::now();
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            m_vCalls.push_back(record);
        }
        m_oCond.notify_all();
    }

    // Waits until `done` holds for the calls so far.
    bool WaitFor(const std::function<bool(const std::vector<CallRecord>&)>& done,
                 int timeoutMs = 3000) {
        std::unique_lock<std::mutex> lock(m_oLock);
        return m_oCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [&] { return done(m_vCalls); });
    }
    bool WaitForFrames(int frames, int timeoutMs = 3000) {
        return WaitFor([&](const std::vector<CallRecord>&) { return m_nFrames >= frames; },
                       timeoutMs);
    }
    std::vector<CallRecord> Calls() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_vCalls;
    }
    std::vector<CallRecord> Frames() {
        std::vector<CallRecord> frames;
        for (const CallRecord& call : Calls()) {
            if (!call.sizeChange) {
                frames.push_back(call);
            }
        }
        return frames;
    }
    std::vector<uint8_t> LastFrame() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_vLastFrame;
    }

    // Runs on the frame thread after frame `index` (from 0) was recorded.
    std::function<void(int index)> m_fnOnFrame;

  private:
    std::mutex m_oLock;
    std::condition_variable m_oCond;
    std::vector<CallRecord> m_vCalls;   // guarded by m_oLock
    std::vector<uint8_t> m_vLastFrame;  // guarded by m_oLock
    int m_nFrames = 0;                  // guarded by m_oLock
};

// A live source that fills every frame with one byte value.
class FillSource : public IFrameSource {
  public:
    explicit FillSource(uint8_t value) : m_nValue(value) {}
    int GetFrame(uint8_t* dst, int size) override {
        std::memset(dst, m_nValue, static_cast<size_t>(size));
        return size;
    }
    void Stop() override { ++m_nStops; }
    std::atomic<int> m_nStops{0};

  private:
    uint8_t m_nValue;
};

// Polls `done` until it holds or `timeoutMs` passes: for conditions that no
// callback announces.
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

int LastTypeIndex(const std::vector<CallRecord>& frames, int type) {
    for (int i = static_cast<int>(frames.size()) - 1; i >= 0; --i) {
        if (frames[i].sourceType == type) {
            return i;
        }
    }
    return -1;
}

bool HasFrameOfType(const std::vector<CallRecord>& calls, int type, size_t from = 0) {
    for (size_t i = from; i < calls.size(); ++i) {
        if (!calls[i].sizeChange && calls[i].sourceType == type) {
            return true;
        }
    }
    return false;
}

class VideoMgrTest : public ::testing::Test {
  protected:
    void TearDown() override {
        m_oVideoMgr.UnInit();
        AfxGetMessageManager()->Flush();
    }

    qmtest::TestHome m_oHome;
    RecordingCallBack m_oCallBack;
    CVideoMgr m_oVideoMgr;
};

TEST_F(VideoMgrTest, OneSizeAnnouncementBeforeTheFirstFrame) {
    ASSERT_TRUE(m_oVideoMgr.Init(&m_oCallBack));
    EXPECT_EQ(AfxGetDataManager()->GetData("modVideoMgr"), static_cast<IData*>(&m_oVideoMgr));
    ASSERT_TRUE(m_oCallBack.WaitForFrames(3));
    const std::vector<CallRecord> calls = m_oCallBack.Calls();
    ASSERT_TRUE(calls[0].sizeChange);
    // Field by field as the Windows layout has it; the rest stays zero.
    BITMAPINFO expected;
    std::memset(&expected, 0, sizeof(expected));
    expected.bmiHeader.biSize = 40;
    expected.bmiHeader.biWidth = kWidth;
    expected.bmiHeader.biHeight = kHeight;
    expected.bmiHeader.biPlanes = 1;
    expected.bmiHeader.biBitCount = 24;
    expected.bmiHeader.biCompression = 0;
    expected.bmiHeader.biSizeImage = kFrameBytes;
    EXPECT_EQ(std::memcmp(&calls[0].info, &expected, sizeof(expected)), 0);
    EXPECT_EQ(
        std::count_if(calls.begin(), calls.end(), [](const CallRecord& c) { return c.sizeChange; }),
        1);
}

TEST_F(VideoMgrTest, BlackFramesOfTypeZeroWithoutDefaultPicture) {
    ASSERT_TRUE(m_oVideoMgr.Init(&m_oCallBack));
    ASSERT_TRUE(m_oCallBack.WaitForFrames(3));
    for (const CallRecord& frame : m_oCallBack.Frames()) {
        EXPECT_EQ(frame.sourceType, VideoStream_Default);
        EXPECT_EQ(frame.length, kFrameBytes);
        EXPECT_TRUE(frame.allZero);
    }
    const std::string log = m_oHome.ReadLog("QmVVideoSrc.txt");
    EXPECT_NE(log.find("[2] CVideoMgr: 加载默认背景(" + m_oHome.Assets() + "default.jpg)失败"),
              std::string::npos)
        << log;
}

// Default pictures of several shapes, each with its top `split` rows red and
// the rest blue, placed unscaled at the frame's bottom left.
struct PictureRow {
    const char* name;
    int width;
    int height;
    int split;
};

// Rows print as their names in test listings.
void PrintTo(const PictureRow& row, std::ostream* os) {
    *os << row.name;
}

class DefaultPictureTest : public VideoMgrTest, public ::testing::WithParamInterface<PictureRow> {};

enum class Colour { kBlack, kRed, kBlue };

Colour Classify(const uint8_t* bgr) {
    auto near = [](int value, int expected) { return std::abs(value - expected) < 40; };
    if (near(bgr[0], 0) && near(bgr[1], 0) && near(bgr[2], 0)) {
        return Colour::kBlack;
    }
    if (near(bgr[0], 0) && near(bgr[1], 0) && near(bgr[2], 255)) {
        return Colour::kRed;
    }
    if (near(bgr[0], 255) && near(bgr[1], 0) && near(bgr[2], 0)) {
        return Colour::kBlue;
    }
    return Colour(-1);
}

TEST_P(DefaultPictureTest, PlacedUnscaledBottomLeft) {
    const PictureRow& row = GetParam();
    gfx::Bitmap picture(row.width, row.height);
    for (int y = 0; y < row.height; ++y) {
        for (int x = 0; x < row.width; ++x) {
            picture.SetPixel(
                x, y,
                y < row.split ? gfx::MakeArgb(255, 255, 0, 0) : gfx::MakeArgb(255, 0, 0, 255));
        }
    }
    const std::string path = m_oHome.Assets() + "default.jpg";
    std::string error;
    ASSERT_TRUE(gfx::SaveJpeg(picture, path, 95, &error)) << error;

    ASSERT_TRUE(m_oVideoMgr.Init(&m_oCallBack));
    ASSERT_TRUE(m_oCallBack.WaitForFrames(1));
    const std::vector<uint8_t> frame = m_oCallBack.LastFrame();
    ASSERT_EQ(frame.size(), static_cast<size_t>(kFrameBytes));

    // Sample points away from every edge where JPEG blurs colours.
    constexpr int kMargin = 6;
    auto nearEdge = [&](int value, std::initializer_list<int> edges) {
        for (int edge : edges) {
            if (std::abs(value - edge) < kMargin) {
                return true;
            }
        }
        return false;
    };
    const int top = kHeight - row.height;  // the picture's top row in frame rows from the top
    int checked = 0;
    for (int y = 2; y < kHeight; y += 7) {
        for (int x = 2; x < kWidth; x += 7) {
            if (nearEdge(x, {row.width}) || nearEdge(y, {top, top + row.split})) {
                continue;
            }
            const int imageY = y - top;
            Colour expected = Colour::kBlack;
            if (x < row.width && imageY >= 0) {
                expected = imageY < row.split ? Colour::kRed : Colour::kBlue;
            }
            const uint8_t* pixel =
                frame.data() + size_t(kHeight - 1 - y) * kRowBytes + size_t(x) * 3;
            ASSERT_EQ(Classify(pixel), expected) << row.name << " at x " << x << " y " << y;
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
    const std::string log = m_oHome.ReadLog("QmVVideoSrc.txt");
    const std::string expectedLog = "[0] CVideoMgr: 加载默认背景(" + path +
                                    ")成功宽:" + std::to_string(row.width) +
                                    "高:" + std::to_string(row.height);
    EXPECT_NE(log.find(expectedLog), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Shapes, DefaultPictureTest,
                         ::testing::Values(PictureRow{"Small", 96, 64, 32},
                                           // keeps its bottom 480 rows: all blue
                                           PictureRow{"Taller", 48, 600, 120},
                                           // cut at the right edge
                                           PictureRow{"Wider", 720, 40, 20},
                                           PictureRow{"Full", 640, 480, 240}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoMgrTest, SameTypeOnlyLogs) {
    FillSource slide(0x22);
    m_oVideoMgr.AttachFrameSource(VideoStream_Slide, &slide);
    qmtest::MessageRecorder recorder("modVideoMgr_ob");
    ASSERT_TRUE(m_oVideoMgr.Init(&m_oCallBack));

    m_oVideoMgr.OnVideoStreamTypeChange(VideoStream_Default);
    m_oVideoMgr.OnVideoStreamTypeChange(VideoStream_Slide);
    m_oVideoMgr.OnVideoStreamTypeChange(VideoStream_Slide);
    AfxGetMessageManager()->Flush();
    EXPECT_EQ(recorder.Codes(), std::vector<int>{0});  // 0 -> 2 only
    EXPECT_EQ(slide.m_nStops.load(), 0);
    const std::string log = m_oHome.ReadLog("QmVVideoSrc.txt");
    EXPECT_NE(log.find("[0] CVideoMgr: OnVideoStreamTypeChange 当前视频流类型:0,修改为0"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("OnVideoStreamTypeChange 当前视频流类型:0,修改为2"), std::string::npos);
    EXPECT_NE(log.find("OnVideoStreamTypeChange 当前视频流类型:2,修改为2"), std::string::npos);
}

TEST_F(VideoMgrTest, LiveSourceFramesAndNotifications) {
    FillSource media(0x11);
    FillSource camera(0x33);
    m_oVideoMgr.AttachFrameSource(VideoStream_MediaFile, &media);
    m_oVideoMgr.AttachFrameSource(VideoStream_Camera, &camera);
    qmtest::MessageRecorder recorder("modVideoMgr_ob");
    ASSERT_TRUE(m_oVideoMgr.Init(&m_oCallBack));
    ASSERT_TRUE(m_oCallBack.WaitForFrames(1));

    // 0 -> 3: the live event makes camera frames flow.
    m_oVideoMgr.OnVideoStreamTypeChange(VideoStream_Camera);
    EXPECT_EQ(m_oVideoMgr.StreamType(), VideoStream_Camera);
    ASSERT_TRUE(m_oCallBack.WaitFor(
        [](const auto& calls) { return HasFrameOfType(calls, VideoStream_Camera); }));
    const size_t switched = m_oCallBack.Calls().size();

    // 3 -> 1: the camera is stopped; media frames follow with no default frame between.
    m_oVideoMgr.OnVideoStreamTypeChange(VideoStream_MediaFile);
    EXPECT_EQ(camera.m_nStops.load(), 1);
    EXPECT_EQ(media.m_nStops.load(), 0);
    ASSERT_TRUE(m_oCallBack.WaitFor(
        [&](const auto& calls) { return HasFrameOfType(calls, VideoStream_MediaFile, switched); }));
    const std::vector<CallRecord> calls = m_oCallBack.Calls();
    EXPECT_FALSE(HasFrameOfType(calls, VideoStream_Default, switched - 1));
    for (const CallRecord& call : calls) {
        if (call.sourceType == VideoStream_MediaFile) {
            EXPECT_EQ(call.length, kFrameBytes);
        }
    }
    const std::vector<uint8_t> last = m_oCallBack.LastFrame();
    EXPECT_EQ(last.front(), 0x11);
    EXPECT_EQ(last.back(), 0x11);

    AfxGetMessageManager()->Flush();
    const std::vector<qmtest::Notification> notes = recorder.Snapshot();
    ASSERT_EQ(notes.size(), 2u);
    const eVideoStreamType expected[2][2] = {{VideoStream_Default, VideoStream_Camera},
                                             {VideoStream_Camera, VideoStream_MediaFile}};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(notes[i].code, 0);
        ASSERT_EQ(notes[i].args.size(), 2u);
        for (size_t a = 0; a < 2; ++a) {
            const eVideoStreamType* value = notes[i].args[a].Get<eVideoStreamType>();
            ASSERT_NE(value, nullptr) << "argument " << a << " is not an eVideoStreamType";
            EXPECT_EQ(*value, expected[i][a]);
        }
    }
}

TEST_F(VideoMgrTest, BackToDefaultPictureAfterTheLiveSourceStops) {
    FillSource slide(0x44);
    m_oVideoMgr.AttachFrameSource(VideoStream_Slide, &slide);
    ASSERT_TRUE(m_oVideoMgr.Init(&m_oCallBack));
    m_oVideoMgr.OnVideoStreamTypeChange(VideoStream_Slide);
    ASSERT_TRUE(m_oCallBack.WaitFor(
        [](const auto& calls) { return HasFrameOfType(calls, VideoStream_Slide); }));

    m_oVideoMgr.OnVideoStreamTypeChange(VideoStream_Default);
    const Clock::time_point stopped = Clock::now();
    EXPECT_EQ(slide.m_nStops.load(), 1);
    const size_t from = m_oCallBack.Calls().size();
    ASSERT_TRUE(m_oCallBack.WaitFor(
        [&](const auto& calls) { return HasFrameOfType(calls, VideoStream_Default, from); }));
    const std::vector<CallRecord> frames = m_oCallBack.Frames();
    const CallRecord& first = frames[LastTypeIndex(frames, VideoStream_Slide) + 1];
    EXPECT_EQ(first.sourceType, VideoStream_Default);
    EXPECT_TRUE(first.allZero);
    // One slot (50 ms) at most; the bound only tells prompt from stuck, with
    // room for a loaded two-core machine under the sanitizers.
    QM_EXPECT_TIMING(EXPECT_LT(first.at - stopped, std::chrono::milliseconds(1000)));
}

TEST_F(VideoMgrTest, SourceWithoutPictureGivesNoFrame) {
    class EmptySource : public IFrameSource {
      public:
        int GetFrame(uint8_t*, int) override {
            ++m_nCalls;
            return 0;
        }
        std::atomic<int> m_nCalls{0};
    } media;
    m_oVideoMgr.AttachFrameSource(VideoStream_MediaFile, &media);
    ASSERT_TRUE(m_oVideoMgr.Init(&m_oCallBack));
    m_oVideoMgr.OnVideoStreamTypeChange(VideoStream_MediaFile);
    const size_t from = m_oCallBack.Calls().size();
    ASSERT_TRUE(WaitUntil([&] { return media.m_nCalls.load() >= 3; }));
    // Taken before switching back, so a default slot that falls due after
    // the switch (on a slow machine) is not counted.
    const std::vector<CallRecord> calls = m_oCallBack.Calls();
    m_oVideoMgr.OnVideoStreamTypeChange(VideoStream_Default);
    EXPECT_FALSE(HasFrameOfType(calls, VideoStream_MediaFile));
    // At most the one default frame that was due as the switch happened.
    int defaults = 0;
    for (size_t i = from; i < calls.size(); ++i) {
        defaults += calls[i].sourceType == VideoStream_Default ? 1 : 0;
    }
    EXPECT_LE(defaults, 1);
}

TEST(FrameSlotClock, AdvancesByExactlyOnePeriodAndCatchesUp) {
    CFrameSlotClock clock(1000);
    EXPECT_FALSE(clock.TakeSlot(1049));
    EXPECT_TRUE(clock.TakeSlot(1050));
    EXPECT_EQ(clock.SlotTime(), 1050u);
    EXPECT_FALSE(clock.TakeSlot(1099));
    // A 200 ms stall: the missed slots come back to back, each 50 ms later.
    const uint32_t now = 1300;
    std::vector<uint32_t> slots;
    while (clock.TakeSlot(now)) {
        slots.push_back(clock.SlotTime());
    }
    EXPECT_EQ(slots, (std::vector<uint32_t>{1100, 1150, 1200, 1250, 1300}));
    EXPECT_FALSE(clock.TakeSlot(1349));
    EXPECT_TRUE(clock.TakeSlot(1350));
}

TEST(FrameSlotClock, SurvivesTheTickCounterWrap) {
    CFrameSlotClock clock(0xFFFFFFF0u);
    EXPECT_FALSE(clock.TakeSlot(0x00000010u));  // 32 ms later
    EXPECT_TRUE(clock.TakeSlot(0x00000022u));   // 50 ms later
    EXPECT_EQ(clock.SlotTime(), 0x00000022u);
}

TEST(FrameSlotClock, FirstSlotAtIsDueAtOnceAndTheWaitEndsOnTheSlot) {
    CFrameSlotClock clock = CFrameSlotClock::FirstSlotAt(1000);
    EXPECT_EQ(clock.MsUntilDue(1000), 0u);
    EXPECT_TRUE(clock.TakeSlot(1000));
    EXPECT_EQ(clock.MsUntilDue(1001), 49u);
    EXPECT_EQ(clock.MsUntilDue(1049), 1u);
    EXPECT_EQ(clock.MsUntilDue(1050), 0u);
    EXPECT_EQ(clock.MsUntilDue(1120), 0u);  // late: due, never a wrapped wait
}

// A restart of the slots at `restartAt`, after a slot taken at `takenAt`
// (none when `taken` is false): the next slot is due at `dueAt`.
struct RestartRow {
    const char* name;
    bool taken;
    uint32_t takenAt;
    uint32_t restartAt;
    uint32_t dueAt;
};

void PrintTo(const RestartRow& row, std::ostream* os) {
    *os << row.name;
}

class FrameSlotRestartTest : public ::testing::TestWithParam<RestartRow> {};

TEST_P(FrameSlotRestartTest, NextSlotIsDueAtOnceButNeverCloserThanFortyMs) {
    const RestartRow& row = GetParam();
    CFrameSlotClock clock(row.takenAt - CFrameSlotClock::kPeriodMs);
    if (row.taken) {
        ASSERT_TRUE(clock.TakeSlot(row.takenAt));
    }
    clock.Restart(row.restartAt);
    EXPECT_FALSE(clock.IsDue(row.dueAt - 1));
    EXPECT_TRUE(clock.IsDue(row.dueAt));
    ASSERT_TRUE(clock.TakeSlot(row.dueAt));
    // The slots go on from the restart, one period apart.
    EXPECT_EQ(clock.MsUntilDue(row.dueAt), CFrameSlotClock::kPeriodMs);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FrameSlotRestartTest,
    ::testing::Values(RestartRow{"NoSlotTakenYet", false, 1000, 1030, 1030},
                      RestartRow{"SlotTakenTenMsBefore", true, 1000, 1010, 1040},
                      RestartRow{"SlotTakenFortyFiveMsBefore", true, 1000, 1045, 1045},
                      RestartRow{"AcrossTheWrap", true, 0xFFFFFFF0u, 0xFFFFFFF5u, 0x18u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VideoMgrTest, FirstFrameFollowsTheSizeAnnouncementAtOnce) {
    ASSERT_TRUE(m_oVideoMgr.Init(&m_oCallBack));
    ASSERT_TRUE(m_oCallBack.WaitForFrames(1));
    const std::vector<CallRecord> calls = m_oCallBack.Calls();
    ASSERT_GE(calls.size(), 2u);
    ASSERT_TRUE(calls[0].sizeChange);
    ASSERT_FALSE(calls[1].sizeChange);
    // Not a period later: the first slot is due as the thread starts.
    QM_EXPECT_TIMING(EXPECT_LT(calls[1].at - calls[0].at, std::chrono::milliseconds(25)));
}

// Gaps between successive arrivals, sorted, in milliseconds.
std::vector<double> SortedGaps(const std::vector<Clock::time_point>& arrivals) {
    std::vector<double> gaps;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        gaps.push_back(
            std::chrono::duration<double, std::milli>(arrivals[i] - arrivals[i - 1]).count());
    }
    std::sort(gaps.begin(), gaps.end());
    return gaps;
}

// A reader of the shared region sees the frames on their slots: the gaps
// average the period itself (a 5 ms poll made them about 51 ms, each frame
// leaving up to a poll after its slot), and a late frame is followed by an
// early one, not by a drift. The outer bounds leave room for the machine
// waking the reader late: a thread beside the reader that sleeps to a slot
// of its own measures how late this machine wakes a thread right now, and
// the bounds widen by that (on an idle machine a millisecond or two; on a
// loaded one tens); bench/pacing_bench reports the figures themselves.
TEST(VideoMgrInKernel, AReaderSeesTheFramesOnTheirSlots) {
    qmtest::TestHome home;
    const std::string prefix = std::getenv(kVCamNamePrefixEnv);
    platform::NamedEvent readEvent;
    ASSERT_TRUE(readEvent.CreateOrOpen(prefix + kVCamReadEventName));
    std::vector<Clock::time_point> arrivals;
    double wakeLateMs = 0;
    {
        CDeDOvuzud kernel;
        ASSERT_TRUE(kernel.Init());
        qmtest::WakeLateness pace;
        constexpr size_t kFrames = 61;  // three seconds of slots
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
        while (arrivals.size() < kFrames && Clock::now() < deadline) {
            if (readEvent.Wait(200)) {
                arrivals.push_back(Clock::now());
            }
        }
        wakeLateMs = pace.Stop();
        kernel.UnInit();
        ASSERT_EQ(arrivals.size(), kFrames);
    }
    const std::vector<double> gaps = SortedGaps(arrivals);
    const double p99 = gaps[(gaps.size() - 1) * 99 / 100];
    // The mean over the whole run, not the median: a reader woken late on a
    // loaded machine shifts one arrival, not the ones after it.
    const double meanGap =
        std::chrono::duration<double, std::milli>(arrivals.back() - arrivals.front()).count() /
        double(arrivals.size() - 1);
    const double late = wakeLateMs;
    std::printf(
        "gaps: shortest %.1f ms, p99 %.1f ms, mean %.2f ms; threads woke up to %.1f ms "
        "late\n",
        gaps.front(), p99, meanGap, late);
    // A late first or last arrival moves the mean by its lateness over the
    // gaps.
    EXPECT_NEAR(meanGap, 50.0, 0.5 + 2 * late / double(arrivals.size() - 1));
    EXPECT_LE(p99, 65.0 + late);
    EXPECT_GE(gaps.front(), 30.0 - late);
    platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
    platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
    platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
}

TEST_F(VideoMgrTest, SlowStageIsFollowedByFramesBackToBack) {
    m_oCallBack.m_fnOnFrame = [](int index) {
        if (index == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    };
    ASSERT_TRUE(m_oVideoMgr.Init(&m_oCallBack));
    // After the slow frame the missed slots are delivered at once, so the
    // count of frames catches up with the slots elapsed since the first one.
    // Paced at 50 ms instead, it would stay four slots behind for good. The
    // condition is waited for, so a slow build only takes longer to get there.
    const bool caughtUp = m_oCallBack.WaitFor([](const std::vector<CallRecord>& calls) {
        std::vector<Clock::time_point> at;
        for (const CallRecord& call : calls) {
            if (!call.sizeChange) {
                at.push_back(call.at);
            }
        }
        if (at.size() < 5) {
            return false;
        }
        const auto slots = (at.back() - at.front()) / std::chrono::milliseconds(50);
        return slots - static_cast<long>(at.size() - 1) <= 1;
    });
    // Under the sanitizers on a loaded machine a frame can take longer than
    // its slot, so the count cannot catch up there; the frames must still
    // come.
    QM_EXPECT_TIMING(EXPECT_TRUE(caughtUp));
    EXPECT_TRUE(m_oCallBack.WaitForFrames(6));
}

TEST_F(VideoMgrTest, UnInitSendsTheDefaultPictureItselfLast) {
    FillSource camera(0x55);
    m_oVideoMgr.AttachFrameSource(VideoStream_Camera, &camera);
    ASSERT_TRUE(m_oVideoMgr.Init(&m_oCallBack));
    m_oVideoMgr.OnVideoStreamTypeChange(VideoStream_Camera);
    ASSERT_TRUE(m_oCallBack.WaitFor(
        [](const auto& calls) { return HasFrameOfType(calls, VideoStream_Camera); }));
    m_oVideoMgr.UnInit();
    EXPECT_FALSE(m_oVideoMgr.IsFrameThreadRunning());
    EXPECT_EQ(AfxGetDataManager()->GetData("modVideoMgr"), nullptr);

    const std::vector<CallRecord> frames = m_oCallBack.Frames();
    ASSERT_GE(frames.size(), 2u);
    const CallRecord& last = frames.back();
    const CallRecord& before = frames[frames.size() - 2];
    EXPECT_EQ(last.sourceType, VideoStream_Default);
    EXPECT_EQ(last.length, kFrameBytes);
    EXPECT_TRUE(last.allZero);
    EXPECT_EQ(before.sourceType, VideoStream_Camera);
    EXPECT_NE(last.frame, before.frame);  // not the frame thread's buffer
}

TEST_F(VideoMgrTest, WithoutCallBackInitFailsAndUnInitStillWorks) {
    EXPECT_FALSE(m_oVideoMgr.Init(nullptr));
    EXPECT_FALSE(m_oVideoMgr.IsFrameThreadRunning());
    m_oVideoMgr.UnInit();
    EXPECT_EQ(AfxGetDataManager()->GetData("modVideoMgr"), nullptr);
    m_oVideoMgr.UnInit();  // twice is harmless
}

TEST_F(VideoMgrTest, FrameThreadThatMissesItsDeadlineIsLoggedAndJoined) {
    std::atomic<bool> release{false};
    std::atomic<bool> blocked{false};
    m_oCallBack.m_fnOnFrame = [&](int) {
        blocked = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    ASSERT_TRUE(m_oVideoMgr.Init(&m_oCallBack));
    ASSERT_TRUE(m_oCallBack.WaitForFrames(1));
    std::thread stopper([&] { m_oVideoMgr.UnInit(); });
    const std::string message =
        "[2] CVideoMgr: StopThread指定的时间内线程没有停止，调用TerminateThread关闭线程";
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    bool logged = false;
    while (!logged && Clock::now() < deadline) {
        logged = m_oHome.ReadLog("QmVVideoSrc.txt").find(message) != std::string::npos;
        if (!logged) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    release = true;
    stopper.join();
    EXPECT_TRUE(blocked.load());
    EXPECT_TRUE(logged);
    EXPECT_FALSE(m_oVideoMgr.IsFrameThreadRunning());
}

// The kernel with the video manager and the virtual camera wired in: frames
// reach the shared region, and after UnInit its last packet is the default
// picture.
TEST(VideoMgrInKernel, FramesReachTheChannelAndTheDefaultPictureIsLast) {
    qmtest::TestHome home;
    const std::string prefix = std::getenv(kVCamNamePrefixEnv);
    gfx::Bitmap picture(64, 64);
    picture.Fill(gfx::MakeArgb(255, 255, 255, 255));
    ASSERT_TRUE(gfx::SaveJpeg(picture, home.Assets() + "default.jpg", 95));
    {
        CDeDOvuzud kernel;
        ASSERT_TRUE(kernel.Init());
        EXPECT_NE(AfxGetDataManager()->GetData("modVideoMgr"), nullptr);
        EXPECT_FALSE(kernel.DealChain().Empty());  // the virtual camera joined

        platform::SharedMemory region;
        ASSERT_TRUE(region.Open(prefix + kVCamShareMemName, kVCamShareMemSize));
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(3);
        VCamFramePacket packet;
        while (!VCamValidatePacketHeader(region.Data(), region.Size(), &packet) &&
               Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(VCamValidatePacketHeader(region.Data(), region.Size(), &packet));
        EXPECT_EQ(packet.nDataLen, static_cast<uint32_t>(kFrameBytes));

        kernel.UnInit();
        EXPECT_EQ(AfxGetDataManager()->GetData("modVideoMgr"), nullptr);
        EXPECT_TRUE(kernel.DealChain().Empty());
        const uint8_t* pixels = static_cast<const uint8_t*>(region.Data()) + kVCamOffsetPixels;
        EXPECT_GT(pixels[10 * kRowBytes + 30], 200);  // inside the white square, bottom left
        EXPECT_EQ(pixels[10 * kRowBytes + 300 * 3], 0);
    }
    platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
    platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
    platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
}

}  // namespace
