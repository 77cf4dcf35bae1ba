// The text overlay as a stage of the real chain: lay-out, scroll clock,
// colours, fonts, settings and the enable notification.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "effect/video_effect_text.h"
#include "host/config_manager.h"
#include "host/host.h"
#include "host/message_manager.h"
#include "tests/common/message_recorder.h"
#include "tests/common/test_home.h"
#include "tests/common/test_kernal.h"

namespace {

// FakeClock is handed to the stage's constructor as a plain function and carries no state of its
// own, so the time it reports lives here. The value outlives a single test; each test that uses
// the clock therefore assigns a start value before it builds the stage.
std::atomic<uint32_t> g_nNow{0};
uint32_t FakeClock() {
    return g_nNow;
}

constexpr int kWidth = 640;
constexpr int kHeight = 480;
// 640 pixels of 3 bytes make 1920, already a multiple of 4, so the rows of this 24-bit bitmap have
// no padding. Another width would need the stride rounded up.
constexpr int kStride = 1920;

// Member order matches the byte order of a pixel in the buffer, so braces list blue first. The
// defaulted comparison is what EXPECT_EQ and CountPixels rely on.
struct Bgr {
    uint8_t b, g, r;
    bool operator==(const Bgr&) const = default;
};

// Lets gtest print a mismatching pixel. Without the int conversions the uint8_t members would be
// streamed as characters.
std::ostream& operator<<(std::ostream& out, const Bgr& p) {
    return out << "(b " << int(p.b) << ", g " << int(p.g) << ", r " << int(p.r) << ")";
}

class Frame {
  public:
    // Two frames built with the same fill are byte for byte equal, which lets a second, undrawn
    // Frame serve as the reference in the memcmp checks.
    explicit Frame(Bgr fill = {0x40, 0x40, 0x40}) : m_vData(size_t(kStride) * kHeight) {
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                Set(x, y, fill);
            }
        }
    }
    unsigned char* Data() { return m_vData.data(); }
    // Top-down coordinates; the buffer is bottom-up.
    Bgr At(int x, int y) const {
        // Flips y: row 479, the bottom of the picture, is at offset 0, and row 0 starts at 479 *
        // 1920 = 919680. Nothing is range checked, so x must stay in 0 to 639 and y in 0 to 479.
        const uint8_t* p = &m_vData[size_t(kHeight - 1 - y) * kStride + size_t(x) * 3];
        return {p[0], p[1], p[2]};
    }
    void Set(int x, int y, Bgr value) {
        uint8_t* p = &m_vData[size_t(kHeight - 1 - y) * kStride + size_t(x) * 3];
        p[0] = value.b;
        p[1] = value.g;
        p[2] = value.r;
    }
    bool RowIs(int y, Bgr value) const {
        for (int x = 0; x < kWidth; ++x) {
            if (!(At(x, y) == value)) {
                return false;
            }
        }
        return true;
    }

  private:
    std::vector<unsigned char> m_vData;
};

// Members are built in declaration order and destroyed in reverse, so the home exists before the
// kernal is made and outlives it. Keep m_oHome declared ahead of m_pKernal.
class TextTest : public ::testing::Test {
  protected:
    TextTest() : m_pKernal(std::make_unique<qmtest::TestKernal>()) {
        m_oInfo = platform::MakeBgr24Info(kWidth, kHeight);
    }

    // Draws one frame at `now` (default: the stage's last step, so no step).
    void Draw(CVideoEffectText& text, Frame& frame) {
        // Passing the last step's own tick makes the elapsed time zero, below even the shortest
        // interval of 5 ms, so textX is the same before and after the draw.
        text.DealFrameAt(frame.Data(), &m_oInfo, text.GetPlacement().lastStepTick);
    }
    void DrawAt(CVideoEffectText& text, Frame& frame, uint32_t now) {
        text.DealFrameAt(frame.Data(), &m_oInfo, now);
    }
    // The chain counts as containing the text stage as soon as it is not empty, which holds only
    // while a test adds no other stage to it.
    bool InChain() { return !m_pKernal->Chain().Empty(); }

    qmtest::TestHome m_oHome;
    std::unique_ptr<qmtest::TestKernal> m_pKernal;
    BITMAPINFO m_oInfo;
};

