// The face thin: its settings and switch, and which rows of the frame end up
// where after the stretch.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "effect/video_effect_face_thin.h"
#include "host/config_manager.h"
#include "host/message_manager.h"
#include "tests/common/message_recorder.h"
#include "tests/common/test_home.h"
#include "tests/common/test_kernal.h"

namespace {

const char kChannel[] = "modVideoEffectFaceThin_ob";
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kStride = kWidth * 3;

// A frame whose every row, counted from the top, carries its own number in
// the green byte (row / 2, so 480 rows fit a byte) and a constant blue and
// red: after a vertical stretch each row tells which source row it came from.
class RowFrame {
  public:
    RowFrame()
        : m_vData(size_t(kStride) * kHeight), m_oInfo(platform::MakeBgr24Info(kWidth, kHeight)) {
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = Row(y);
            for (int x = 0; x < kWidth; ++x) {
                row[3 * x] = 30;
                row[3 * x + 1] = uint8_t(y / 2);
                row[3 * x + 2] = 200;
            }
        }
        m_vOriginal = m_vData;
    }
    unsigned char* Data() { return m_vData.data(); }
    const BITMAPINFO* Info() const { return &m_oInfo; }
    uint8_t* Row(int y) { return m_vData.data() + size_t(kHeight - 1 - y) * kStride; }
    // The source row (top-down) that row `y` shows, read from its middle pixel.
    int SourceRowOf(int y) { return 2 * Row(y)[3 * (kWidth / 2) + 1]; }
    bool Unchanged() const { return m_vData == m_vOriginal; }
    // True when every pixel of row `y` equals the row's first pixel.
    bool RowIsUniform(int y) {
        const uint8_t* row = Row(y);
        for (int x = 1; x < kWidth; ++x) {
            if (row[3 * x] != row[0] || row[3 * x + 1] != row[1] || row[3 * x + 2] != row[2]) {
                return false;
            }
        }
        return true;
    }

  private:
    std::vector<uint8_t> m_vData;
    std::vector<uint8_t> m_vOriginal;
    BITMAPINFO m_oInfo;
};

std::vector<std::string> Delivered(qmtest::MessageRecorder& recorder) {
    AfxGetMessageManager()->Flush();
    std::vector<std::string> out;
    for (const qmtest::Notification& n : recorder.Snapshot()) {
        std::string text = std::to_string(n.code) + ":[";
        for (size_t i = 0; i < n.args.size(); ++i) {
            const bool* flag = n.args[i].Get<bool>();
            text += (i > 0 ? ", " : "") + (flag != nullptr ? std::string(*flag ? "true" : "false")
                                                           : "?" + n.args[i].ToString());
        }
        out.push_back(text + "]");
    }
    return out;
}

class FaceThinTest : public ::testing::Test {
  protected:
    qmtest::TestHome m_oHome;
};

// Rows of the stretched picture against the band 2r … H − 2r it comes from:
// the top row shows the band's first row, the bottom row its last, and the
// middle maps linearly; each row stays uniform across its width.
struct StretchRow {
    const char* name;
    int ratio;
};

// Rows print as their names in test listings.
void PrintTo(const StretchRow& row, std::ostream* os) {
    *os << row.name;
}

class FaceThinStretchTest : public ::testing::TestWithParam<StretchRow> {
  protected:
    qmtest::TestHome m_oHome;
};

TEST_P(FaceThinStretchTest, BandFillsTheFrame) {
    const int r = GetParam().ratio;
    qmtest::TestKernal kernal;
    CVideoEffectFaceThin faceThin;
    ASSERT_TRUE(faceThin.Init());
    faceThin.SetStretchRatio(r);
    ASSERT_TRUE(faceThin.SetEnable(true));
    RowFrame frame;
    kernal.OnVideoFrame(frame.Data(), kStride * kHeight, 0);

    const int first = 2 * r;               // first source row
    const int last = kHeight - 2 * r - 1;  // last source row
    const double scale = double(kHeight - 4 * r) / kHeight;
    for (int y = 0; y < kHeight; ++y) {
        ASSERT_TRUE(frame.RowIsUniform(y)) << "row " << y;
        // Bilinear sampling at the centre of destination row y; the row
        // numbers are stored halved, so allow one step of 2 plus the blend.
        const double centre = first + (y + 0.5) * scale - 0.5;
        const int shown = frame.SourceRowOf(y);
        EXPECT_NEAR(shown, centre, 3.0) << "row " << y;
        EXPECT_GE(shown, first - 1) << "row " << y;
        EXPECT_LE(shown, last + 1) << "row " << y;
    }
    EXPECT_NEAR(frame.SourceRowOf(0), first, 2);
    EXPECT_NEAR(frame.SourceRowOf(kHeight - 1), last, 2);
    // Blue and red were constant and stay so.
    EXPECT_EQ(frame.Row(100)[0], 30);
    EXPECT_EQ(frame.Row(100)[2], 200);
    faceThin.UnInit();
}

