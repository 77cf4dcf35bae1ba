// The colour filters: their arithmetic against hand-computed bytes, the
// factor settings, selection and its notifications, and the chain.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "effect/video_effect_pendant.h"
#include "gfx/simd/cpu_features.h"
#include "host/config_manager.h"
#include "host/host.h"
#include "host/message_manager.h"
#include "tests/common/message_recorder.h"
#include "tests/common/test_home.h"
#include "tests/common/test_kernal.h"

namespace {

// Drives the colour filter stage through its public calls and checks the bytes it leaves in a
// frame, the setting it stores and the messages it sends. Stage tests first set up a home for the
// settings, then in most cases a kernel, then call Init; frames pushed into the kernel run through
// its chain and are changed in place, and UnInit comes before the stage is destroyed. The
// arithmetic, the vector paths and the number parser are also called directly, without a stage.
// Most cases sit in tables of rows whose expected results were worked out beforehand.
const char kChannel[] = "modVideoEffectPendant_ob";

// Members stand in the order the bytes have in a frame, so a braced colour reads blue, green, red.
// The defaulted comparison needs all three to match.
struct Bgr {
    uint8_t b, g, r;
    bool operator==(const Bgr&) const = default;
};

// The casts to int matter: a uint8_t would be streamed as a character, and failure messages would
// be unreadable.
std::ostream& operator<<(std::ostream& out, const Bgr& p) {
    return out << "(" << int(p.b) << ", " << int(p.g) << ", " << int(p.r) << ")";
}

// A 640 × 480 frame of one colour.
class Frame {
  public:
    // A row is 640 × 3 = 1920 bytes, already a multiple of 4, so the buffer has no padding and
    // pixels can be walked in steps of three. The size is the same 921600 bytes that the tests
    // pass to OnVideoFrame.
    explicit Frame(Bgr colour)
        : m_vData(640 * 480 * 3), m_oInfo(platform::MakeBgr24Info(640, 480)) {
        Fill(colour);
    }
    // Also used between two passes of one test, because the stage overwrites the frame and the
    // next pass needs a known input.
    void Fill(Bgr colour) {
        for (size_t i = 0; i < m_vData.size(); i += 3) {
            m_vData[i] = colour.b;
            m_vData[i + 1] = colour.g;
            m_vData[i + 2] = colour.r;
        }
    }
    unsigned char* Data() { return m_vData.data(); }
    const BITMAPINFO* Info() const { return &m_oInfo; }
    // Counts pixels in memory order and does not check the index, which must stay below 640 × 480.
    Bgr At(size_t pixel) const {
        return {m_vData[3 * pixel], m_vData[3 * pixel + 1], m_vData[3 * pixel + 2]};
    }
    // True when every pixel is `colour`.
    bool All(Bgr colour) const {
        for (size_t i = 0; i < m_vData.size() / 3; ++i) {
            if (!(At(i) == colour)) {
                return false;
            }
        }
        return true;
    }