// The text stands outside the right edge right after enabling, so the first
// frame shows the band alone.
void EnableBandOnly(CVideoEffectText& text) {
    // Moving left starts the text at x = 640, one pixel past the last column. Only a draw without
    // a step, or a look at pixels far from the right edge, is sure to see the band without
    // letters.
    text.SetMoveDirection(eMoveLeft);
    text.SetEnable(true);
}

TEST_F(TextTest, BandPositionFollowsTextPos) {
    struct Row {
        const char* name;
        int pos;
    };
    const Row rows[] = {{"bottom", 0}, {"middle", 50}, {"top", 100}};
    const Bgr background{0x40, 0x40, 0x40};
    const Bgr band{0x30, 0x20, 0x10};  // COLORREF 0x00302010 read as B, G, R
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CVideoEffectText text;
        ASSERT_TRUE(text.Init());
        text.SetBkColor(0x00302010);
        text.SetBkAlpha(255);
        text.SetTextPos(row.pos);
        EnableBandOnly(text);
        CVideoEffectText::Placement placement = text.GetPlacement();
        const int height = static_cast<int>(placement.textHeight);
        ASSERT_GT(height, 0);
        // The position is a percentage of the free height, measured from the bottom. With a text
        // height of 24, for instance, position 0 gives 456, 50 gives 228 and 100 gives 0.
        const int top = static_cast<int>((1 - row.pos / 100.0) * (kHeight - height));
        EXPECT_EQ(placement.bandTop, top);
        EXPECT_EQ(placement.textY, top);
        if (row.pos == 0) {
            EXPECT_EQ(top + height, kHeight);  // bottom on the bottom edge
        } else if (row.pos == 100) {
            EXPECT_EQ(top, 0);
        } else {
            // The cast drops the fraction when the free height is odd: a height of 25 leaves 455,
            // so top is 227 with 228 rows below. Hence a difference of one is accepted.
            EXPECT_LE(std::abs(top - (kHeight - top - height)), 1);  // centred
        }

        Frame frame(background);
        Draw(text, frame);
        // The first and last band rows, together with the untouched rows just outside, pin the
        // band to exactly textHeight rows. The guards below keep the neighbour rows inside the
        // buffer when the band touches an edge.
        EXPECT_TRUE(frame.RowIs(top, band));
        EXPECT_TRUE(frame.RowIs(top + height - 1, band));
        if (top > 0) {
            EXPECT_TRUE(frame.RowIs(top - 1, background));
        }
        if (top + height < kHeight) {
            EXPECT_TRUE(frame.RowIs(top + height, background));
        }
        // UnInit takes the stage out of the chain and clears its data manager entry, so the next
        // round's instance starts without a trace of this one.
        text.UnInit();
    }
}

TEST_F(TextTest, TextPosFarOutsideMovesTheBandOffThePicture) {
    // By the formula in the test above, -1000 puts the band at 11 times the free height, far below
    // the picture, and 1000 at -9 times, far above. The int limits give a magnitude of about 9.8e9
    // for a height of 24, more than an int can hold.
    const int positions[] = {-1000, 1000, INT_MIN, INT_MAX};
    for (int pos : positions) {
        SCOPED_TRACE(pos);
        CVideoEffectText text;
        ASSERT_TRUE(text.Init());
        text.SetBkAlpha(255);
        text.SetTextPos(pos);
        EnableBandOnly(text);
        Frame frame;
        Frame untouched;
        Draw(text, frame);
        EXPECT_EQ(0, memcmp(frame.Data(), untouched.Data(), size_t(kStride) * kHeight));
        // The position is kept as given and not clamped, even when nothing of the band is visible.
        EXPECT_EQ(text.GetTextPos(), pos);
        text.UnInit();
    }
}

