// The animated border: the list from the pendant folder, selection and its
// notifications, refusal of still pictures, drawing with transparency, and
// the animation clock driven through chosen ticks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "effect/video_effect_border.h"
#include "gfx/draw.h"
#include "gfx/picture.h"
#include "host/config_manager.h"
#include "host/message_manager.h"
#include "kernel/de_dovuzud.h"
#include "tests/common/message_recorder.h"
#include "tests/common/test_home.h"
#include "tests/common/test_kernal.h"

namespace {

namespace fs = std::filesystem;

const char kChannel[] = "modVideoEffectBorder_ob";
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kStride = kWidth * 3;

// The fixtures (see make_border_fixtures.sh): 64 × 48 GIFs with an opaque
// 8-pixel edge whose red byte is 60 × the frame number, and a transparent
// middle.
std::string Fixture(const std::string& name) {
    return qmtest::FixturesDir() + "border/" + name;
}

class VideoFrame {
  public:
    VideoFrame()
        : m_vData(size_t(kStride) * kHeight), m_oInfo(platform::MakeBgr24Info(kWidth, kHeight)) {
        Clear();
    }
    void Clear() {
        for (size_t i = 0; i < m_vData.size(); i += 3) {
            m_vData[i] = 10;
            m_vData[i + 1] = 20;
            m_vData[i + 2] = 30;
        }
    }
    unsigned char* Data() { return m_vData.data(); }
    const BITMAPINFO* Info() const { return &m_oInfo; }
    // Byte k of pixel (x, y), y counted from the top.
    int At(int x, int y, int k) const {
        return m_vData[size_t(kHeight - 1 - y) * kStride + 3 * x + k];
    }
    // Which GIF frame the edge shows, from its red byte; -1 for the video.
    int EdgeFrame() const {
        if (At(20, 20, 0) == 10 && At(20, 20, 1) == 20 && At(20, 20, 2) == 30) {
            return -1;
        }
        return (At(20, 20, 2) + 30) / 60;
    }
    bool MiddleIsVideo() const {
        return At(320, 240, 0) == 10 && At(320, 240, 1) == 20 && At(320, 240, 2) == 30;
    }

  private:
    std::vector<uint8_t> m_vData;
    BITMAPINFO m_oInfo;
};

std::vector<std::string> Delivered(qmtest::MessageRecorder& recorder) {
    AfxGetMessageManager()->Flush();
    return qmtest::Describe(recorder.Snapshot());
}

std::string StoredName() {
    std::string name = "<absent>";
    AfxGetConfigManager()->GetString("VEBorder", "BorderName", name);
    return name;
}

class BorderTest : public ::testing::Test {
  protected:
    BorderTest() : m_strFolder(m_oHome.Assets() + "pendant/") {
        fs::create_directories(m_strFolder);
    }
    // Puts fixture `fixture` into the pendant folder as `name`.
    void AddGif(const std::string& fixture, const std::string& name) {
        fs::copy_file(Fixture(fixture), m_strFolder + name, fs::copy_options::overwrite_existing);
    }
    // a: 4 frames of 10/100 s, b: 3 frames of 0, still: one picture.
    void AddStandardGifs() {
        AddGif("delay10.gif", "a.gif");
        AddGif("delay0.gif", "b.gif");
        AddGif("still.gif", "still.gif");
    }

