// The seven slide transitions at 640 × 480: which picture every pixel shows
// at the steps whose borders the rounding of t decides, the gradient's bytes
// against the formula for every byte pair, the draw of a round, and a
// missing picture.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "gfx/simd/cpu_features.h"
#include "platform/bitmap_info.h"
#include "source/slide/slide_switch_bottom.h"
#include "source/slide/slide_switch_center_rectangle.h"
#include "source/slide/slide_switch_gradient.h"
#include "source/slide/slide_switch_grid.h"
#include "source/slide/slide_switch_left.h"
#include "source/slide/slide_switch_right.h"
#include "source/slide/slide_switch_set.h"
#include "source/slide/slide_switch_top.h"

namespace {

// The numbers in kBorders hold for this size only. A row of 640 pixels takes 1920 bytes and needs
// no padding, which is why some tests index the output with kW * 3 alone.
constexpr int kW = 640;
constexpr int kH = 480;

platform::BITMAPINFOHEADER Header(int width, int height) {
    // The braces set all other fields to zero. A positive height means that the rows are stored
    // bottom up, and the checks below rely on it.
    platform::BITMAPINFOHEADER header{};
    header.biSize = sizeof(header);
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    return header;
}

// Pictures whose every pixel tells where it came from: column and row in two
// bytes, and a blue byte that tells the outgoing (0x10) from the incoming
// (0xE0) picture.
gfx::Bitmap Pattern(int width, int height, bool incoming) {
    gfx::Bitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red holds the column's low byte, and green is moved by 3 for each 256 columns.
            // Column 300 of row 10 has red 44 and green 13, while column 44 has red 44 and green
            // 10, so a shift by 256 columns shows. The incoming picture has alpha 0 and the
            // outgoing one 255, so a transition that let alpha weigh in would give wrong bytes.
            bitmap.SetPixel(x, y,
                            gfx::MakeArgb(incoming ? 0 : 255, uint8_t(x), uint8_t(y + 3 * (x >> 8)),
                                          incoming ? 0xE0 : 0x10));
        }
    }
    return bitmap;
}

// Output row i (from the bottom), column j is incoming when `rule` says so.
using Rule = std::function<bool(int i, int j)>;

// Runs step k of `transition` and counts the pixels that are not exactly
// the chosen picture's pixel at (j, H - 1 - i).
std::string CheckStep(CSlideSwitchBase& transition, int k, int width, int height, const Rule& rule,
                      int expectedResult) {
    const gfx::Bitmap outgoing = Pattern(width, height, false);
    const gfx::Bitmap incoming = Pattern(width, height, true);
    const platform::BITMAPINFOHEADER header = Header(width, height);
    const int stride = platform::DibRowBytes(width, 24);
    // Filled with a value that marks bytes nobody has written, in the pixels as well as in the
    // padding.
    std::vector<unsigned char> out(size_t(stride) * height, 0xAB);
    // Any step can be tested on its own, because the step number is set here and not reached by
    // running those before it.
    transition.m_nCurStep = k;
    const int result = transition.DoSwitch(out.data(), &header, &outgoing, &incoming);
    std::string problems;
    if (result != expectedResult) {
        problems += "result " + std::to_string(result) + "; ";
    }
    // Every step must move the counter on by one, the last one included, where 30 becomes 31.
    if (transition.m_nCurStep != k + 1) {
        problems += "step not advanced; ";
    }
    int wrong = 0;
    for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
            const gfx::Bitmap& source = rule(i, j) ? incoming : outgoing;
            // The bitmap counts rows from the top and the output from the bottom, so output row 0
            // is compared with bitmap row H - 1.
            const gfx::Argb p = source.Pixel(j, height - 1 - i);
            const unsigned char* px = &out[size_t(i) * stride + 3 * j];
            if (px[0] != (p & 0xFF) || px[1] != ((p >> 8) & 0xFF) || px[2] != ((p >> 16) & 0xFF)) {
                // Describes only the first wrong pixel and counts the others, or a shifted border
                // would fill the log.
                if (wrong++ == 0) {
                    problems += "first wrong pixel row " + std::to_string(i) + " column " +
                                std::to_string(j) + "; ";
                }
            }
        }
        // Rows are rounded up to 4 bytes: 640 columns take exactly 1920, while 21 columns would
        // take 63 and leave one byte that must stay 0xAB.
        for (int pad = 3 * width; pad < stride; ++pad) {
            if (out[size_t(i) * stride + pad] != 0xAB) {
                problems += "padding written; ";
                break;
            }
        }
    }
    if (wrong > 0) {
        problems += std::to_string(wrong) + " wrong pixels";
    }
    return problems;
}