TEST_F(TextTest, ScrollWrapsAtTheEdges) {
    struct Row {
        const char* name;
        int direction;
        bool fromRight;
    };
    const Row rows[] = {{"left", eMoveLeft, true}, {"right", eMoveRight, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CVideoEffectText text;
        ASSERT_TRUE(text.Init());
        text.SetText("A wrapping line of text");
        text.SetMoveDirection(row.direction);
        text.SetEnable(true);
        CVideoEffectText::Placement placement = text.GetPlacement();
        const float w = placement.textWidth;
        ASSERT_GT(w, 0);
        // The start lies just outside the edge the text enters from: the frame width when moving
        // left, minus the text width when moving right.
        const float start = row.fromRight ? kWidth : -w;
        EXPECT_EQ(placement.textX, start);

        // Speed 100 steps every 5 ms; drive the clock past one full pass.
        Frame frame;
        uint32_t now = placement.lastStepTick;
        float expected = start;
        bool wrapped = false;
        // A pass covers kWidth + w pixels at 2 per step, and the wrap needs the text strictly past
        // the edge. With w = 200, step 420 lands exactly on the edge, step 421 wraps, and step
        // 422, the last one, moves the new pass on by 2.
        const int steps = static_cast<int>((kWidth + w) / 2) + 2;
        for (int i = 0; i < steps; ++i) {
            now += 5;
            DrawAt(text, frame, now);
            if (row.fromRight) {
                expected -= 2;
                if (expected + w < 0) {
                    // The wrap sets x back to the start position and does not carry over the
                    // pixels by which it overshot.
                    expected = kWidth;
                    wrapped = true;
                }
            } else {
                expected += 2;
                if (expected > kWidth) {
                    expected = -w;
                    wrapped = true;
                }
            }
            // The model repeats the same float steps from the same start, so exact equality is
            // expected. ASSERT stops at the first wrong step, as every later one would fail too.
            ASSERT_EQ(text.GetPlacement().textX, expected) << "step " << i;
        }
        EXPECT_TRUE(wrapped);
        EXPECT_EQ(text.GetPlacement().textX, start + (row.fromRight ? -2 : 2))
            << "the pass after the wrap starts one step in";
        text.UnInit();
    }
}

TEST_F(TextTest, StandingTextStaysAtTheLeftEdgeAndRestartsTheClockWhenItMoves) {
    g_nNow = 1000;
    CVideoEffectText text(FakeClock);
    ASSERT_TRUE(text.Init());
    text.SetMoveDirection(eMoveNone);
    text.SetEnable(true);
    EXPECT_EQ(text.GetPlacement().textX, 0);
    Frame frame;
    // Forty frames 50 ms apart bring the clock from 1000 to 3000, far beyond the 5 ms interval,
    // yet neither x nor the last step tick may change.
    for (int i = 0; i < 40; ++i) {
        g_nNow += 50;
        text.DealFrame(frame.Data(), &m_oInfo, 0);
    }
    EXPECT_EQ(text.GetPlacement().textX, 0);
    EXPECT_EQ(text.GetPlacement().lastStepTick, 1000u) << "standing text keeps no clock";

    // Starting to move has to take 3000 as the new last step. With the old tick of 1000 the next
    // frame would see over 2000 ms elapsed and step at once, where the checks below expect no step
    // at 3004 and the first at 3005.
    text.SetMoveDirection(eMoveLeft);
    EXPECT_EQ(text.GetPlacement().lastStepTick, g_nNow.load());
    EXPECT_EQ(text.GetPlacement().textX, kWidth);
    g_nNow += 4;
    text.DealFrame(frame.Data(), &m_oInfo, 0);
    EXPECT_EQ(text.GetPlacement().textX, kWidth) << "less than 5 ms since the restart";
    g_nNow += 1;
    text.DealFrame(frame.Data(), &m_oInfo, 0);
    EXPECT_EQ(text.GetPlacement().textX, kWidth - 2);

    // Leaving another moving direction keeps the clock running.
    const uint32_t tick = text.GetPlacement().lastStepTick;
    g_nNow += 3;
    // The tick stays at 3005 although the clock reads 3008; only x is reset, to the starting point
    // of the new direction.
    text.SetMoveDirection(eMoveRight);
    EXPECT_EQ(text.GetPlacement().lastStepTick, tick);
    EXPECT_EQ(text.GetPlacement().textX, -text.GetPlacement().textWidth);
    text.UnInit();
}

TEST_F(TextTest, TickWrapIsASmallStep) {
    g_nNow = 0xFFFFFFFEu;
    CVideoEffectText text(FakeClock);
    ASSERT_TRUE(text.Init());
    text.SetEnable(true);
    Frame frame;
    // The elapsed time has to come from unsigned 32-bit arithmetic: 3 - 0xFFFFFFFE is 5, just
    // enough for one step at the default speed of 100. The default direction moves left, hence
    // kWidth - 2 below.
    g_nNow += 5;  // wraps to 3
    text.DealFrame(frame.Data(), &m_oInfo, 0);
    EXPECT_EQ(text.GetPlacement().textX, kWidth - 2);
    text.UnInit();
}

TEST_F(TextTest, SpeedIsClampedWhenUsed) {
    struct Row {
        const char* name;
        unsigned char speed;
        unsigned char used;
        uint32_t intervalMs;
    };
    // The intervals follow (101 - speed) * 5 on the corrected speed: 1 gives 500, 50 gives 255 and
    // 100 gives 5. Speeds outside 1 to 100 are brought to the nearer end first.
    const Row rows[] = {{"zero is slowest", 0, 1, 500},
                        {"one", 1, 1, 500},
                        {"middle", 50, 50, 255},
                        {"hundred", 100, 100, 5},
                        {"above is fastest", 200, 100, 5}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CVideoEffectText text;
        ASSERT_TRUE(text.Init());
        text.SetMoveSpeed(row.speed);
        EXPECT_EQ(text.GetMoveSpeed(), row.speed) << "stored as given";
        text.SetEnable(true);
        const uint32_t tick = text.GetPlacement().lastStepTick;
        const float x = text.GetPlacement().textX;
        Frame frame;
        // One millisecond short of the interval there is no step, but dealing the frame already
        // corrects the stored speed, as the getter shows next.
        DrawAt(text, frame, tick + row.intervalMs - 1);
        EXPECT_EQ(text.GetPlacement().textX, x);
        EXPECT_EQ(text.GetMoveSpeed(), row.used) << "corrected when used";
        DrawAt(text, frame, tick + row.intervalMs);
        EXPECT_EQ(text.GetPlacement().textX, x - 2);
        EXPECT_EQ(text.GetPlacement().lastStepTick, tick + row.intervalMs);
        // A late frame is not made up for: one step, from the late tick on.
        DrawAt(text, frame, tick + 10 * row.intervalMs);
        EXPECT_EQ(text.GetPlacement().textX, x - 4);
        text.UnInit();
    }
}

// Each row draws the band over a frame with three different channel values, so swapped channels
// would show up. For alpha 127 the expected pixel works out as blue 227, green 114 and red 57.
TEST_F(TextTest, BandColourBlendsByAlphaAndIgnoresTheTopByte) {
    const Bgr background{200, 100, 50};
    struct Row {
        const char* name;
        unsigned colour;
        unsigned char alpha;
        Bgr expected;
    };
    // COLORREF 0x00FF8040: red 0x40, green 0x80, blue 0xFF.
    const Row rows[] = {
        {"alpha 0 shows no band", 0x00FF8040, 0, background},
        {"alpha 255 is opaque", 0x00FF8040, 255, {0xFF, 0x80, 0x40}},
        {"top byte ignored", 0xAAFF8040, 255, {0xFF, 0x80, 0x40}},
        {"alpha 127 is half",
         0x00FF8040,
         127,
         {uint8_t(200 + (255 - 200) * 127 / 255.0 + 0.5),
          uint8_t(100 + (128 - 100) * 127 / 255.0 + 0.5),
          uint8_t(50 + (64 - 50) * 127 / 255.0 + 0.5)}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CVideoEffectText text;
        ASSERT_TRUE(text.Init());
        text.SetBkAlpha(row.alpha);
        // The colour is set after the alpha on purpose: in the row with top byte 0xAA, a setter
        // that took that byte as alpha would overwrite the 255 and fail the next check.
        text.SetBkColor(row.colour);
        EXPECT_EQ(text.GetBkAlpha(), row.alpha) << "colour change keeps the alpha";
        EnableBandOnly(text);
        Frame frame(background);
        Draw(text, frame);
        // The text position defaults to 0, so the bottom row lies in the band and row 0 outside
        // it. The band pixel may be off by one for rounding, while the background pixel must be
        // unchanged.
        const Bgr got = frame.At(320, kHeight - 1);
        EXPECT_NEAR(got.b, row.expected.b, 1) << got;
        EXPECT_NEAR(got.g, row.expected.g, 1) << got;
        EXPECT_NEAR(got.r, row.expected.r, 1) << got;
        EXPECT_EQ(frame.At(320, 0), background);
        text.UnInit();
    }
}

// A full block glyph has fully covered pixels, whose colour is exact.
int CountPixels(const Frame& frame, int top, int height, Bgr colour) {
    int count = 0;
    for (int y = top; y < top + height; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Only exact matches count. Pixels blended at a glyph's edge differ in colour and are
            // left out, so for letters the result is a lower bound on their area.
            count += frame.At(x, y) == colour ? 1 : 0;
        }
    }
    return count;
}

TEST_F(TextTest, TextColourIsOpaqueAndIgnoresTheTopByte) {
    // All three share red 0xFF in the low byte and differ only in the top byte, so each must yield
    // the same pixels of blue 0, green 0, red 255.
    const unsigned colours[] = {0x000000FF, 0x330000FF, 0xFF0000FF};
    for (unsigned colour : colours) {
        SCOPED_TRACE(colour);
        CVideoEffectText text;
        ASSERT_TRUE(text.Init());
        text.SetFont("DejaVu Sans");
        text.SetText("\u2588\u2588\u2588\u2588");
        text.SetTextColor(colour);
        // Alpha 0 hides the band, so the red pixels counted below can come only from the glyphs on
        // the grey frame.
        text.SetBkAlpha(0);
        text.SetMoveDirection(eMoveNone);
        text.SetEnable(true);
        Frame frame;
        Draw(text, frame);
        CVideoEffectText::Placement placement = text.GetPlacement();
        EXPECT_GT(CountPixels(frame, placement.bandTop, static_cast<int>(placement.textHeight),
                              Bgr{0, 0, 0xFF}),
                  20);
        text.UnInit();
    }
}

TEST_F(TextTest, ChineseTextRendersInTheFallbackFace) {
    CVideoEffectText text;
    ASSERT_TRUE(text.Init());
    EXPECT_EQ(text.GetFont(), "宋体");
    text.SetText("中文字幕测试");
    text.SetBkColor(0x00000000);
    text.SetBkAlpha(255);
    text.SetTextColor(0x00FFFFFF);
    text.SetMoveDirection(eMoveNone);
    text.SetEnable(true);
    CVideoEffectText::Placement placement = text.GetPlacement();
    // Six characters of at least 10 pixels each; a narrower result would mean some of them were
    // not laid out at full width.
    EXPECT_GT(placement.textWidth, 6 * 10);
    Frame frame;
    Draw(text, frame);
    const int height = static_cast<int>(placement.textHeight);
    const int band = CountPixels(frame, placement.bandTop, height, Bgr{0, 0, 0});
    // Letters must change more than 100 pixels of the opaque black band, and the next check wants
    // over half of the band still pure black, so a solid fill would not pass as text.
    EXPECT_LT(band, kWidth * height - 100) << "letters drawn over the band";
    EXPECT_GT(band, kWidth * height / 2);
    text.UnInit();
}

TEST_F(TextTest, ZeroFontSizeDrawsNoTextAndNoBand) {
    CVideoEffectText text;
    ASSERT_TRUE(text.Init());
    // The band takes its height from the text, so a zero height removes both, even with the band
    // set to opaque.
    text.SetFontSize(0);
    text.SetBkAlpha(255);
    text.SetMoveDirection(eMoveNone);
    text.SetEnable(true);
    EXPECT_EQ(text.GetPlacement().textHeight, 0);
    Frame frame;
    Frame untouched;
    Draw(text, frame);
    EXPECT_EQ(0, memcmp(frame.Data(), untouched.Data(), size_t(kStride) * kHeight));
    text.UnInit();
}

TEST_F(TextTest, EnableJoinsTheChainAndNotifiesOnlyOnChange) {
    qmtest::MessageRecorder recorder("modVideoEffectText_ob");
    CVideoEffectText text;
    ASSERT_TRUE(text.Init());
    EXPECT_FALSE(InChain());
    // The data manager hands out an IData pointer, so the stage is converted through its
    // IDataVideoEffectText base to compare the same base address.
    EXPECT_EQ(AfxGetDataManager()->GetData("modVideoEffectText"),
              static_cast<IData*>(static_cast<IDataVideoEffectText*>(&text)));

    text.SetEnable(true);
    EXPECT_TRUE(InChain());
    text.SetEnable(true);
    text.SetEnable(false);
    EXPECT_FALSE(InChain());
    text.SetEnable(false);
    // Flush comes before the snapshot so that notifications still waiting in the message manager
    // are counted.
    AfxGetMessageManager()->Flush();
    std::vector<qmtest::Notification> sent = recorder.Snapshot();
    // Four calls make two changes: the repeated true and the repeated false send nothing. The
    // asserts in the loop come before the accesses they protect, and the first notification
    // carries true, the second false.
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].code, 0);
        ASSERT_EQ(sent[i].args.size(), 1u);
        ASSERT_NE(sent[i].args[0].Get<bool>(), nullptr);
        EXPECT_EQ(*sent[i].args[0].Get<bool>(), i == 0);
    }

    // UnInit has to work on a stage that is still enabled, leaving both the chain and the data
    // manager.
    text.SetEnable(true);
    text.UnInit();
    EXPECT_FALSE(InChain());
    EXPECT_EQ(AfxGetDataManager()->GetData("modVideoEffectText"), nullptr);
}

