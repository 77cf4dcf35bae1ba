// Media utilities on real generated clips: durations, first-picture
// thumbnails and the bitmap writer's exact bytes.
#include "media/media_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/common/test_home.h"

namespace {

std::string Fixture(const std::string& name) {
    return qmtest::FixturesDir() + "media/" + name;
}

std::vector<uint8_t> Bytes(const std::string& path) {
    std::string text = qmtest::ReadFile(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

void Le16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(x & 0xFF);
    v.push_back(x >> 8);
}
void Le32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) {
        v.push_back((x >> (8 * i)) & 0xFF);
    }
}

// The 54 header bytes of a width × height 24-bit bitmap, spelled out field
// by field.
std::vector<uint8_t> ExpectedHeader(uint32_t width, uint32_t height) {
    std::vector<uint8_t> h;
    h.push_back('B');
    h.push_back('M');
    Le32(h, width * height * 3 + 54);  // file size
    Le16(h, 0);
    Le16(h, 0);
    Le32(h, 54);  // pixels offset
    Le32(h, 40);  // info header size
    Le32(h, width);
    Le32(h, height);
    Le16(h, 1);   // planes
    Le16(h, 24);  // bits per pixel
    Le32(h, 0);   // no compression
    Le32(h, 0);   // image size
    Le32(h, 100);
    Le32(h, 100);
    Le32(h, 0);
    Le32(h, 0);
    return h;
}

// A field of /proc/self/status in kB ("VmRSS", "VmHWM").
long StatusKb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            return std::stol(line.substr(field.size() + 1));
        }
    }
    return -1;
}

// The memory `work` adds at its peak, in MiB, measured in a child process
// whose high-water mark starts at what it inherits, so nothing the test
// process did before counts. -1 when the child fails.
long PeakMiBOf(const std::function<void()>& work) {
    int fds[2];
    if (pipe(fds) != 0) {
        return -1;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const long before = StatusKb("VmRSS");
        work();
        const long added = (StatusKb("VmHWM") - before) / 1024;
        const bool sent = write(fds[1], &added, sizeof(added)) == sizeof(added);
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    long added = -1;
    if (child < 0 || read(fds[0], &added, sizeof(added)) != sizeof(added)) {
        added = -1;
    }
    close(fds[0]);
    int status = 0;
    if (child > 0) {
        waitpid(child, &status, 0);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? added : -1;
}

// A picture this program decodes costs less than this at its peak.
constexpr long kThumbnailBudgetMiB = 64;

class MediaUtilsTest : public ::testing::Test {
  protected:
    std::string Out(const std::string& name) const { return m_oHome.Root() + name; }
    qmtest::TestHome m_oHome;
};

struct DurationRow {
    const char* name;
    const char* file;
    double seconds;
};

TEST_F(MediaUtilsTest, DurationOfEveryKindOfFile) {
    const DurationRow rows[] = {
        {"mp4 with sound", "av.mp4", 2.0},    {"transport stream", "clip.ts", 2.0},
        {"aac sound only", "sound.m4a", 2.0}, {"mp3 sound only", "sound.mp3", 2.0},
        {"video only", "video.mp4", 2.0},     {"frame rate 60", "rate60.mp4", 1.0},
        {"4:2:2", "halves422.mp4", 1.0},      {"no known duration", "video.h264", 0.0},
        {"truncated", "truncated.mp4", 0.0},  {"not media", "notmedia.dat", 0.0},
        {"missing", "missing.mp4", 0.0},
    };
    for (const DurationRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_NEAR(GetMediaFileDuration(Fixture(row.file).c_str()), row.seconds, 0.1);
    }
}

TEST_F(MediaUtilsTest, DurationKeepsTheFraction) {
    // The MP3 encoder pads the 2 s tone to whole frames: 2.0637 s.
    EXPECT_NEAR(GetMediaFileDuration(Fixture("sound.mp3").c_str()), 2.0637, 0.001);
}

TEST_F(MediaUtilsTest, ThumbnailOfEveryVideoIsAn80x60Bitmap) {
    const char* files[] = {"av.mp4",        "clip.ts",       "video.mp4",
                           "video.h264",    "rate10.mp4",    "rate60.mp4",
                           "halves422.mp4", "halves420.mp4", "seek50.mp4"};
    const std::vector<uint8_t> header = ExpectedHeader(80, 60);
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string bmp = Out(std::string(file) + ".bmp");
        ASSERT_TRUE(MakeVideoThumbnail(Fixture(file).c_str(), bmp.c_str()));
        const std::vector<uint8_t> bytes = Bytes(bmp);
        ASSERT_EQ(bytes.size(), 14454u);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 54), header);
    }
}