// The borders of the transitions at 640 × 480, from the steps' values of t
// rounded to single precision (k = 17 and 21 are one pixel short of the
// exact fractions).
struct Borders {
    int k;
    int left;    // W - trunc(W·t)
    int right;   // trunc(W·t)
    int top;     // H - trunc(H·t)
    int bottom;  // trunc(H·t)
    // The centred rectangle: its size is truncated first and then its offset, so for k = 1 x0 =
    // (640 - 21) / 2 = 309 and y0 = (480 - 16) / 2 = 232.
    int x0, rw, y0, rh;
    // `a` is 16·t truncated and ox = (16 - a) / 2. For k = 17 that is a = 9 and ox = 3.
    int a, ox;  // grid, 16 × 16 cells
};

// Written out as numbers and not computed, so that the test can't repeat a rounding mistake of the
// code. At k = 17 the exact H·t would be 272, but the single-precision t gives 271; at k = 21 it
// is 447 and 335 in place of 448 and 336.
const Borders kBorders[] = {
    {1, 619, 21, 464, 16, 309, 21, 232, 16, 0, 8},
    {15, 320, 320, 240, 240, 160, 320, 120, 240, 8, 4},
    {17, 278, 362, 209, 271, 139, 362, 104, 271, 9, 3},
    {21, 193, 447, 145, 335, 96, 447, 72, 335, 11, 2},
    {29, 22, 618, 17, 463, 11, 618, 8, 463, 15, 0},
    {30, 0, 640, 0, 480, 0, 640, 0, 480, 16, 0},
};

// Holds a function that makes the transition and not the object itself, because test parameters
// must be copyable and a unique_ptr is not. Each test so gets a new transition.
struct Row {
    std::string name;
    std::function<std::unique_ptr<CSlideSwitchBase>()> make;
    std::function<Rule(const Borders&)> rule;
};

std::string RowName(const testing::TestParamInfo<Row>& info) {
    return info.param.name;
}

class SlideSwitchBorders : public testing::TestWithParam<Row> {};

TEST_P(SlideSwitchBorders, EveryPixelShowsThePictureItsRuleChooses) {
    const Row& row = GetParam();
    std::unique_ptr<CSlideSwitchBase> transition = row.make();
    for (const Borders& b : kBorders) {
        SCOPED_TRACE("step " + std::to_string(b.k));
        // One object runs through all six steps. Only step 30 reports the end with 1; the others
        // return 0.
        EXPECT_EQ(CheckStep(*transition, b.k, kW, kH, row.rule(b), b.k == 30 ? 1 : 0), "");
    }
}

// The comparisons differ on purpose: Left and Top exclude their border, Right and Bottom count
// from 0 up to theirs. At k = 1 Left shows columns 620 to 639, which are 20, and Right shows 0 to
// 20, which are 21. At k = 30 Left and Top still leave column 0 or row 0 to the outgoing picture.
INSTANTIATE_TEST_SUITE_P(
    AtSixSteps, SlideSwitchBorders,
    testing::Values(
        Row{"Left", [] { return std::make_unique<CSlideSwitchLeft>(); },
            [](const Borders& b) { return Rule([=](int, int j) { return j > b.left; }); }},
        Row{"Right", [] { return std::make_unique<CSlideSwitchRight>(); },
            [](const Borders& b) { return Rule([=](int, int j) { return j < b.right; }); }},
        Row{"Top", [] { return std::make_unique<CSlideSwitchTop>(); },
            [](const Borders& b) { return Rule([=](int i, int) { return i > b.top; }); }},
        Row{"Bottom", [] { return std::make_unique<CSlideSwitchBottom>(); },
            [](const Borders& b) { return Rule([=](int i, int) { return i < b.bottom; }); }},
        Row{"CenterRectangle", [] { return std::make_unique<CSlideSwitchCenterRectangle>(); },
            [](const Borders& b) {
                return Rule([=](int i, int j) {
                    // Both edges are excluded. At k = 1 the rectangle covers columns 310 to 329
                    // and rows 233 to 247, one less each way than rw and rh say.
                    return b.x0 < j && j < b.x0 + b.rw && b.y0 < i && i < b.y0 + b.rh;
                });
            }},
        Row{"Grid", [] { return std::make_unique<CSlideSwitchGrid>(); },
            [](const Borders& b) {
                return Rule([=](int i, int j) {
                    // Both ends are included, so a + 1 pixels of a cell change each way: one at k
                    // = 1, where a = 0 and ox = 8, and nine at k = 15, from 4 to 12. At k = 30 the
                    // range 0 to 16 covers the whole cell.
                    return b.ox <= i % 16 && i % 16 <= b.ox + b.a && b.ox <= j % 16 &&
                           j % 16 <= b.ox + b.a;
                });
            }}),
    RowName);