TEST_F(TextTest, FramesReachTheStageThroughTheChain) {
    CVideoEffectText text;
    ASSERT_TRUE(text.Init());
    text.SetBkColor(0x000000FF);
    text.SetBkAlpha(255);
    EnableBandOnly(text);
    Frame frame;
    m_pKernal->OnVideoFrame(frame.Data(), kStride * kHeight, 0);
    // The stage runs on its own clock here and may already have stepped. The leftmost pixel still
    // shows the band alone, because the text comes in from the right.
    EXPECT_EQ(frame.At(0, kHeight - 1), (Bgr{0, 0, 0xFF}));

    // A new size lays the band out again at the new bottom.
    BITMAPINFO small = platform::MakeBgr24Info(320, 240);
    m_pKernal->OnFrameSizeChange(&small);
    CVideoEffectText::Placement placement = text.GetPlacement();
    EXPECT_EQ(placement.bandTop + static_cast<int>(placement.textHeight), 240);
    text.UnInit();
}

TEST_F(TextTest, EnabledAtStartUpStartsTheFirstPassAtTheLeftEdge) {
    // Loaded enabled, the starting x is set before any frame size is known.
    struct Row {
        const char* name;
        int direction;
    };
    const Row rows[] = {{"left", eMoveLeft}, {"right", eMoveRight}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both settings are written in each round, since the previous round ran against the same
        // configuration and switched the stage off and on. They must be in place before Init,
        // which reads them.
        AfxGetConfigManager()->SetBool("VEText", "Enable", true);
        AfxGetConfigManager()->SetUInt("VEText", "MoveDirection", row.direction);
        CVideoEffectText text;
        ASSERT_TRUE(text.Init());
        EXPECT_TRUE(InChain());
        // Both directions begin at 0 although the text already has a width: the lay-out on joining
        // the chain measures the text but does not move it out to an edge.
        EXPECT_EQ(text.GetPlacement().textX, 0);
        EXPECT_GT(text.GetPlacement().textWidth, 0) << "laid out on admission";
        // Later enablings start outside the edge.
        text.SetEnable(false);
        text.SetEnable(true);
        const float w = text.GetPlacement().textWidth;
        EXPECT_EQ(text.GetPlacement().textX, row.direction == eMoveLeft ? kWidth : -w);
        text.UnInit();
    }
}