  private:
    std::vector<uint8_t> m_vData;
    BITMAPINFO m_oInfo;
};

// A frame of `colour` through filter `id` of a stage started from the
// host's current settings, as the kernel's chain hands it over.
Frame Filtered(int id, Bgr colour) {
    // Declared before the stage so that it is destroyed after it; UnInit below takes the stage out
    // of the chain while both still exist.
    qmtest::TestKernal kernal;
    CVideoEffectPendant pendant;
    // EXPECT rather than ASSERT: the fatal form returns without a value and so does not compile in
    // a function that returns a Frame.
    EXPECT_TRUE(pendant.Init());
    // Selecting a filter also writes its id to the settings, so a call to this helper leaves
    // PendantID changed for whatever runs later in the same home.
    pendant.SelectPendant(id);
    Frame frame(colour);
    kernal.OnVideoFrame(frame.Data(), 640 * 480 * 3, 0);
    pendant.UnInit();
    return frame;
}

// Flushes the message manager before taking the snapshot, so that notifications still waiting
// there are counted. Without that, a test expecting no messages could pass too early.
std::vector<std::string> Delivered(qmtest::MessageRecorder& recorder) {
    AfxGetMessageManager()->Flush();
    return qmtest::Describe(recorder.Snapshot());
}

// Returns false when no id has been stored, which lets a test tell "nothing written" from a stored
// -1.
bool StoredId(int& out) {
    return AfxGetConfigManager()->GetInt("VEPendant", "PendantID", out);
}

// Expected bytes worked out by hand in single precision: the product of the
// byte and the float factor, rounded to float, clamped, truncated.
struct ScaleRow {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    int filter;
    Bgr in;
    Bgr out;
};

// Rows print as their names in test listings.
void PrintTo(const ScaleRow& row, std::ostream* os) {
    *os << row.name;
}

// The result is truncated, not rounded: 128 × 1.07 is 136.96 and gives 136. Values over 255 clamp:
// 255 × 1.04 is 265.2 and gives 255. The filter column is the id passed to SelectPendant, and the
// factors apply in byte order, so (200, 100, 50) under 0.86, 0.88 and 1.04 becomes (172, 88, 52).
const ScaleRow kScaleRows[] = {
    {"HongRunWhiteClampsRed", 0, {255, 255, 255}, {219, 224, 255}},
    {"HongRunMixed", 0, {200, 100, 50}, {172, 88, 52}},
    // 225 × 1.04 is 234 in double precision but 233.99998 in single.
    {"HongRunSinglePrecision", 0, {10, 20, 225}, {8, 17, 233}},
    {"RiXiWhite", 1, {255, 255, 255}, {255, 255, 219}},
    {"RiXiMixed", 1, {1, 128, 254}, {1, 136, 218}},
    {"QingLiangMixed", 2, {200, 100, 50}, {250, 100, 42}},
    {"QingLiangClampsBlue", 2, {255, 255, 255}, {255, 255, 216}},
    {"WenNuanWhite", 3, {255, 255, 255}, {191, 239, 249}},
    {"WenNuanMixed", 3, {100, 175, 25}, {75, 164, 24}},
    {"ZiDingXiangGrey", 4, {200, 200, 200}, {255, 176, 240}},
    {"ZiDingXiangMixed", 4, {100, 175, 25}, {145, 154, 30}},
    {"HuaiJiuGrey", 5, {200, 200, 200}, {108, 144, 192}},
    {"HuaiJiuLowBytes", 5, {1, 128, 254}, {0, 92, 243}},
    {"HongFenJiaRenMixed", 6, {200, 100, 50}, {192, 91, 72}},
    {"HongFenJiaRenWhite", 6, {255, 255, 255}, {244, 232, 255}},
    {"BlackStaysBlack", 4, {0, 0, 0}, {0, 0, 0}},
};

class PendantTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture object for each test, so this home exists before the body
    // runs and goes away after it.
    qmtest::TestHome m_oHome;
};

class PendantScaleTest : public ::testing::TestWithParam<ScaleRow> {
  protected:
    qmtest::TestHome m_oHome;
};

// Takes the whole route from selection to chain instead of calling the arithmetic directly.
// Checking every pixel matters because a factor pattern that slipped out of step with the
// three-byte pixels could still leave the first one right.
TEST_P(PendantScaleTest, FilterGivesHandComputedBytes) {
    const ScaleRow& row = GetParam();
    qmtest::TestKernal kernal;
    CVideoEffectPendant pendant;
    ASSERT_TRUE(pendant.Init());
    pendant.SelectPendant(row.filter);
    Frame frame(row.in);
    kernal.OnVideoFrame(frame.Data(), 640 * 480 * 3, 0);
    // The message shows only the first pixel, which may be correct when the wrong one lies further
    // on.
    EXPECT_TRUE(frame.All(row.out)) << "first pixel " << frame.At(0) << ", expected " << row.out;
    pendant.UnInit();
}