TEST(SlideSwitch, StepOneShowsTheIncomingPictureWhereTheExamplesSay) {
    struct Case {
        const char* name;
        std::unique_ptr<CSlideSwitchBase> transition;
        Rule rule;
    };
    // The ranges are spelled out here without kBorders, so a wrong entry in that table and a
    // matching fault in a transition can't hide each other.
    Case cases[] = {
        {"LeftColumns620To639", std::make_unique<CSlideSwitchLeft>(),
         [](int, int j) { return j >= 620; }},
        {"TopRows465To479", std::make_unique<CSlideSwitchTop>(),
         [](int i, int) { return i >= 465; }},
        {"CenterRows233To247Columns310To329", std::make_unique<CSlideSwitchCenterRectangle>(),
         [](int i, int j) { return i >= 233 && i <= 247 && j >= 310 && j <= 329; }},
        {"GridOnePixelPerCell", std::make_unique<CSlideSwitchGrid>(),
         [](int i, int j) { return i % 16 == 8 && j % 16 == 8; }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CheckStep(*c.transition, 1, kW, kH, c.rule, 0), "");
    }
}

TEST(SlideSwitch, GridCellsFollowTheWidthAcrossAndTheHeightDown) {
    struct Case {
        const char* name;
        int width, height, k;
        Rule rule;
    };
    // At 640 × 480 the cells are square, and width and height could be swapped unnoticed. A height
    // of 240 makes them 16 × 8 and tells the two apart.
    const Case cases[] = {
        // 16 × 8 cells; at k = 15 a = 8, ox = 4 across and b = 4, oy = 2 down.
        {"WideCells640x240", 640, 240, 15,
         [](int i, int j) { return i % 8 >= 2 && i % 8 <= 6 && j % 16 >= 4 && j % 16 <= 12; }},
        // Below 40 × 30 a cell is one pixel, which shows the incoming picture
        // from the first step on.
        {"OnePixelCells20x10", 20, 10, 1, [](int, int) { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CSlideSwitchGrid grid;
        EXPECT_EQ(CheckStep(grid, c.k, c.width, c.height, c.rule, 0), "");
    }
}

TEST(SlideSwitch, GradientBytesAreTheTruncatedMixForEveryBytePairAndStep) {
    // 921,600 output bytes cover every (incoming, outgoing) pair 14 times.
    gfx::Bitmap outgoing(kW, kH), incoming(kW, kH);
    for (int p = 0; p < kW * kH; ++p) {
        uint8_t a[3], b[3];
        for (int c = 0; c < 3; ++c) {
            // Counts through all 65,536 pairs, the high byte for the incoming and the low byte for
            // the outgoing picture. Pixel 100, channel 1 gives 301 = 0x012D, so a = 1 and b = 45.
            const int pair = (3 * p + c) & 0xFFFF;
            a[c] = uint8_t(pair >> 8);
            b[c] = uint8_t(pair);
        }
        // a[0] goes into blue, which is the first byte of an output pixel, so channel c here is
        // byte c there.
        incoming.SetPixel(p % kW, p / kW, gfx::MakeArgb(0, a[2], a[1], a[0]));
        outgoing.SetPixel(p % kW, p / kW, gfx::MakeArgb(255, b[2], b[1], b[0]));
    }
    const platform::BITMAPINFOHEADER header = Header(kW, kH);
    std::vector<unsigned char> out(size_t(kW) * 3 * kH);
    // The vector loop (where the processor has it) and the portable one.
    for (const bool vector : {true, false}) {
        SCOPED_TRACE(vector ? "vector" : "portable");
        // A new object for each loop, because the steps are not set but counted by DoSwitch itself
        // from 1 on. Reusing the first one would start the second pass after its last step.
        CSlideSwitchGradient gradient;
        gradient.m_bVector = vector;
        for (int k = 1; k <= 30; ++k) {
            // Kept in single precision and widened only for the mix below. A t computed in double
            // would differ slightly and could move a result across a whole number, where
            // truncation shows it.
            const float t = float(k) / float(30);
            ASSERT_EQ(gradient.DoSwitch(out.data(), &header, &outgoing, &incoming),
                      k == 30 ? 1 : 0);
            int wrong = 0;
            // Ends after the first row with a wrong byte, so `wrong` counts the errors of one row
            // only.
            for (int i = 0; i < kH && wrong == 0; ++i) {
                for (int j = 0; j < kW; ++j) {
                    const gfx::Argb in = incoming.Pixel(j, kH - 1 - i);
                    const gfx::Argb og = outgoing.Pixel(j, kH - 1 - i);
                    for (int c = 0; c < 3; ++c) {
                        const unsigned a = (in >> (8 * c)) & 0xFF, b = (og >> (8 * c)) & 0xFF;
                        const auto expected =
                            static_cast<unsigned char>(std::trunc(double(t) * a + (1.0 - t) * b));
                        wrong += out[size_t(i) * kW * 3 + 3 * j + c] != expected;
                    }
                }
            }
            EXPECT_EQ(wrong, 0) << "step " << k;
        }
    }
}

// Runs of every length up to two vector passes and more, at every offset
// of a pass: every copy writes exactly the run's pixels, each from its
// source, alpha dropped.
TEST(SlideSwitch, RunCopiesWriteExactlyTheirPixels) {
    // Runs end at pixel 64 at the latest, so at least 16 pixels after them stay free to show a
    // copy that writes too far.
    std::vector<gfx::Argb> src(80), other(80);
    std::vector<uint32_t> choose(80);
    for (size_t x = 0; x < src.size(); ++x) {
        // The multipliers scatter values over all four bytes, alpha included, so a wrong pixel, a
        // swapped channel or an alpha that gets through changes the result.
        src[x] = gfx::Argb(0x9E3779B9u * (x + 1));
        other[x] = gfx::Argb(0x85EBCA6Bu * (x + 7));
        // Masks are all ones or all zeros. The x / 5 term breaks the plain rhythm of three: 0, 3
        // and 5 are set, 1, 2 and 4 are not.
        choose[x] = (x * 7 + x / 5) % 3 == 0 ? ~0u : 0u;
    }
    struct Copy {
        const char* name;
        std::function<void(unsigned char*, int, int)> run;
        bool chosen;  // pixel x from src where choose[x] is set, else from other
    };
    const Copy copies[] = {
        {"Portable",
         [&](unsigned char* d, int from, int to) {
             slideswitch::CopyRunPortable(d, src.data(), from, to);
         },
         false},
        {"Vector",
         [&](unsigned char* d, int from, int to) {
             if (!gfx::HasSsse3()) {
                 return slideswitch::CopyRunPortable(d, src.data(), from, to);
             }
             // The vector copy returns the index of the first pixel it has not written. As an
             // argument it is evaluated before the portable copy runs, which then finishes the
             // rest up to `to`.
             slideswitch::CopyRunPortable(d, src.data(),
                                          slideswitch::CopyRunSsse3(d, src.data(), from, to), to);
         },
         false},
        {"ChosenPortable",
         [&](unsigned char* d, int from, int to) {
             slideswitch::CopyChosenPortable(d, src.data(), other.data(), choose.data(), from, to);
         },
         true},
        {"ChosenVector",
         [&](unsigned char* d, int from, int to) {
             // Without SSSE3 `done` stays at `from`, and the portable copy does the whole run.
             const int done = gfx::HasSsse3()
                                  ? slideswitch::CopyChosenSsse3(d, src.data(), other.data(),
                                                                 choose.data(), from, to)
                                  : from;
             slideswitch::CopyChosenPortable(d, src.data(), other.data(), choose.data(), done, to);
         },
         true},
    };
    for (const Copy& copy : copies) {
        SCOPED_TRACE(copy.name);
        for (int from = 0; from < 16; ++from) {
            // Starts with to = from, an empty run that must leave every byte as it was.
            for (int to = from; to <= 64; ++to) {
                std::vector<unsigned char> out(3 * src.size(), 0xAB);
                copy.run(out.data(), from, to);
                // Looks at all 80 pixels and not just the run, so writes before its start or after
                // its end are found too.
                for (int x = 0; x < int(src.size()); ++x) {
                    const bool inRun = x >= from && x < to;
                    const gfx::Argb pixel = !copy.chosen || choose[x] ? src[x] : other[x];
                    for (int c = 0; c < 3; ++c) {
                        const unsigned char want =
                            inRun ? static_cast<unsigned char>(pixel >> (8 * c)) : 0xAB;
                        ASSERT_EQ(out[3 * x + c], want)
                            << "run " << from << " to " << to << ", pixel " << x;
                    }
                }
            }
        }
    }
}

TEST(SlideSwitch, GradientHalfwayMixesWhiteOverBlackTo127) {
    gfx::Bitmap white(kW, kH), black(kW, kH);
    white.Fill(0xFFFFFFFFu);
    black.Fill(0xFF000000u);
    const platform::BITMAPINFOHEADER header = Header(kW, kH);
    std::vector<unsigned char> out(size_t(kW) * 3 * kH);
    CSlideSwitchGradient gradient;
    gradient.m_nCurStep = 15;
    // Black is the outgoing picture and white the incoming one: 0.5 · 255 = 127.5, which is cut to
    // 127 and not rounded to 128.
    ASSERT_EQ(gradient.DoSwitch(out.data(), &header, &black, &white), 0);
    // Collecting all bytes in a set leaves the single value 127 only if every byte of the frame
    // has it.
    EXPECT_EQ(std::set<unsigned char>(out.begin(), out.end()), std::set<unsigned char>{127});
}

TEST(SlideSwitch, AMissingPictureReturns2AndKeepsTheStep) {
    const gfx::Bitmap outgoing = Pattern(kW, kH, false);
    const gfx::Bitmap incoming = Pattern(kW, kH, true);
    const gfx::Bitmap small(kW / 2, kH);
    const platform::BITMAPINFOHEADER header = Header(kW, kH);
    std::vector<unsigned char> out(size_t(kW) * 3 * kH, 0x5A);
    CSlideSwitchLeft left;
    // Step 15 is neither the first nor the last, so a call that advanced the step or set it back
    // to 1 would be noticed below.
    left.m_nCurStep = 15;
    EXPECT_EQ(left.DoSwitch(out.data(), &header, nullptr, &incoming), 2);
    EXPECT_EQ(left.DoSwitch(out.data(), &header, &outgoing, nullptr), 2);
    EXPECT_EQ(left.DoSwitch(out.data(), &header, &small, &incoming), 2)
        << "a picture of another size";
    EXPECT_EQ(left.m_nCurStep, 15);
    // The refused calls must not have touched the output, not even a part of it, before they found
    // the picture missing.
    EXPECT_EQ(std::set<unsigned char>(out.begin(), out.end()), std::set<unsigned char>{0x5A});
    // The step as it stood: border 320.
    EXPECT_EQ(CheckStep(
                  left, 15, kW, kH, [](int, int j) { return j > 320; }, 0),
              "");
}

TEST(SlideSwitch, ARoundDrawsEachOfTheSevenOnceRewoundToStepOne) {
    CSlideSwitchSet set;
    std::vector<int> types;
    for (const CSlideSwitchBase* each : set.Unused()) {
        // The set lists its transitions as const, while their type is asked through a non-const
        // pointer. Nothing is changed by this.
        types.push_back(const_cast<CSlideSwitchBase*>(each)->GetSwitchType());
    }
    EXPECT_EQ(types, (std::vector<int>{0, 1, 3, 2, 4, 5, 6})) << "created in this order";
    for (int round = 0; round < 2; ++round) {
        std::set<int> drawn;
        for (int i = 0; i < 7; ++i) {
            // The same second all along: the shrinking choice still ends.
            CSlideSwitchBase* chosen = set.ChooseSwitch(1700000000 + round);
            ASSERT_NE(chosen, nullptr);
            EXPECT_EQ(chosen->m_nCurStep, 1);
            // Leaves each transition in the middle of its run. The second round then finds step 1
            // only if the set rewinds a transition when it is drawn.
            chosen->m_nCurStep = 12;
            drawn.insert(chosen->GetSwitchType());
        }
        // Seven draws with seven different types mean that none came twice in a round.
        EXPECT_EQ(drawn.size(), 7u) << "round " << round;
        // The seventh draw ends the round and refills the set at once, so all seven are unused
        // again before the next round draws.
        EXPECT_EQ(set.Unused().size(), 7u);
        EXPECT_TRUE(set.Used().empty());
    }
}

}  // namespace
