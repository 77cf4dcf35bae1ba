// The logo stage with a Logo.png of the test's own in the assets folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "effect/video_effect_logo.h"
#include "gfx/picture.h"
#include "tests/common/test_home.h"
#include "tests/common/test_kernal.h"

namespace {

// Draws a generated logo into synthetic 24-bit frames and checks which pixels change. A test
// writes Logo.png into its own home, starts the stage with Init, which also joins it to the
// kernel's chain, sends a Frame through the kernel and reads back the bounding box of the changed
// pixels. The picture has to exist before Init, because Init fails without it. Frames are stored
// bottom-up, but coordinates in the tests count from the top.
struct Bgr {
    uint8_t b, g, r;
    bool operator==(const Bgr&) const = default;
};

// The channels are cast to int because a uint8_t would be streamed as a character and make failure
// messages unreadable.
std::ostream& operator<<(std::ostream& out, const Bgr& p) {
    return out << "(b " << int(p.b) << ", g " << int(p.g) << ", r " << int(p.r) << ")";
}

// Differs from kLogo in each channel, so an opaque logo pixel cannot be mistaken for background by
// Changed().
const Bgr kBackground{0x40, 0x50, 0x60};

class Frame {
  public:
    Frame(int width, int height)
        : m_nWidth(width),
          m_nHeight(height),
          m_nStride(platform::DibRowBytes(width, 24)),
          m_vData(size_t(m_nStride) * height),
          m_oInfo(platform::MakeBgr24Info(width, height)) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                uint8_t* p = Pixel(x, y);
                p[0] = kBackground.b;
                p[1] = kBackground.g;
                p[2] = kBackground.r;
            }
        }
    }
    unsigned char* Data() { return m_vData.data(); }
    const BITMAPINFO* Info() const { return &m_oInfo; }
    Bgr At(int x, int y) {
        uint8_t* p = Pixel(x, y);
        return {p[0], p[1], p[2]};
    }
    // The top-down rectangle of pixels that differ from the background.
    struct Box {
        int left = -1, top = -1, right = -1, bottom = -1;
    };
    // Rows are scanned from the top, so the first differing row fixes top and the latest one
    // overwrites bottom, while left and right need a running minimum and maximum. An untouched
    // frame gives -1 on all four sides.
    Box Changed() {
        Box box;
        for (int y = 0; y < m_nHeight; ++y) {
            for (int x = 0; x < m_nWidth; ++x) {
                if (At(x, y) == kBackground) {
                    continue;
                }
                if (box.left < 0 || x < box.left) {
                    box.left = x;
                }
                if (box.top < 0) {
                    box.top = y;
                }
                box.right = std::max(box.right, x);
                box.bottom = y;
            }
        }
        return box;
    }

  private:
    // Row 0 is the last row in memory. In a 640 × 480 frame, y = 474 is memory row 480 - 1 - 474 =
    // 5, which starts at byte 5 × 1920 = 9600.
    uint8_t* Pixel(int x, int y) {
        return &m_vData[size_t(m_nHeight - 1 - y) * m_nStride + size_t(x) * 3];
    }
    // Height and stride must stay declared before m_vData: members are initialised in declaration
    // order and the buffer size is computed from m_nStride.
    int m_nWidth;
    int m_nHeight;
    int m_nStride;
    std::vector<unsigned char> m_vData;
    BITMAPINFO m_oInfo;
};

class LogoTest : public ::testing::Test {
  protected:
    // An opaque logo of one colour; `transparentLeft` columns have alpha 0.
    void MakeLogo(int width, int height, int transparentLeft = 0) {
        gfx::Bitmap logo(width, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // The transparent pixels are white rather than background-coloured, so copying
                // them without regard to alpha would show up in the frame.
                logo.SetPixel(x, y,
                              x < transparentLeft ? gfx::MakeArgb(0, 0xFF, 0xFF, 0xFF)
                                                  : gfx::MakeArgb(0xFF, 0x10, 0x20, 0x30));
            }
        }
        std::string error;
        ASSERT_TRUE(gfx::SavePng(logo, m_oHome.Assets() + "Logo.png", &error)) << error;
    }

    qmtest::TestHome m_oHome;
    qmtest::TestKernal m_oKernal;
};

// The colour MakeLogo paints, MakeArgb(0xFF, 0x10, 0x20, 0x30), with its bytes in blue, green, red
// order.
const Bgr kLogo{0x30, 0x20, 0x10};

TEST_F(LogoTest, SitsFivePixelsFromTheLeftAndBottomEdges) {
    MakeLogo(100, 40);
    CVideoEffectLogo logo;
    ASSERT_TRUE(logo.Init());
    EXPECT_FALSE(m_oKernal.Chain().Empty());
    Frame frame(640, 480);
    m_oKernal.OnVideoFrame(frame.Data(), 640 * 3 * 480, 0);
    Frame::Box box = frame.Changed();
    // For a 100 × 40 logo with a margin of 5: right = 5 + 100 - 1 = 104, top = 480 - 5 - 40 = 435,
    // bottom = 435 + 40 - 1 = 474.
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.right, 104);
    EXPECT_EQ(box.top, 435);
    EXPECT_EQ(box.bottom, 474);
    EXPECT_EQ(frame.At(5, 435), kLogo);
    EXPECT_EQ(frame.At(104, 474), kLogo);
    // The neighbours just left of and just below the logo's bottom-left corner region must still
    // be background.
    EXPECT_EQ(frame.At(4, 474), kBackground);
    EXPECT_EQ(frame.At(5, 475), kBackground);

    std::string log = m_oHome.ReadLog("QmVVideoEffect.txt");
    EXPECT_NE(log.find("CVideoEffectLogo: OnNotifyFrameSize::width=640;height=480;bitcount=24"),
              std::string::npos)
        << log;
}