TEST_F(TextTest, EverySetterIsReadBackByAFreshInstance) {
    struct Row {
        const char* name;
        std::function<void(CVideoEffectText&)> set;
        std::function<void(CVideoEffectText&)> check;
    };
    // Each name doubles as the key searched for in the settings file, so it must match the stored
    // key exactly. Each value differs from its default, so a setting that was not saved cannot
    // pass. The colours keep all 32 bits, although drawing ignores the top byte.
    const Row rows[] = {
        {"Enable", [](CVideoEffectText& t) { t.SetEnable(true); },
         [](CVideoEffectText& t) { EXPECT_TRUE(t.GetEnable()); }},
        {"Text", [](CVideoEffectText& t) { t.SetText("你好 world"); },
         [](CVideoEffectText& t) { EXPECT_EQ(t.GetText(), "你好 world"); }},
        {"Font", [](CVideoEffectText& t) { t.SetFont("DejaVu Serif"); },
         [](CVideoEffectText& t) { EXPECT_EQ(t.GetFont(), "DejaVu Serif"); }},
        {"FontSize", [](CVideoEffectText& t) { t.SetFontSize(33); },
         [](CVideoEffectText& t) { EXPECT_EQ(t.GetFontSize(), 33); }},
        {"Bold", [](CVideoEffectText& t) { t.SetBold(true); },
         [](CVideoEffectText& t) { EXPECT_TRUE(t.GetBold()); }},
        {"UnderLine", [](CVideoEffectText& t) { t.SetUnderLine(true); },
         [](CVideoEffectText& t) { EXPECT_TRUE(t.GetUnderLine()); }},
        {"Italic", [](CVideoEffectText& t) { t.SetItalic(true); },
         [](CVideoEffectText& t) { EXPECT_TRUE(t.GetItalic()); }},
        {"TextColor", [](CVideoEffectText& t) { t.SetTextColor(0x12345678); },
         [](CVideoEffectText& t) { EXPECT_EQ(t.GetTextColor(), 0x12345678u); }},
        {"BkColor", [](CVideoEffectText& t) { t.SetBkColor(0x87654321); },
         [](CVideoEffectText& t) { EXPECT_EQ(t.GetBkColor(), 0x87654321u); }},
        {"MoveDirection", [](CVideoEffectText& t) { t.SetMoveDirection(7); },
         [](CVideoEffectText& t) { EXPECT_EQ(t.GetMoveDirection(), 7); }},
        {"MoveSpeed", [](CVideoEffectText& t) { t.SetMoveSpeed(42); },
         [](CVideoEffectText& t) { EXPECT_EQ(t.GetMoveSpeed(), 42); }},
        {"TextPos", [](CVideoEffectText& t) { t.SetTextPos(-20); },
         [](CVideoEffectText& t) { EXPECT_EQ(t.GetTextPos(), -20); }},
        {"BkAlpha", [](CVideoEffectText& t) { t.SetBkAlpha(200); },
         [](CVideoEffectText& t) { EXPECT_EQ(t.GetBkAlpha(), 200); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The kernal is dropped before the home restarts and built again afterwards. Removing the
        // file in between makes each row begin from defaults, so a value saved by an earlier row
        // cannot stand in for this one.
        m_pKernal.reset();
        std::filesystem::remove(qmhost::SettingsFile());
        m_oHome.Restart();
        m_pKernal = std::make_unique<qmtest::TestKernal>();
        {
            CVideoEffectText text;
            ASSERT_TRUE(text.Init());
            row.set(text);
            text.UnInit();
        }
        std::string stored = qmtest::ReadFile(qmhost::SettingsFile());
        EXPECT_NE(stored.find(std::string(row.name) + "="), std::string::npos) << stored;

        // The second restart leaves the settings file alone, so it is what links the two
        // instances: the fresh one can know the value only by reading it back.
        m_pKernal.reset();
        m_oHome.Restart();
        m_pKernal = std::make_unique<qmtest::TestKernal>();
        CVideoEffectText fresh;
        ASSERT_TRUE(fresh.Init());
        row.check(fresh);
        fresh.UnInit();
    }
}

TEST_F(TextTest, DefaultsWithoutSettings) {
    // Other tests lean on these defaults: the scroll and tick tests on speed 100, the colour test
    // on text position 0. Changing one here means checking them too.
    CVideoEffectText text;
    ASSERT_TRUE(text.Init());
    EXPECT_FALSE(text.GetEnable());
    EXPECT_EQ(text.GetText(), "DeDOvuzud");
    EXPECT_EQ(text.GetFont(), "宋体");
    EXPECT_EQ(text.GetFontSize(), 20);
    EXPECT_FALSE(text.GetBold());
    EXPECT_FALSE(text.GetUnderLine());
    EXPECT_FALSE(text.GetItalic());
    EXPECT_EQ(text.GetTextColor(), 0xFFFFFFFFu);
    EXPECT_EQ(text.GetBkColor(), 0xFF000000u);
    EXPECT_EQ(text.GetMoveDirection(), 0);
    EXPECT_EQ(text.GetMoveSpeed(), 100);
    EXPECT_EQ(text.GetTextPos(), 0);
    EXPECT_EQ(text.GetBkAlpha(), 127);
    EXPECT_EQ(text.GetDealType(), 4);
    text.UnInit();
}

}  // namespace