    qmtest::TestHome m_oHome;
    std::string m_strFolder;
};

TEST_F(BorderTest, ListOfTwoGifsGivesIdsNamesAndPreviews) {
    AddGif("delay10.gif", "a.gif");
    AddGif("delay0.gif", "b.gif");
    fs::copy_file(Fixture("delay0.gif"), m_strFolder + "notes.txt");
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    std::list<PendantInfo> items;
    items.push_back(PendantInfo{});
    border.GetBorderList(items);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items.front().nId, -1) << "the caller's list is appended to";
    items.pop_front();
    EXPECT_EQ(items.front().nId, 0);
    EXPECT_EQ(items.front().strName, "a");
    EXPECT_EQ(items.front().strPicPath, m_strFolder + "a.jpg");
    EXPECT_EQ(items.back().nId, 1);
    EXPECT_EQ(items.back().strName, "b");
    EXPECT_EQ(items.back().strPicPath, m_strFolder + "b.jpg");
    EXPECT_EQ(border.GetBorderFilePath(1),
              L"" + std::wstring(m_strFolder.begin(), m_strFolder.end()) + L"b.gif");
    EXPECT_EQ(border.GetBorderFilePath(2), L"");
    EXPECT_EQ(border.GetBorderName(0), "a");
    EXPECT_EQ(border.GetBorderName(-1), "");
    EXPECT_EQ(border.GetBorderName(5), "");
    EXPECT_EQ(border.FindBorderByName("b"), 1);
    EXPECT_EQ(border.FindBorderByName("B"), -1);
    EXPECT_EQ(border.GetCurBorder(), -1);
    border.UnInit();
    EXPECT_EQ(AfxGetDataManager()->GetData("modVideoEffectBorder"), nullptr);
}

TEST_F(BorderTest, ChineseFileNamesBecomeNames) {
    AddGif("delay10.gif", "彩灯.gif");
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    EXPECT_EQ(border.GetBorderName(0), "彩灯");
    EXPECT_EQ(border.FindBorderByName("彩灯"), 0);
    border.UnInit();
}

TEST_F(BorderTest, SameNameTwiceSelectsTheLowerId) {
    // Matching is case-blind, so both files are borders named "a".
    AddGif("delay10.gif", "a.GIF");
    AddGif("delay0.gif", "a.gif");
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    EXPECT_EQ(border.GetBorderName(0), "a");
    EXPECT_EQ(border.GetBorderName(1), "a");
    EXPECT_EQ(border.FindBorderByName("a"), 0);
    border.UnInit();
}

TEST_F(BorderTest, SelectionSequenceNotifiesEachChange) {
    AddStandardGifs();
    qmtest::TestKernal kernal;
    qmtest::MessageRecorder recorder(kChannel);
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());

    EXPECT_TRUE(border.SetBorder(-1)) << "none when none is selected";
    EXPECT_TRUE(border.SetBorder(0));
    EXPECT_TRUE(border.SetBorder(0)) << "already selected";
    EXPECT_EQ(StoredName(), "a");
    EXPECT_FALSE(kernal.Chain().Empty());
    EXPECT_TRUE(border.SetBorder(1));
    EXPECT_FALSE(kernal.AddVideoDeal(&border)) << "still in the chain, once";
    EXPECT_EQ(StoredName(), "b");
    EXPECT_EQ(border.GetCurBorder(), 1);
    EXPECT_FALSE(border.SetBorder(9)) << "unknown id";
    EXPECT_EQ(border.GetCurBorder(), 1);
    EXPECT_TRUE(border.SetBorder(-1));
    EXPECT_TRUE(kernal.Chain().Empty());
    EXPECT_EQ(StoredName(), "");
    EXPECT_EQ(Delivered(recorder), (std::vector<std::string>{"0:[0, a]", "0:[1, b]", "0:[-1]"}));

    VideoFrame frame;
    kernal.OnVideoFrame(frame.Data(), kStride * kHeight, 0);
    EXPECT_EQ(frame.EdgeFrame(), -1) << "no border drawn after clearing";
    border.UnInit();
}