// Red upper half, blue lower half: rows are stored bottom-up, so the first
// rows of the file are blue and the last ones red, in every chroma layout.
TEST_F(MediaUtilsTest, ThumbnailRowsAreBottomUpForEveryChromaLayout) {
    for (const char* file : {"halves420.mp4", "halves422.mp4", "halves8000.jpg"}) {
        SCOPED_TRACE(file);
        const std::string bmp = Out(std::string(file) + ".bmp");
        ASSERT_TRUE(MakeVideoThumbnail(Fixture(file).c_str(), bmp.c_str()));
        const std::vector<uint8_t> bytes = Bytes(bmp);
        ASSERT_EQ(bytes.size(), 14454u);
        for (int row = 0; row < 60; ++row) {
            if (row > 24 && row < 36) {
                continue;  // the blurred border between the halves
            }
            const bool blue = row < 30;
            for (int x = 0; x < 80; ++x) {
                const uint8_t* p = &bytes[54 + (row * 80 + x) * 3];
                SCOPED_TRACE("row " + std::to_string(row) + " column " + std::to_string(x));
                EXPECT_NEAR(p[0], blue ? 255 : 0, 24);  // B
                EXPECT_NEAR(p[1], 0, 24);               // G
                EXPECT_NEAR(p[2], blue ? 0 : 255, 24);  // R
                if (::testing::Test::HasFailure()) {
                    return;
                }
            }
        }
    }
}

TEST_F(MediaUtilsTest, NoThumbnailWithoutAPicture) {
    const char* files[] = {"sound.m4a", "sound.mp3", "truncated.mp4", "notmedia.dat",
                           "missing.mp4"};
    for (const char* file : files) {
        SCOPED_TRACE(file);
        const std::string bmp = Out(std::string(file) + ".bmp");
        EXPECT_FALSE(MakeVideoThumbnail(Fixture(file).c_str(), bmp.c_str()));
        EXPECT_FALSE(std::filesystem::exists(bmp));
    }
}