TEST_F(LogoTest, TransparentPixelsLeaveTheFrameUntouched) {
    MakeLogo(100, 40, 30);
    CVideoEffectLogo logo;
    ASSERT_TRUE(logo.Init());
    Frame frame(640, 480);
    m_oKernal.OnVideoFrame(frame.Data(), 640 * 3 * 480, 0);
    // The 30 transparent columns land on x = 5 to 34, so the first opaque column is 35.
    for (int y = 435; y <= 474; ++y) {
        for (int x = 5; x < 35; ++x) {
            ASSERT_EQ(frame.At(x, y), kBackground) << x << ", " << y;
        }
    }
    EXPECT_EQ(frame.At(35, 435), kLogo);
    EXPECT_EQ(frame.Changed().left, 35);
}

TEST_F(LogoTest, MissingLogoKeepsTheStageOutOfTheChain) {
    CVideoEffectLogo logo;
    EXPECT_FALSE(logo.Init());
    EXPECT_TRUE(m_oKernal.Chain().Empty());
    std::string log = m_oHome.ReadLog("QmVVideoEffect.txt");
    EXPECT_NE(log.find("OnNotifyFrameSize::加载logo图片(" + m_oHome.Assets() + "Logo.png)失败"),
              std::string::npos)
        << log;

    // Refused every time until the file is there, then admitted.
    EXPECT_FALSE(m_oKernal.AddVideoDeal(&logo));
    // The same object is offered again without a new Init, so admission itself has to look for the
    // file afresh.
    MakeLogo(100, 40);
    EXPECT_TRUE(m_oKernal.AddVideoDeal(&logo));
}

TEST_F(LogoTest, UnreadableLogoIsRefused) {
    // The file exists but cannot be decoded, a different failure from a missing one.
    std::FILE* file = std::fopen((m_oHome.Assets() + "Logo.png").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("not a picture", file);
    std::fclose(file);
    CVideoEffectLogo logo;
    EXPECT_FALSE(logo.Init());
    EXPECT_TRUE(m_oKernal.Chain().Empty());
}

TEST_F(LogoTest, FollowsTheBottomEdgeWhenTheFrameSizeChanges) {
    MakeLogo(100, 40);
    CVideoEffectLogo logo;
    ASSERT_TRUE(logo.Init());
    BITMAPINFO small = platform::MakeBgr24Info(320, 240);
    // OnVideoFrame receives only a byte count, so the new dimensions must be announced before the
    // smaller frame is sent. The logo then spans rows 240 - 5 - 40 = 195 to 234.
    m_oKernal.OnFrameSizeChange(&small);
    Frame frame(320, 240);
    m_oKernal.OnVideoFrame(frame.Data(), 320 * 3 * 240, 0);
    Frame::Box box = frame.Changed();
    EXPECT_EQ(box.left, 5);
    EXPECT_EQ(box.right, 104);
    EXPECT_EQ(box.top, 195);
    EXPECT_EQ(box.bottom, 234);
}

TEST_F(LogoTest, LogoTallerThanTheFrameDoesNotShowAndAWideOneIsCut) {
    // A logo whose top would lie above the frame (taller than 480 - 5) gets
    // its top far outside and shows nothing; a wide one is cut at the right.
    struct Row {
        const char* name;
        int width, height;
        Frame::Box expected;
    };
    // The default box, all -1, is what Changed() returns for an untouched frame.
    const Frame::Box nothing{};
    // Height 475 puts the top at 480 - 5 - 475 = 0 and still shows; 476 puts it at -1 and nothing
    // is drawn. Width 800 would reach x = 804 and is cut at 639.
    const Row rows[] = {
        {"just fits", 50, 475, {5, 0, 54, 474}},
        {"one row too tall", 50, 476, nothing},
        {"taller", 50, 600, nothing},
        {"wider", 800, 40, {5, 435, 639, 474}},
        {"both", 900, 900, nothing},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        MakeLogo(row.width, row.height);
        CVideoEffectLogo logo;
        ASSERT_TRUE(logo.Init());
        Frame frame(640, 480);
        m_oKernal.OnVideoFrame(frame.Data(), 640 * 3 * 480, 0);
        Frame::Box box = frame.Changed();
        EXPECT_EQ(box.left, row.expected.left);
        EXPECT_EQ(box.top, row.expected.top);
        EXPECT_EQ(box.right, row.expected.right);
        EXPECT_EQ(box.bottom, row.expected.bottom);
        // Leave the chain before the object goes out of scope, so the next row's frame meets only
        // its own logo.
        m_oKernal.RemoveVideoDeal(&logo);
    }
}

TEST_F(LogoTest, DrawWithoutALogoLogsAndLeavesTheFrame) {
    CVideoEffectLogo logo;
    Frame frame(640, 480);
    // Calls the stage directly without Init, so no picture has been loaded when drawing is
    // attempted.
    logo.DealFrame(frame.Data(), frame.Info(), 0);
    EXPECT_EQ(frame.Changed().left, -1);
    EXPECT_NE(m_oHome.ReadLog("QmVVideoEffect.txt").find("DrawLogo时m_pImageLogo==NULL"),
              std::string::npos);
    EXPECT_EQ(logo.GetDealType(), 2);
}

}  // namespace