TEST_F(BorderTest, StillGifIsRefusedAndThePreviousBorderStays) {
    AddStandardGifs();
    qmtest::TestKernal kernal;
    qmtest::MessageRecorder recorder(kChannel);
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    const int still = border.FindBorderByName("still");
    ASSERT_NE(still, -1);
    EXPECT_FALSE(border.SetBorder(still));
    EXPECT_EQ(border.GetCurBorder(), -1);
    EXPECT_TRUE(kernal.Chain().Empty());

    ASSERT_TRUE(border.SetBorder(0));
    EXPECT_FALSE(border.SetBorder(still));
    EXPECT_EQ(border.GetCurBorder(), 0);
    EXPECT_EQ(StoredName(), "a");
    VideoFrame frame;
    border.DealFrameAt(frame.Data(), frame.Info(), 1000);
    EXPECT_EQ(frame.EdgeFrame(), 0) << "border a is still drawn";
    EXPECT_EQ(Delivered(recorder), (std::vector<std::string>{"0:[0, a]"}));
    border.UnInit();
}

// 400 frames of 8 × 8 decode to little, but scaled to 640 × 480 each holds
// thousands of colours (no palette index fits), so they would need about
// 350 MiB.
TEST_F(BorderTest, TooManyFramesToKeepScaledAreRefused) {
    AddGif("delay10.gif", "a.gif");
    AddGif("many.gif", "many.gif");
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    ASSERT_TRUE(border.SetBorder(0));
    EXPECT_FALSE(border.SetBorder(border.FindBorderByName("many")));
    EXPECT_EQ(border.GetCurBorder(), 0);
    VideoFrame frame;
    border.DealFrameAt(frame.Data(), frame.Info(), 0);
    EXPECT_EQ(frame.EdgeFrame(), 0) << "border a is still drawn";
    border.UnInit();
}

// A frame too large to keep every GIF frame at its size gets no border; the
// usual size afterwards gets it again.
TEST_F(BorderTest, FrameTooLargeToScaleToDrawsNothing) {
    AddGif("delay10.gif", "a.gif");
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    ASSERT_TRUE(border.SetBorder(0));
    const int width = gfx::kMaxPictureSide + 1, stride = platform::DibRowBytes(width, 24);
    std::vector<uint8_t> wide(size_t(stride) * 2, 0);
    const BITMAPINFO info = platform::MakeBgr24Info(width, 2);
    border.DealFrameAt(wide.data(), &info, 0);
    EXPECT_EQ(wide, std::vector<uint8_t>(wide.size(), 0));
    VideoFrame frame;
    border.DealFrameAt(frame.Data(), frame.Info(), 50);
    EXPECT_NE(frame.EdgeFrame(), -1);
    EXPECT_TRUE(frame.MiddleIsVideo());
    border.UnInit();
}