INSTANTIATE_TEST_SUITE_P(Ratios, FaceThinStretchTest,
                         ::testing::Values(StretchRow{"R10Rows20To459", 10},
                                           StretchRow{"R100Rows200To279", 100},
                                           StretchRow{"R1Rows2To477", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaceThinTest, RatioZeroLeavesFramesUntouchedInTheChain) {
    qmtest::TestKernal kernal;
    CVideoEffectFaceThin faceThin;
    ASSERT_TRUE(faceThin.Init());
    faceThin.SetStretchRatio(-5);
    EXPECT_EQ(faceThin.GetStretchRatio(), 0);
    int stored = -1;
    ASSERT_TRUE(AfxGetConfigManager()->GetInt("VEFaceThin", "StretchRatio", stored));
    EXPECT_EQ(stored, 0);
    faceThin.SetEnable(true);
    EXPECT_FALSE(kernal.Chain().Empty());
    RowFrame frame;
    kernal.OnVideoFrame(frame.Data(), kStride * kHeight, 0);
    EXPECT_TRUE(frame.Unchanged());
    faceThin.UnInit();
}

TEST_F(FaceThinTest, RatioIsClampedTo100) {
    CVideoEffectFaceThin faceThin;
    ASSERT_TRUE(faceThin.Init());
    faceThin.SetStretchRatio(250);
    EXPECT_EQ(faceThin.GetStretchRatio(), 100);
    int stored = -1;
    ASSERT_TRUE(AfxGetConfigManager()->GetInt("VEFaceThin", "StretchRatio", stored));
    EXPECT_EQ(stored, 100);
    faceThin.UnInit();
}

TEST_F(FaceThinTest, StoredRatioIsClampedAtInit) {
    AfxGetConfigManager()->SetInt("VEFaceThin", "StretchRatio", 1000);
    CVideoEffectFaceThin faceThin;
    ASSERT_TRUE(faceThin.Init());
    EXPECT_EQ(faceThin.GetStretchRatio(), 100);
    faceThin.UnInit();
}

TEST_F(FaceThinTest, SwitchNotifiesOnlyOnChange) {
    qmtest::TestKernal kernal;
    qmtest::MessageRecorder recorder(kChannel);
    CVideoEffectFaceThin faceThin;
    ASSERT_TRUE(faceThin.Init());
    EXPECT_FALSE(faceThin.GetEnable());

    EXPECT_TRUE(faceThin.SetEnable(false));  // already off: nothing written or sent
    bool stored = true;
    EXPECT_FALSE(AfxGetConfigManager()->GetBool("VEFaceThin", "Enable", stored));

    EXPECT_TRUE(faceThin.SetEnable(true));
    EXPECT_TRUE(faceThin.SetEnable(true));
    EXPECT_TRUE(faceThin.GetEnable());
    EXPECT_FALSE(kernal.Chain().Empty());
    EXPECT_TRUE(faceThin.SetEnable(false));
    EXPECT_FALSE(faceThin.GetEnable());
    EXPECT_TRUE(kernal.Chain().Empty());
    EXPECT_EQ(Delivered(recorder), (std::vector<std::string>{"0:[true]", "0:[false]"}));
    faceThin.UnInit();
}

TEST_F(FaceThinTest, EnabledAtStartJoinsSilentlyAndRestartKeepsTheRatio) {
    {
        qmtest::TestKernal kernal;
        CVideoEffectFaceThin faceThin;
        ASSERT_TRUE(faceThin.Init());
        faceThin.SetStretchRatio(40);
        faceThin.SetEnable(true);
        faceThin.UnInit();
        // Left for the kernel's ClearVideoDeal, as at a real shut-down.
        kernal.ClearVideoDeal();
    }
    m_oHome.Restart();
    qmtest::TestKernal kernal;
    qmtest::MessageRecorder recorder(kChannel);
    CVideoEffectFaceThin faceThin;
    ASSERT_TRUE(faceThin.Init());
    EXPECT_TRUE(faceThin.GetEnable());
    EXPECT_EQ(faceThin.GetStretchRatio(), 40);
    EXPECT_FALSE(kernal.Chain().Empty());
    EXPECT_TRUE(Delivered(recorder).empty());
    faceThin.UnInit();
    EXPECT_EQ(AfxGetDataManager()->GetData("modVideoEffectFaceThin"), nullptr);
    kernal.ClearVideoDeal();
}

TEST_F(FaceThinTest, FrameTooSmallForTheBandPassesUnchanged) {
    CVideoEffectFaceThin faceThin;
    faceThin.SetStretchRatio(30);  // 4r = 120 rows
    std::vector<uint8_t> frame(size_t(platform::DibRowBytes(64, 24)) * 120, 77);
    const std::vector<uint8_t> original = frame;
    const BITMAPINFO info = platform::MakeBgr24Info(64, 120);
    faceThin.DealFrame(frame.data(), &info, 0);
    EXPECT_EQ(frame, original);
}

}  // namespace
