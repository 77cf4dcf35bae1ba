// The order qmhost loads the module's libraries in, read from the real
// module of the build and the system's libraries it needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "app/qmhost/library_order.h"
#include "tests/common/test_home.h"

namespace {

std::vector<std::string> OrderOf(const std::string& path) {
    std::vector<std::string> order;
    qmapp::ForEachLibraryToLoad(path, qmapp::LibrarySearchPath(),
                                [&](const std::string& soname) { order.push_back(soname); });
    return order;
}

// The position of the first soname that starts with `stem`, or -1.
long PositionOf(const std::vector<std::string>& order, const std::string& stem) {
    const auto found = std::find_if(order.begin(), order.end(), [&](const std::string& name) {
        return name.compare(0, stem.size(), stem) == 0;
    });
    return found == order.end() ? -1 : long(found - order.begin());
}

TEST(LibraryOrder, TheModulesLibrariesComeDeepestFirstEachOnce) {
    const std::vector<std::string> order = OrderOf(qmtest::BinDir() + "libDeDOvuzud.so");
    ASSERT_GT(order.size(), 20u);
    std::vector<std::string> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a library twice";
    // libavcodec needs libavutil and libswresample; libavformat needs libavcodec.
    const long avutil = PositionOf(order, "libavutil.so");
    const long swresample = PositionOf(order, "libswresample.so");
    const long avcodec = PositionOf(order, "libavcodec.so");
    const long avformat = PositionOf(order, "libavformat.so");
    ASSERT_GE(avutil, 0);
    ASSERT_GE(swresample, 0);
    EXPECT_LT(avutil, avcodec);
    EXPECT_LT(swresample, avcodec);
    EXPECT_LT(avcodec, avformat);
    // The host library is found beside the module (its RUNPATH): its own
    // load takes it, but what it needs is listed.
    EXPECT_EQ(PositionOf(order, "libqmhost.so"), -1);
    EXPECT_GE(PositionOf(order, "libglib-2.0.so"), 0);
}

TEST(LibraryOrder, AFileThatIsNoLibraryGivesNothing) {
    qmtest::TestHome home;
    const std::string text = home.Root() + "not-a-library.so";
    std::ofstream(text) << "just text, not ELF\n";
    EXPECT_TRUE(OrderOf(text).empty());
    EXPECT_TRUE(OrderOf(home.Root() + "missing.so").empty());
}

}  // namespace