TEST_F(BorderTest, UnreadableFileIsRefused) {
    std::FILE* file = std::fopen((m_strFolder + "broken.gif").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("GIF89a but nothing else", file);
    std::fclose(file);
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    EXPECT_FALSE(border.SetBorder(0));
    EXPECT_EQ(border.GetCurBorder(), -1);
    border.UnInit();
}

TEST_F(BorderTest, DrawsTheEdgeAndLeavesTransparentPixelsAlone) {
    AddStandardGifs();
    qmtest::TestKernal kernal;
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    ASSERT_TRUE(border.SetBorder(0));
    VideoFrame frame;
    kernal.OnVideoFrame(frame.Data(), kStride * kHeight, 0);
    // Frame 0 of the GIF: red 0, green 100, blue 200, stretched over 640 × 480.
    EXPECT_NEAR(frame.At(20, 20, 0), 200, 4);
    EXPECT_NEAR(frame.At(20, 20, 1), 100, 4);
    EXPECT_NEAR(frame.At(kWidth - 20, kHeight - 20, 0), 200, 4);
    EXPECT_TRUE(frame.MiddleIsVideo());
    border.UnInit();
}

// The border in pieces (opaque runs copied as spans, the rest blended) gives
// the very bytes of drawing its scaled picture whole.
TEST_F(BorderTest, PiecesGiveTheBytesOfTheWholeScaledPicture) {
    AddGif("delay10.gif", "a.gif");
    qmtest::TestKernal kernal;
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    ASSERT_TRUE(border.SetBorder(0));
    VideoFrame frame;
    kernal.OnVideoFrame(frame.Data(), kStride * kHeight, 0);

    std::vector<gfx::AnimationFrame> frames;
    ASSERT_TRUE(gfx::LoadAnimation(Fixture("delay10.gif"), frames));
    ASSERT_FALSE(frames.empty());
    VideoFrame expected;
    gfx::DrawBitmap(gfx::FrameView(expected.Data(), *expected.Info()),
                    gfx::ScaleBitmap(frames.front().picture, kWidth, kHeight), 0, 0);
    EXPECT_EQ(std::memcmp(frame.Data(), expected.Data(), size_t(kStride) * kHeight), 0);
    border.UnInit();
}

// 1,000 frames of 640 × 480 would take 1.2 GB kept whole; in spans with a
// palette index per pixel the 32-pixel edge takes a small part of the bound,
// and the selection survives a restart.
TEST_F(BorderTest, LongMostlyTransparentBorderIsKeptCompactly) {
    AddGif("long.gif", "long.gif");
    std::vector<gfx::AnimationFrame> whole;
    EXPECT_FALSE(gfx::LoadAnimation(Fixture("long.gif"), whole)) << "too large kept whole";
    {
        qmtest::TestKernal kernal;
        CVideoEffectBorder border;
        ASSERT_TRUE(border.Init());
        ASSERT_TRUE(border.SetBorder(border.FindBorderByName("long")));
        const long long bytes = border.PictureBytes();
        RecordProperty("picture_bytes", std::to_string(bytes));
        EXPECT_GT(bytes, 1000LL * 67584) << "at least a byte per covered pixel is counted";
        EXPECT_LT(bytes, gfx::kMaxAnimationBytes / 2);
        border.UnInit();
    }
    m_oHome.Restart();
    qmtest::TestKernal kernal;
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    EXPECT_EQ(border.GetCurBorder(), border.FindBorderByName("long"));
    EXPECT_EQ(StoredName(), "long");
    VideoFrame frame;
    kernal.OnVideoFrame(frame.Data(), kStride * kHeight, 0);
    EXPECT_FALSE(frame.At(5, 5, 0) == 10 && frame.At(5, 5, 1) == 20 && frame.At(5, 5, 2) == 30)
        << "the edge is drawn";
    EXPECT_TRUE(frame.MiddleIsVideo());
    border.UnInit();
}

// Frames drawn from spans, copied or indexed, give the very bytes of
// blending the decoded frame scaled to the video frame whole.
struct SameBytesRow {
    const char* name;
    const char* gif;
    long long copyBudget;  // -1: the border's own
    bool viaOtherSize;     // drawn at 320 × 240 first, then at 640 × 480 again
    std::vector<int> frames;
};

void PrintTo(const SameBytesRow& row, std::ostream* os) {
    *os << row.name;
}

class BorderSameBytesTest : public BorderTest,
                            public ::testing::WithParamInterface<SameBytesRow> {};

TEST_P(BorderSameBytesTest, SpansDrawTheWholeScaledFrame) {
    const SameBytesRow& row = GetParam();
    AddGif(row.gif, "x.gif");
    std::vector<gfx::Bitmap> expectedFrames(size_t(row.frames.back()) + 1);
    size_t decoded = 0;
    ASSERT_TRUE(gfx::LoadAnimationFrames(Fixture(row.gif), [&](gfx::AnimationFrame& frame) {
        if (decoded < expectedFrames.size()) {
            expectedFrames[decoded] = gfx::ScaleBitmap(frame.picture, kWidth, kHeight);
        }
        ++decoded;
        return true;
    }));
    ASSERT_GE(decoded, expectedFrames.size());

    CVideoEffectBorder border;
    if (row.copyBudget >= 0) {
        border.SetCopyBudget(row.copyBudget);
    }
    ASSERT_TRUE(border.Init());
    ASSERT_TRUE(border.SetBorder(0));
    uint32_t now = 0;
    if (row.viaOtherSize) {
        const int width = 320, height = 240, stride = platform::DibRowBytes(width, 24);
        std::vector<uint8_t> small(size_t(stride) * height, 0);
        const BITMAPINFO info = platform::MakeBgr24Info(width, height);
        border.DealFrameAt(small.data(), &info, now);
    }
    VideoFrame ours;
    VideoFrame expected;
    for (int wanted : row.frames) {
        // Each call 1 s after the last: one GIF frame further.
        while (std::max(border.ActiveFrameIndex(), 0) < wanted) {
            now += 1000;
            border.DealFrameAt(ours.Data(), ours.Info(), now);
        }
        ASSERT_EQ(std::max(border.ActiveFrameIndex(), 0), wanted);
        // A textured background, so a wrong blend cannot hide behind one colour.
        for (int i = 0; i < kStride * kHeight; ++i) {
            ours.Data()[i] = expected.Data()[i] = uint8_t(i * 31 + i / kStride + wanted);
        }
        now += 1000;
        border.DealFrameAt(ours.Data(), ours.Info(), now);
        gfx::DrawBitmap(gfx::FrameView(expected.Data(), *expected.Info()),
                        expectedFrames[size_t(wanted)], 0, 0);
        EXPECT_EQ(0, std::memcmp(ours.Data(), expected.Data(), size_t(kStride) * kHeight))
            << "frame " << wanted;
    }
    border.UnInit();
}

INSTANTIATE_TEST_SUITE_P(
    Frames, BorderSameBytesTest,
    ::testing::Values(SameBytesRow{"ScaledAndCopied", "delay10.gif", -1, false, {0, 1, 3}},
                      SameBytesRow{"ScaledAndIndexed", "delay10.gif", 0, false, {0, 2}},
                      SameBytesRow{"FullSizeIndexed", "long.gif", -1, false, {0, 1, 2, 500}},
                      SameBytesRow{"FullSizeAfterAnotherSize", "edge.gif", -1, true, {1, 3}},
                      SameBytesRow{"FullSizeIndexedAfterAnotherSize", "edge.gif", 0, true, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

// The GIF frame each video frame shows, 50 ms apart, starting just before
// the tick counter wraps so the unsigned difference is exercised too.
struct ClockRow {
    const char* name;
    const char* gif;
    std::vector<int> shown;
};

// Rows print as their names in test listings.
void PrintTo(const ClockRow& row, std::ostream* os) {
    *os << row.name;
}

class BorderClockTest : public BorderTest, public ::testing::WithParamInterface<ClockRow> {};

TEST_P(BorderClockTest, AdvancesAtMostOneGifFramePerVideoFrame) {
    const ClockRow& row = GetParam();
    AddGif(row.gif, "x.gif");
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    ASSERT_TRUE(border.SetBorder(0));
    EXPECT_EQ(border.ActiveFrameIndex(), -1);
    const uint32_t start = 0xFFFFFFFFu - 120;
    std::vector<int> shown;
    VideoFrame frame;
    for (size_t i = 0; i < row.shown.size(); ++i) {
        frame.Clear();
        border.DealFrameAt(frame.Data(), frame.Info(), start + uint32_t(50 * i));
        shown.push_back(frame.EdgeFrame());
    }
    EXPECT_EQ(shown, row.shown);
    border.UnInit();
}

INSTANTIATE_TEST_SUITE_P(
    Delays, BorderClockTest,
    ::testing::Values(
        // 0 ms: the first frame shows twice (it becomes active on the first
        // video frame), then each GIF frame once.
        ClockRow{"Delay0", "delay0.gif", {0, 0, 1, 2, 0, 1, 2, 0}},
        // 100 ms: each frame until the first video frame more than 100 ms
        // after it became active, so three video frames (150 ms) apiece.
        ClockRow{"Delay10", "delay10.gif", {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BorderTest, LateFramesNeverCatchUp) {
    AddGif("delay10.gif", "a.gif");
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    ASSERT_TRUE(border.SetBorder(0));
    VideoFrame frame;
    border.DealFrameAt(frame.Data(), frame.Info(), 0);
    border.DealFrameAt(frame.Data(), frame.Info(), 5000);  // a long stall: one step only
    frame.Clear();
    border.DealFrameAt(frame.Data(), frame.Info(), 5050);
    EXPECT_EQ(frame.EdgeFrame(), 1);
    border.UnInit();
}

TEST_F(BorderTest, AnotherBorderStartsAtItsFirstFrame) {
    AddStandardGifs();
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    ASSERT_TRUE(border.SetBorder(1));
    VideoFrame frame;
    for (uint32_t t = 0; t <= 150; t += 50) {
        border.DealFrameAt(frame.Data(), frame.Info(), t);
    }
    EXPECT_EQ(border.ActiveFrameIndex(), 0) << "b has wrapped round to its first frame";
    border.DealFrameAt(frame.Data(), frame.Info(), 200);
    EXPECT_EQ(border.ActiveFrameIndex(), 1);
    ASSERT_TRUE(border.SetBorder(0));
    EXPECT_EQ(border.ActiveFrameIndex(), -1);
    frame.Clear();
    border.DealFrameAt(frame.Data(), frame.Info(), 250);
    EXPECT_EQ(frame.EdgeFrame(), 0);
    border.UnInit();
}

TEST_F(BorderTest, RestartRestoresTheSelection) {
    AddStandardGifs();
    {
        qmtest::TestKernal kernal;
        CVideoEffectBorder border;
        ASSERT_TRUE(border.Init());
        ASSERT_TRUE(border.SetBorder(1));
        border.UnInit();
        EXPECT_TRUE(kernal.Chain().Empty());
    }
    m_oHome.Restart();
    qmtest::TestKernal kernal;
    qmtest::MessageRecorder recorder(kChannel);
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    EXPECT_EQ(border.GetCurBorder(), 1);
    EXPECT_FALSE(kernal.Chain().Empty());
    VideoFrame frame;
    kernal.OnVideoFrame(frame.Data(), kStride * kHeight, 0);
    EXPECT_EQ(frame.EdgeFrame(), 0);
    EXPECT_TRUE(Delivered(recorder).empty());
    border.UnInit();
}

TEST_F(BorderTest, SavedNameWithoutABorderLeavesTheSetting) {
    AddStandardGifs();
    AfxGetConfigManager()->SetString("VEBorder", "BorderName", "gone", 0);
    qmtest::TestKernal kernal;
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    EXPECT_EQ(border.GetCurBorder(), -1);
    EXPECT_TRUE(kernal.Chain().Empty());
    EXPECT_EQ(StoredName(), "gone");
    border.UnInit();
}

TEST_F(BorderTest, SavedNameThatCannotLoadIsCleared) {
    AddStandardGifs();
    AfxGetConfigManager()->SetString("VEBorder", "BorderName", "still", 0);
    qmtest::TestKernal kernal;
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    EXPECT_EQ(border.GetCurBorder(), -1);
    EXPECT_TRUE(kernal.Chain().Empty());
    EXPECT_EQ(StoredName(), "");
    border.UnInit();
}

TEST_F(BorderTest, NewFrameSizeIsScaledTo) {
    AddGif("delay10.gif", "a.gif");
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    ASSERT_TRUE(border.SetBorder(0));
    const int width = 320, height = 240, stride = platform::DibRowBytes(width, 24);
    std::vector<uint8_t> small(size_t(stride) * height, 0);
    const BITMAPINFO info = platform::MakeBgr24Info(width, height);
    border.DealFrameAt(small.data(), &info, 0);
    // The bottom-right corner (first memory row, last pixel) is edge; the
    // middle is not.
    EXPECT_NEAR(small[3 * (width - 5)], 200, 4);
    EXPECT_EQ(small[size_t(stride) * (height / 2) + 3 * (width / 2)], 0);
    border.UnInit();
}

// The frame equals the scaled GIF frame blended over it whole, pixel for
// pixel, though only its visible runs are drawn; the 64 × 48 fixture scaled
// up gives partly transparent edges as well as opaque and clear pixels.
TEST_F(BorderTest, DrawingEqualsBlendingTheWholeScaledFrame) {
    AddGif("delay10.gif", "a.gif");
    CVideoEffectBorder border;
    ASSERT_TRUE(border.Init());
    ASSERT_TRUE(border.SetBorder(0));
    std::vector<gfx::AnimationFrame> frames;
    ASSERT_TRUE(gfx::LoadAnimation(Fixture("delay10.gif"), frames));
    const gfx::Bitmap scaled = gfx::ScaleBitmap(frames[0].picture, kWidth, kHeight);
    int partial = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t alpha = scaled.Pixel(x, y) >> 24;
            partial += alpha != 0 && alpha != 255;
        }
    }
    EXPECT_GT(partial, 0) << "the fixture should give partly transparent pixels";

    VideoFrame ours;
    VideoFrame expected;
    // A textured background, so a wrong blend cannot hide behind one colour.
    for (int i = 0; i < kStride * kHeight; ++i) {
        ours.Data()[i] = expected.Data()[i] = uint8_t(i * 31 + i / kStride);
    }
    border.DealFrameAt(ours.Data(), ours.Info(), 0);
    gfx::DrawBitmap(gfx::FrameView(expected.Data(), *expected.Info()), scaled, 0, 0);
    EXPECT_EQ(0, std::memcmp(ours.Data(), expected.Data(), size_t(kStride) * kHeight));
    border.UnInit();
}

// The kernel starts the three effects with their saved selections and
// stops them again.
TEST_F(BorderTest, KernelStartsAndStopsTheEffects) {
    AddStandardGifs();
    AfxGetConfigManager()->SetInt("VEPendant", "PendantID", 5);
    AfxGetConfigManager()->SetBool("VEFaceThin", "Enable", true);
    AfxGetConfigManager()->SetString("VEBorder", "BorderName", "b", 0);
    CDeDOvuzud kernel;
    ASSERT_TRUE(kernel.Init());
    IDataManager* data = AfxGetDataManager();
    auto* pendant = dynamic_cast<IDataVideoEffectPendant*>(data->GetData("modVideoEffectPendant"));
    auto* faceThin = dynamic_cast<IDataVEFaceThin*>(data->GetData("modVideoEffectFaceThin"));
    auto* border = dynamic_cast<IDataVEBorder*>(data->GetData("modVideoEffectBorder"));
    ASSERT_NE(pendant, nullptr);
    ASSERT_NE(faceThin, nullptr);
    ASSERT_NE(border, nullptr);
    EXPECT_EQ(pendant->GetPendantID(), 5);
    EXPECT_TRUE(faceThin->GetEnable());
    EXPECT_EQ(border->GetCurBorder(), 1);
    kernel.UnInit();
    EXPECT_EQ(data->GetData("modVideoEffectPendant"), nullptr);
    EXPECT_EQ(data->GetData("modVideoEffectFaceThin"), nullptr);
    EXPECT_EQ(data->GetData("modVideoEffectBorder"), nullptr);
    EXPECT_TRUE(kernel.DealChain().Empty());
}

TEST_F(BorderTest, UnInitWithoutInitIsHarmless) {
    CVideoEffectBorder border;
    border.UnInit();
    EXPECT_EQ(border.GetCurBorder(), -1);
}

}  // namespace
