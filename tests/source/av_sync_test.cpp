// Picture and sound in step: the flash-and-beep clips played through the
// media player with SDL's disk driver, each flash as the frame thread sees
// it against its own beep in the written sound, in every kind of file and
// around pause and seeks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/test_home.h"
#include "tests/common/timing.h"
#include "tests/source/av_sync_probe.h"

namespace qmtest {
// Rows print as their names in test listings.
void PrintTo(const SyncCase& row, std::ostream* os) {
    *os << row.name;
}
}  // namespace qmtest

namespace {

// Picture minus sound: the median a viewer would notice, and the worst a
// picture taken every 50 ms can add to it.
constexpr double kMedianMs = 50;
constexpr double kWorstMs = 80;

// The sanitizers run the decoders several times slower than the product
// runs them (a seek that decodes seconds from a distant key picture then
// outlasts the sound's wait for its first picture; under AddressSanitizer on
// a loaded machine a variable-rate clip's first second was 90 ms off), so the
// offsets they give measure the instrumentation. There the cases still play,
// so races and faults are looked for, and every flash must still meet its
// beep; the offsets are printed, not held to the bounds.
constexpr bool kOffsetsHold = qmtest::kTimingHolds;

std::string Describe(const qmtest::SyncResult& r) {
    std::ostringstream os;
    for (size_t i = 0; i < r.offsets.size(); ++i) {
        os << " second " << r.seconds[i] << ": " << r.offsets[i] << " ms;";
    }
    for (int s : r.unpaired) {
        os << " second " << s << ": no beep;";
    }
    return os.str();
}

class PictureAndSound : public ::testing::TestWithParam<qmtest::SyncCase> {};

TEST_P(PictureAndSound, StayInStep) {
    const qmtest::SyncCase& row = GetParam();
    qmtest::TestHome home;
    const qmtest::SyncResult r = qmtest::MeasureSync(qmtest::FixturesDir() + "media/" + row.clip,
                                                     home.Root() + "sound.raw", row.script);
    ASSERT_EQ(r.error, "");
    const std::string table = Describe(r);
    for (int second : row.flashes) {
        EXPECT_NE(std::find(r.seconds.begin(), r.seconds.end(), second), r.seconds.end())
            << "the flash of second " << second << " was not seen with its beep;" << table;
    }
    std::printf("offsets%s:%s\n", kOffsetsHold ? "" : " (not checked in this build)",
                table.c_str());
    if (!kOffsetsHold) {
        return;
    }
    EXPECT_LE(r.MedianAbs(), kMedianMs) << table;
    EXPECT_LE(r.WorstAbs(), kWorstMs) << table;
}

INSTANTIATE_TEST_SUITE_P(AvSyncTest, PictureAndSound, ::testing::ValuesIn(qmtest::SyncCases()),
                         [](const ::testing::TestParamInfo<qmtest::SyncCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