INSTANTIATE_TEST_SUITE_P(Filters, PendantScaleTest, ::testing::ValuesIn(kScaleRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The lookup tables agree with the arithmetic for every byte value of every
// filter, and padding bytes of a row that is not a multiple of 4 stay alone.
TEST(ApplyColorScaleTest, TablesMatchTheArithmeticForEveryByte) {
    // Rows follow the filter ids 0 to 6, with each row in byte order: blue, green, red. The
    // built-in rows of kVectorRows repeat these numbers, so a changed filter has to be changed in
    // both places and in the hand-computed bytes.
    const double factors[][3] = {{0.86, 0.88, 1.04}, {1.0, 1.07, 0.86}, {1.25, 1.0, 0.85},
                                 {0.75, 0.94, 0.98}, {1.45, 0.88, 1.2}, {0.54, 0.72, 0.96},
                                 {0.96, 0.91, 1.45}};
    for (const auto& f : factors) {
        // 256 pixels: byte k of pixel v is v.
        std::vector<uint8_t> frame(256 * 3);
        for (int v = 0; v < 256; ++v) {
            frame[3 * v] = frame[3 * v + 1] = frame[3 * v + 2] = uint8_t(v);
        }
        // One row of 256 pixels takes 768 bytes, a multiple of 4, so there is no padding to
        // account for here.
        ApplyColorScale(frame.data(), 256, 1, f[0], f[1], f[2]);
        for (int v = 0; v < 256; ++v) {
            for (int k = 0; k < 3; ++k) {
                // Both operands are converted to float before multiplying, and the conversion
                // decides some results: 225 × 1.04 must come out just below 234 and truncate to
                // 233.
                float product = float(v) * float(f[k]);
                // No lower clamp is needed, since the factors in this table are all positive.
                const int expected = product > 255.0f ? 255 : int(product);
                ASSERT_EQ(frame[3 * v + k], expected) << "byte " << k << " value " << v;
            }
        }
    }
}

#if defined(__x86_64__)
// The byte the filters define, worked out here without the code's helpers:
// the single-precision product, clamped, truncated.
int ExpectedByte(int value, double factor) {
    // Capping the factor at 256 changes no result: 0 stays 0, and a byte of 1 or more already
    // reaches at least 256, which clamps to 255. So 300 and 256 give the same bytes.
    const float scale = factor > 256.0 ? 256.0f : float(factor);
    const float product = float(value) * scale;
    // The range is tested before the conversion to int, so only products from 0 to 255 are
    // truncated. With the factor 1.0039215, 254 gives about 254.996 and so 254, while 255 goes
    // just past 255 and clamps.
    return product < 0.0f ? 0 : product > 255.0f ? 255 : int(product);
}

// The last two need a processor with AVX2. The fixed one additionally needs a table whose factors
// have exact 16-bit forms, as bFixed reports.
enum class Path { kSse2, kAvx2, kFixedAvx2 };

struct VectorRow {
    const char* name;
    Path path;
    double factors[3];
};

// Rows print as their names in test listings.
void PrintTo(const VectorRow& row, std::ostream* os) {
    *os << row.name;
}

// Each vector path against the arithmetic, over every byte value in every
// colour position, with a length that leaves a tail for the tables: the
// seven built-in filters and factors at the edges (0, products just short
// of and beyond 255, a factor above 256 from a setting).
const VectorRow kVectorRows[] = {
    {"Sse2HongRun", Path::kSse2, {0.86, 0.88, 1.04}},
    {"Sse2RiXi", Path::kSse2, {1.0, 1.07, 0.86}},
    {"Sse2QingLiang", Path::kSse2, {1.25, 1.0, 0.85}},
    {"Sse2WenNuan", Path::kSse2, {0.75, 0.94, 0.98}},
    {"Sse2ZiDingXiang", Path::kSse2, {1.45, 0.88, 1.2}},
    {"Sse2HuaiJiu", Path::kSse2, {0.54, 0.72, 0.96}},
    {"Sse2HongFenJiaRen", Path::kSse2, {0.96, 0.91, 1.45}},
    {"Sse2Edges", Path::kSse2, {0.0, 1.0039215, 300.0}},
    {"Avx2HongRun", Path::kAvx2, {0.86, 0.88, 1.04}},
    {"Avx2RiXi", Path::kAvx2, {1.0, 1.07, 0.86}},
    {"Avx2QingLiang", Path::kAvx2, {1.25, 1.0, 0.85}},
    {"Avx2WenNuan", Path::kAvx2, {0.75, 0.94, 0.98}},
    {"Avx2ZiDingXiang", Path::kAvx2, {1.45, 0.88, 1.2}},
    {"Avx2HuaiJiu", Path::kAvx2, {0.54, 0.72, 0.96}},
    {"Avx2HongFenJiaRen", Path::kAvx2, {0.96, 0.91, 1.45}},
    {"Avx2Edges", Path::kAvx2, {0.0, 1.0039215, 300.0}},
    {"FixedAvx2HongRun", Path::kFixedAvx2, {0.86, 0.88, 1.04}},
    {"FixedAvx2RiXi", Path::kFixedAvx2, {1.0, 1.07, 0.86}},
    {"FixedAvx2QingLiang", Path::kFixedAvx2, {1.25, 1.0, 0.85}},
    {"FixedAvx2WenNuan", Path::kFixedAvx2, {0.75, 0.94, 0.98}},
    {"FixedAvx2ZiDingXiang", Path::kFixedAvx2, {1.45, 0.88, 1.2}},
    {"FixedAvx2HuaiJiu", Path::kFixedAvx2, {0.54, 0.72, 0.96}},
    {"FixedAvx2HongFenJiaRen", Path::kFixedAvx2, {0.96, 0.91, 1.45}},
    {"FixedAvx2Edges", Path::kFixedAvx2, {0.0, 1.0039215, 300.0}},
};

// Needs no home or kernel, since a path works only on a byte buffer and a table built from the
// row's factors.
class VectorPathTest : public ::testing::TestWithParam<VectorRow> {};

// Each path returns how many bytes it handled. The bytes before that count are compared with the
// arithmetic, and those after it must still equal the input.
TEST_P(VectorPathTest, MatchesTheArithmeticForEveryByte) {
    const VectorRow& row = GetParam();
    // SSE2 belongs to every x86-64 processor, so only the AVX2 rows can be skipped. Running them
    // without the check would stop the whole test program with an illegal instruction.
    if (row.path != Path::kSse2 && !gfx::HasAvx2()) {
        GTEST_SKIP() << "this processor has no AVX2";
    }
    const ColorScaleTable table(row.factors[0], row.factors[1], row.factors[2]);
    // Pixel j holds (j, j, j) mod 256, so every byte value meets every factor.
    std::vector<uint8_t> input(3 * 256 * 3 + 9);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = uint8_t(i / 3);
    }
    // The paths write in place, so the input is kept apart to compute the expected bytes from.
    std::vector<uint8_t> bytes = input;
    if (row.path == Path::kFixedAvx2 && !table.bFixed) {
        // Only 1.04 has no exact 16-bit factor among these: its filter stays
        // on the single-precision path.
        EXPECT_STREQ(row.name, "FixedAvx2HongRun");
        // With no fixed form the path must report zero bytes done, which leaves the whole buffer
        // to another path. Pinning the row's name above makes the test fail if a further filter
        // loses its fixed form.
        EXPECT_EQ(colorscale::ScaleBytesFixedAvx2(bytes.data(), bytes.size(), table), 0u);
        return;
    }
    const size_t done = row.path == Path::kSse2
                            ? colorscale::ScaleBytesSse2(bytes.data(), bytes.size(), table)
                        : row.path == Path::kAvx2
                            ? colorscale::ScaleBytesAvx2(bytes.data(), bytes.size(), table)
                            : colorscale::ScaleBytesFixedAvx2(bytes.data(), bytes.size(), table);
    // At most 9 of the 2313 bytes may be left over. A path that gave up early would still produce
    // correct bytes, so only this check would notice it.
    EXPECT_GE(done, 3u * 256 * 3) << "the vector steps cover all but the tail";
    // The count must end on a whole pixel, so that whatever handles the tail can start again with
    // the blue factor.
    EXPECT_EQ(done % 3, 0u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Beyond the reported count the input itself is expected, which catches a path that writes
        // further than it says.
        const int expected = i < done ? ExpectedByte(input[i], row.factors[i % 3]) : input[i];
        ASSERT_EQ(bytes[i], expected)
            << "byte " << i << " (colour " << i % 3 << ", value " << int(input[i]) << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, VectorPathTest, ::testing::ValuesIn(kVectorRows),
                         [](const auto& info) { return std::string(info.param.name); });
#endif

TEST(ApplyColorScaleTest, RowPaddingIsLeftAlone) {
    // 35 pixels a row (a vector step and a tail): 105 bytes of pixels, 3 of
    // padding.
    const int width = 35, stride = platform::DibRowBytes(width, 24), rows = 3;
    // Guards the premise of the test: 35 × 3 = 105 is rounded up to 108. Without padding the loop
    // below would prove nothing.
    ASSERT_EQ(stride, 108);
    std::vector<uint8_t> frame(size_t(stride) * rows, 100);
    // Every byte starts at 100, padding included, so a padding byte treated as a pixel would turn
    // into 50 and show.
    ApplyColorScale(frame.data(), width, rows, 0.5, 0.5, 0.5);
    for (int row = 0; row < rows; ++row) {
        for (int i = 0; i < stride; ++i) {
            ASSERT_EQ(frame[size_t(stride) * row + i], i < 3 * width ? 50 : 100)
                << "row " << row << " byte " << i;
        }
    }
}

struct ParseRow {
    const char* name;
    const char* text;
    double value;
};

// Rows print as their names in test listings.
void PrintTo(const ParseRow& row, std::ostream* os) {
    *os << row.name;
}

// Parsing stops at the first character that cannot extend a decimal number, and no number at all
// gives 0. An exponent mark without digits counts as trailing text, so "1e" is 1. Unlike strtod,
// the parser takes no "inf", "nan" or hexadecimal: "0x10" ends after its first 0.
const ParseRow kParseRows[] = {
    {"Plain", "1.5", 1.5},
    {"LeadingBlanks", " \t 0.25", 0.25},
    {"TrailingText", "2.0x", 2.0},
    {"NoDigits", "abc", 0.0},
    {"Empty", "", 0.0},
    {"Negative", "-1", -1.0},
    {"PlusSign", "+0.5", 0.5},
    {"FractionOnly", ".5", 0.5},
    {"TrailingPoint", "5.", 5.0},
    {"Exponent", "1e2", 100.0},
    {"ExponentWithoutDigits", "1e", 1.0},
    {"LoneSign", "-", 0.0},
    {"LonePoint", ".", 0.0},
    {"InfinityIsNotANumber", "inf", 0.0},
    {"NanIsNotANumber", "nan", 0.0},
    {"HexStopsAtTheX", "0x10", 0.0},
    {"CommaIsNotADecimalPoint", "1,5", 1.0},
};

class ParseLeadingDecimalTest : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ParseLeadingDecimalTest, LongestNumericPrefix) {
    EXPECT_DOUBLE_EQ(ParseLeadingDecimal(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Texts, ParseLeadingDecimalTest, ::testing::ValuesIn(kParseRows),
                         [](const auto& info) { return std::string(info.param.name); });

// A value beyond a double goes the way of its value, whether its exponent or
// its run of digits puts it there.
TEST(ParseLeadingDecimalTest, OutOfRangeGoesTheWayOfItsValue) {
    // Long enough to leave the range of a double by digits alone: 330 zeros after the point and
    // then a 1 is 1e-331, below the smallest positive double.
    const std::string zeros330(330, '0');
    const std::string zeros400(400, '0');
    // Several rows pair digits and exponent so that neither decides alone. A 1 with 400 zeros and
    // e-10 is 1e390, still too large, while 1e-331 with e700 is 1e369 and must be huge, not zero.
    const struct {
        const char* name;
        std::string text;
        int way;  // -1: −huge, 0: zero, 1: +huge
    } rows[] = {
        {"HugeExponent", "1e400", 1},
        {"TinyExponent", "1e-400", 0},
        {"ManyZerosAfterThePoint", "0." + zeros330 + "1", 0},
        {"ManyDigitsBeforeANegativeExponent", "1" + zeros400 + "e-10", 1},
        {"NegativeManyDigits", "-1" + zeros400, -1},
        {"ManyZerosAndANegativeExponent", "0." + zeros330 + "1e-5", 0},
        {"LeadingZerosDoNotCount", zeros400 + "1e-400", 0},
        {"ZerosAfterThePointAndAHugeExponent", "0." + zeros330 + "1e700", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const double value = ParseLeadingDecimal(row.text);
        if (row.way == 0) {
            EXPECT_EQ(value, 0.0);
        } else {
            // Multiplying by the sign lets one comparison serve both directions. It accepts
            // infinity as well as a very large finite value.
            EXPECT_GT(value * row.way, 1e300);
        }
    }
}

// The settings files that once sent a channel to 255 instead of 0 and the
// other way round, read as the host reads its settings.
TEST(PendantSettingsFile, FarOutOfRangeFactorsGoTheWayOfTheirValue) {
    const struct {
        const char* file;
        Bgr out;
    } rows[] = {
        {"config-underflow.ini", {0, 88, 104}},
        {"config-overflow.ini", {255, 88, 104}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        // Made anew for each row, so that the settings of one file cannot reach the next.
        qmtest::TestHome home;
        // copy_file does not create missing directories, so the settings folder has to exist
        // first.
        std::filesystem::create_directories(
            std::filesystem::path(qmhost::SettingsFile()).parent_path());
        std::filesystem::copy_file(qmtest::SourceDir() + "fuzz/regressions/" + row.file,
                                   qmhost::SettingsFile(),
                                   std::filesystem::copy_options::overwrite_existing);
        // The restart comes after the copy so that the host takes its settings from the new file.
        home.Restart();
        // With the built-in factors this colour becomes (86, 88, 104), so both files are expected
        // to affect the first byte alone.
        EXPECT_EQ(Filtered(0, {100, 100, 100}).At(0), row.out);
    }
}

// Each row stores one setting of "HongRun" (filter 0) before Init and expects
// the colour (100, 100, 100) to become `out`.
struct OverrideRow {
    const char* name;
    const char* key;
    const char* text;
    Bgr out;
};

// Rows print as their names in test listings.
void PrintTo(const OverrideRow& row, std::ostream* os) {
    *os << row.name;
}

// Unchanged, filter 0 turns (100, 100, 100) into (86, 88, 104), so each row shows its effect in
// one byte and the built-in factors in the other two.
const OverrideRow kOverrideRows[] = {
    // "R" names the first byte of each pixel, which is blue.
    {"RScalesTheFirstByte", "HongRunR", "1.5", {150, 88, 104}},
    {"GScalesTheSecondByte", "HongRunG", "0.5", {86, 50, 104}},
    {"BScalesTheThirdByte", "HongRunB", "2", {86, 88, 200}},
    {"TextWithoutDigitsGivesZero", "HongRunR", "none", {0, 88, 104}},
    {"NumericPrefixCounts", "HongRunG", "1.2 (brighter)", {86, 120, 104}},
    {"NegativeGivesZero", "HongRunB", "-3", {86, 88, 0}},
    {"HugeClampsTo255", "HongRunR", "1e400", {255, 88, 104}},
};

class PendantOverrideTest : public ::testing::TestWithParam<OverrideRow> {
  protected:
    qmtest::TestHome m_oHome;
};

TEST_P(PendantOverrideTest, SettingReplacesTheFactor) {
    const OverrideRow& row = GetParam();
    AfxGetConfigManager()->SetString("VEPendant", row.key, row.text, 0);
    const Frame frame = Filtered(0, {100, 100, 100});
    // Compared first because its failure prints the actual colour, whereas the check of the whole
    // frame reports only true or false.
    EXPECT_EQ(frame.At(0), row.out);
    EXPECT_TRUE(frame.All(row.out));
}

INSTANTIATE_TEST_SUITE_P(Settings, PendantOverrideTest, ::testing::ValuesIn(kOverrideRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PendantTest, OverrideOfOneFilterLeavesTheOthers) {
    AfxGetConfigManager()->SetString("VEPendant", "HongRunR", "1.5", 0);
    // 200 × 0.54, 0.72 and 0.96 are the built-in results of filter 5, so the stored factor of
    // filter 0 has not leaked into it.
    EXPECT_EQ(Filtered(5, {200, 200, 200}).At(0), (Bgr{108, 144, 192}));
}

TEST_F(PendantTest, FirstStartSelectsNothing) {
    qmtest::TestKernal kernal;
    CVideoEffectPendant pendant;
    ASSERT_TRUE(pendant.Init());
    EXPECT_EQ(pendant.GetPendantID(), -1);
    EXPECT_TRUE(kernal.Chain().Empty());
    // The stage registers itself under this name during Init. The casts go through the interface
    // so that its IData part is compared, whose address may differ from that of the object.
    EXPECT_EQ(AfxGetDataManager()->GetData("modVideoEffectPendant"),
              static_cast<IData*>(static_cast<IDataVideoEffectPendant*>(&pendant)));
    pendant.UnInit();
    // The entry has to be gone before the stage is destroyed, or the data manager would keep a
    // dangling pointer.
    EXPECT_EQ(AfxGetDataManager()->GetData("modVideoEffectPendant"), nullptr);
}

TEST_F(PendantTest, EnumeratesTheSevenFiltersWithTheirPreviews) {
    CVideoEffectPendant pendant;
    ASSERT_TRUE(pendant.Init());
    std::list<PendantInfo> infos;
    // An entry with an id no filter uses, placed in front to show whether the list is cleared or
    // reordered.
    infos.push_back(PendantInfo{99, "kept", ""});
    pendant.EnumPendants(infos);
    // The position in this array is the filter id. The same text serves as display name and as
    // file name of the preview picture.
    const char* names[] = {"红润", "日系", "清凉", "温暖", "紫丁香", "怀旧", "红粉佳人"};
    ASSERT_EQ(infos.size(), 8u);
    EXPECT_EQ(infos.front().nId, 99) << "the caller's list is appended to";
    infos.pop_front();
    int id = 0;
    for (const PendantInfo& info : infos) {
        EXPECT_EQ(info.nId, id);
        EXPECT_EQ(info.strName, names[id]);
        EXPECT_EQ(info.strPicPath, m_oHome.Assets() + "filter/" + names[id] + ".jpg");
        EXPECT_EQ(pendant.GetPendantName(id), names[id]);
        ++id;
    }
    // An id without a filter gives an empty name, below the range as well as above it.
    EXPECT_EQ(pendant.GetPendantName(-1), "");
    EXPECT_EQ(pendant.GetPendantName(9), "");
    pendant.UnInit();
}

TEST_F(PendantTest, SelectingTheSameFilterTwiceNotifiesOnce) {
    qmtest::TestKernal kernal;
    qmtest::MessageRecorder recorder(kChannel);
    CVideoEffectPendant pendant;
    ASSERT_TRUE(pendant.Init());
    pendant.SelectPendant(3);
    // Overwriting the setting behind the stage's back also shows that the stage compares with the
    // id it holds, not with the stored one; otherwise the second selection would count as a
    // change.
    AfxGetConfigManager()->SetInt("VEPendant", "PendantID", 77);  // a second write would show
    pendant.SelectPendant(3);
    EXPECT_EQ(Delivered(recorder), (std::vector<std::string>{"0:[3, 温暖]"}));
    int stored = 0;
    ASSERT_TRUE(StoredId(stored));
    EXPECT_EQ(stored, 77);
    EXPECT_EQ(pendant.GetPendantID(), 3);
    pendant.UnInit();
}

TEST_F(PendantTest, SwitchingFiltersKeepsTheStageInTheChainOnce) {
    qmtest::TestKernal kernal;
    qmtest::MessageRecorder recorder(kChannel);
    CVideoEffectPendant pendant;
    ASSERT_TRUE(pendant.Init());
    pendant.SelectPendant(3);
    pendant.SelectPendant(5);
    // Applied once: twice would give (58, 103, 184).
    Frame frame({200, 200, 200});
    kernal.OnVideoFrame(frame.Data(), 640 * 480 * 3, 0);
    // Also rules out a leftover of the first selection: filter 3 followed by filter 5 would give
    // (81, 135, 188).
    EXPECT_EQ(frame.At(0), (Bgr{108, 144, 192}));
    // AddVideoDeal refuses a stage that is already in the chain, so false here proves its
    // presence.
    EXPECT_FALSE(kernal.AddVideoDeal(&pendant)) << "the stage is in the chain";
    int stored = 0;
    ASSERT_TRUE(StoredId(stored));
    EXPECT_EQ(stored, 5);
    EXPECT_EQ(Delivered(recorder), (std::vector<std::string>{"0:[3, 温暖]", "0:[5, 怀旧]"}));
    pendant.UnInit();
}

TEST_F(PendantTest, SelectingNoneLeavesTheChain) {
    qmtest::TestKernal kernal;
    qmtest::MessageRecorder recorder(kChannel);
    CVideoEffectPendant pendant;
    ASSERT_TRUE(pendant.Init());
    pendant.SelectPendant(1);
    // Choosing none counts as a real change: it takes the stage out of the chain, stores -1 and
    // sends a message with an empty name.
    pendant.SelectPendant(-1);
    EXPECT_EQ(pendant.GetPendantID(), -1);
    EXPECT_TRUE(kernal.Chain().Empty());
    Frame frame({200, 100, 50});
    kernal.OnVideoFrame(frame.Data(), 640 * 480 * 3, 0);
    EXPECT_TRUE(frame.All({200, 100, 50}));
    int stored = 0;
    ASSERT_TRUE(StoredId(stored));
    EXPECT_EQ(stored, -1);
    EXPECT_EQ(Delivered(recorder), (std::vector<std::string>{"0:[1, 日系]", "0:[-1, ]"}));
    pendant.UnInit();
}

TEST_F(PendantTest, UnknownIdsChangeNothing) {
    qmtest::TestKernal kernal;
    qmtest::MessageRecorder recorder(kChannel);
    CVideoEffectPendant pendant;
    ASSERT_TRUE(pendant.Init());
    // 7 is the first id past the last filter, and -2 lies just below the value that means none.
    pendant.SelectPendant(7);
    pendant.SelectPendant(-2);
    pendant.SelectPendant(-1);  // already none
    EXPECT_EQ(pendant.GetPendantID(), -1);
    EXPECT_TRUE(kernal.Chain().Empty());
    int stored = 0;
    // The setting must be absent, not merely -1, since a write of the unchanged selection would
    // also be wrong.
    EXPECT_FALSE(StoredId(stored)) << "no setting written";
    EXPECT_TRUE(Delivered(recorder).empty());
    pendant.SelectPendant(2);
    // Repeated with a filter active, because an unknown id must not clear a valid selection
    // either.
    pendant.SelectPendant(8);
    EXPECT_EQ(pendant.GetPendantID(), 2);
    EXPECT_EQ(Delivered(recorder), (std::vector<std::string>{"0:[2, 清凉]"}));
    pendant.UnInit();
}

TEST_F(PendantTest, RestartRestoresTheSelectionSilently) {
    {
        // The inner block ends the first kernel and stage before the restart, so nothing but the
        // stored setting can carry the selection over.
        qmtest::TestKernal kernal;
        CVideoEffectPendant pendant;
        ASSERT_TRUE(pendant.Init());
        pendant.SelectPendant(4);
        pendant.UnInit();
        EXPECT_TRUE(kernal.Chain().Empty());
    }
    m_oHome.Restart();
    qmtest::TestKernal kernal;
    // Listens before Init, so a message sent while the selection is being restored would be
    // recorded.
    qmtest::MessageRecorder recorder(kChannel);
    CVideoEffectPendant pendant;
    ASSERT_TRUE(pendant.Init());
    EXPECT_EQ(pendant.GetPendantID(), 4);
    Frame frame({200, 200, 200});
    kernal.OnVideoFrame(frame.Data(), 640 * 480 * 3, 0);
    // 200 × 1.45 is 290 and clamps to 255; the other bytes are 176 and 240. The restored filter is
    // therefore working, not just reported.
    EXPECT_EQ(frame.At(0), (Bgr{255, 176, 240}));
    EXPECT_TRUE(Delivered(recorder).empty());
    pendant.UnInit();
}

TEST_F(PendantTest, StoredIdWithoutAFilterJoinsTheChainAndDoesNothing) {
    // Written before Init, which takes over the stored id without checking that such a filter
    // exists. SelectPendant, by contrast, ignores unknown ids.
    AfxGetConfigManager()->SetInt("VEPendant", "PendantID", 42);
    qmtest::TestKernal kernal;
    CVideoEffectPendant pendant;
    ASSERT_TRUE(pendant.Init());
    EXPECT_EQ(pendant.GetPendantID(), 42);
    EXPECT_FALSE(kernal.Chain().Empty());
    Frame frame({200, 100, 50});
    kernal.OnVideoFrame(frame.Data(), 640 * 480 * 3, 0);
    EXPECT_TRUE(frame.All({200, 100, 50}));
    // A real selection from there behaves as any other.
    pendant.SelectPendant(5);
    // The expected bytes below belong to a grey of 200, so the earlier colour has to be replaced
    // first.
    frame.Fill({200, 200, 200});
    kernal.OnVideoFrame(frame.Data(), 640 * 480 * 3, 0);
    EXPECT_EQ(frame.At(0), (Bgr{108, 144, 192}));
    pendant.UnInit();
    EXPECT_TRUE(kernal.Chain().Empty());
}

TEST_F(PendantTest, UnInitLeavesTheChainAndKeepsTheSetting) {
    qmtest::TestKernal kernal;
    CVideoEffectPendant pendant;
    ASSERT_TRUE(pendant.Init());
    pendant.SelectPendant(6);
    pendant.UnInit();
    // The kernel outlives the stage here, so its chain must not keep a pointer to it.
    EXPECT_TRUE(kernal.Chain().Empty());
    int stored = 0;
    ASSERT_TRUE(StoredId(stored));
    // Shutting down is not the same as choosing none: the id stays stored so that the next start
    // can restore it.
    EXPECT_EQ(stored, 6);
}

TEST_F(PendantTest, UnInitWithoutInitIsHarmless) {
    CVideoEffectPendant pendant;
    // Nothing has been registered or added to a chain at this point, and no kernel exists, so
    // UnInit has to cope with having nothing to undo.
    pendant.UnInit();
    EXPECT_EQ(pendant.GetPendantID(), -1);
}

}  // namespace