// Large pictures are decoded reduced, and one whose header claims more than
// the bound (16000 x 16000, with no scan at all) is refused before its pixels
// are allocated.
TEST_F(MediaUtilsTest, ThumbnailsOfLargePicturesStayWithinTheirBudget) {
    const struct {
        const char* name;
        std::string path;
        bool picture;
    } rows[] = {
        {"Photo8000x6000", Fixture("halves8000.jpg"), true},
        {"ClaimsSixteenThousandSquare",
         qmtest::SourceDir() + "fuzz/regressions/media-thumbnail-huge.jpg", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string bmp = Out(std::string(row.name) + ".bmp");
        const long peak = PeakMiBOf([&] { MakeVideoThumbnail(row.path.c_str(), bmp.c_str()); });
        ASSERT_GE(peak, 0);
        EXPECT_LT(peak, kThumbnailBudgetMiB);
        // The measured run is a child's; the reason is asked again here.
        std::string refusal;
        MakeVideoThumbnail(row.path.c_str(), Out("again.bmp").c_str(), &refusal);
        if (row.picture) {
            EXPECT_EQ(std::filesystem::file_size(bmp), 14454u);
            EXPECT_EQ(refusal, "");
        } else {
            EXPECT_FALSE(std::filesystem::exists(bmp));
            EXPECT_EQ(refusal.rfind("refused: no picture of at most 64000000 pixels decodes", 0),
                      0u)
                << refusal;
        }
    }
}

TEST_F(MediaUtilsTest, BitmapOfEqualSizeHoldsTheRowsUnchanged) {
    // 4 × 2 pixels: rows of 12 bytes, each byte distinct.
    std::vector<uint8_t> pixels(24);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    const std::vector<uint8_t> copy = pixels;
    const std::string bmp = Out("small.bmp");
    SaveThumbnailBitmap(4, pixels.data(), 4, 2, 2, bmp.c_str());

    std::vector<uint8_t> expected = ExpectedHeader(4, 2);
    expected.insert(expected.end(), copy.begin(), copy.end());
    EXPECT_EQ(Bytes(bmp), expected);
    EXPECT_EQ(pixels, copy);
}

struct ScaledRow {
    const char* name;
    int srcWidth, srcHeight, dstWidth, dstHeight;
    size_t fileSize;
};

TEST_F(MediaUtilsTest, BitmapIsScaledToTheDestinationSize) {
    const ScaledRow rows[] = {
        {"media thumbnail", 320, 240, 80, 60, 14454},
        {"record thumbnail", 640, 480, 80, 80, 19254},
        {"full frame", 320, 240, 640, 480, 921654},
    };
    for (const ScaledRow& row : rows) {
        SCOPED_TRACE(row.name);
        // A flat colour stays that colour through bicubic scaling.
        std::vector<uint8_t> pixels(static_cast<size_t>(row.srcWidth) * row.srcHeight * 3);
        for (size_t i = 0; i < pixels.size(); i += 3) {
            pixels[i] = 10;
            pixels[i + 1] = 128;
            pixels[i + 2] = 250;
        }
        const std::string bmp = Out(std::string(row.name) + ".bmp");
        SaveThumbnailBitmap(row.dstWidth, pixels.data(), row.srcWidth, row.srcHeight, row.dstHeight,
                            bmp.c_str());
        const std::vector<uint8_t> bytes = Bytes(bmp);
        ASSERT_EQ(bytes.size(), row.fileSize);
        const std::vector<uint8_t> header = ExpectedHeader(row.dstWidth, row.dstHeight);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 54), header);
        for (size_t i = 54; i < bytes.size(); i += 3) {
            ASSERT_NEAR(bytes[i], 10, 2) << "at byte " << i;
            ASSERT_NEAR(bytes[i + 1], 128, 2) << "at byte " << i;
            ASSERT_NEAR(bytes[i + 2], 250, 2) << "at byte " << i;
        }
    }
}

TEST_F(MediaUtilsTest, BitmapWriterWritesNothingForBadInput) {
    std::vector<uint8_t> pixels(80 * 60 * 3, 1);
    const std::string bmp = Out("none.bmp");
    SaveThumbnailBitmap(80, nullptr, 80, 60, 60, bmp.c_str());
    EXPECT_FALSE(std::filesystem::exists(bmp));
    SaveThumbnailBitmap(0, pixels.data(), 80, 60, 60, bmp.c_str());
    EXPECT_FALSE(std::filesystem::exists(bmp));
    SaveThumbnailBitmap(80, pixels.data(), 80, -60, 60, bmp.c_str());
    EXPECT_FALSE(std::filesystem::exists(bmp));
    // A folder that does not exist: nothing is created, nothing crashes.
    const std::string nowhere = Out("no/such/folder/x.bmp");
    SaveThumbnailBitmap(80, pixels.data(), 80, 60, 60, nowhere.c_str());
    EXPECT_FALSE(std::filesystem::exists(nowhere));
}

TEST_F(MediaUtilsTest, BitmapReplacesAnOlderFileWhole) {
    const std::string bmp = Out("again.bmp");
    std::vector<uint8_t> first(80 * 60 * 3, 1);
    std::vector<uint8_t> second(80 * 60 * 3, 2);
    SaveThumbnailBitmap(80, first.data(), 80, 60, 60, bmp.c_str());
    SaveThumbnailBitmap(80, second.data(), 80, 60, 60, bmp.c_str());
    const std::vector<uint8_t> bytes = Bytes(bmp);
    ASSERT_EQ(bytes.size(), 14454u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 54, bytes.end()), second);
    // Only the bitmap itself is left in the folder, no temporary file.
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_oHome.Root())) {
        files += entry.path().extension() != ".bmp" && entry.is_regular_file() &&
                 entry.path().filename().string().rfind("again", 0) == 0;
    }
    EXPECT_EQ(files, 0);
}

}  // namespace
