// The path list file's bytes, its reading rules, its atomic replacement, and
// the media thumbnails' names, folder and making.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <list>
#include <string>

#include <gtest/gtest.h>

#include "host/host.h"
#include "source/media/media_list_file.h"
#include "tests/common/test_home.h"

namespace {

namespace fs = std::filesystem;

// Four little-endian bytes, written out by hand.
std::string Le32(uint32_t n) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        // The shift takes the lowest byte first, so 4097 (0x1001) becomes 01 10 00 00 whatever the
        // byte order of the machine running the test.
        bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and a
    // read that follows sees all the bytes. Opening it also truncates, so earlier content does not
    // survive.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Fixture(const std::string& name) {
    return qmtest::FixturesDir() + "media/" + name;
}

class MediaListFileTest : public ::testing::Test {
  protected:
    // Google Test builds a new fixture object for each test, and for each row of a parameterized
    // one, so this home is constructed anew every time.
    qmtest::TestHome m_oHome;
    std::string File() const { return m_oHome.Root() + "list.dat"; }
};

TEST_F(MediaListFileTest, WritesHeaderAndLengthPrefixedPaths) {
    ASSERT_TRUE(medialist::WritePathListFile(File(), {"/v/a.mp4", "/videos/second clip.avi"}));
    // The explicit length 4 is needed because the prefix contains zero bytes, at which a plain C
    // string would end. 0x08 is the 8 bytes of the first path and 0x17 the 23 of the second.
    const std::string expected = std::string("ver1.0") + std::string("\x08\x00\x00\x00", 4) +
                                 "/v/a.mp4" + std::string("\x17\x00\x00\x00", 4) +
                                 "/videos/second clip.avi";
    EXPECT_EQ(qmtest::ReadFile(File()), expected);
    // Header, then prefix plus path for each record: 6 + 12 + 27 = 45 bytes, with no terminator or
    // padding.
    EXPECT_EQ(expected.size(), 6u + (4 + 8) + (4 + 23));

    // An empty list still gets its header, which the reader accepts as a valid list of no entries
    // (row HeaderOnly below).
    ASSERT_TRUE(medialist::WritePathListFile(File(), {}));
    EXPECT_EQ(qmtest::ReadFile(File()), "ver1.0");
}

TEST_F(MediaListFileTest, LeavesOutARecordTheReaderWouldRefuse) {
    // One byte over the limit. The reader stops for good at such a record, so writing it would
    // also lose "/b" behind it; the writer skips it and still reports success.
    const std::string tooLong(medialist::kMaxRecordLength + 1, 'x');
    ASSERT_TRUE(medialist::WritePathListFile(File(), {"/a", tooLong, "/b"}));
    EXPECT_EQ(qmtest::ReadFile(File()), "ver1.0" + Le32(2) + "/a" + Le32(2) + "/b");
}

struct ReadRow {
    const char* name;
    std::string bytes;  // the file's content; "<missing>" for no file
    // The expected return value. It is false just for a missing file or one shorter than the six
    // header bytes; a bad record further on ends the reading but still counts as opened.
    bool opened;
    std::list<std::string> paths;
};

// Rows print as their names in test listings.
void PrintTo(const ReadRow& row, std::ostream* os) {
    *os << row.name;
}

class ReadPathListFileTest : public MediaListFileTest,
                             public ::testing::WithParamInterface<ReadRow> {};

TEST_P(ReadPathListFileTest, ReadsByTheRules) {
    const ReadRow& row = GetParam();
    if (row.bytes != "<missing>") {
        WriteBytes(File(), row.bytes);
    }
    // The list starts with an entry so that the comparison also shows that a failed read leaves
    // the caller's list alone.
    std::list<std::string> paths = {"kept"};
    EXPECT_EQ(medialist::ReadPathListFile(File(), paths), row.opened);
    std::list<std::string> expected = row.paths;
    expected.push_front("kept");  // appends, never replaces
    EXPECT_EQ(paths, expected);
}

// Exactly at the limit, so still readable. The row using it writes its prefix as the number 4096,
// which ties the constant to that value.
const std::string kLongest(medialist::kMaxRecordLength, 'p');

// TooLongStops carries its whole 4097-byte body and a good record after it, so it shows that the
// reader stops there and does not skip ahead. CutShortStops promises 10 bytes but has 6. In
// ZeroByteCutsPath all five bytes are consumed although the path ends at the zero, which keeps the
// next record aligned.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadPathListFileTest,
    ::testing::Values(
        ReadRow{"Missing", "<missing>", false, {}},
        ReadRow{"ShorterThanHeader", "ver1.", false, {}}, ReadRow{"HeaderOnly", "ver1.0", true, {}},
        ReadRow{"TwoRecords", "ver1.0" + Le32(2) + "/a" + Le32(3) + "/bc", true, {"/a", "/bc"}},
        ReadRow{"OtherHeaderText", "XXXXXX" + Le32(2) + "/a", true, {"/a"}},
        ReadRow{"EmptyRecord", "ver1.0" + Le32(0) + Le32(2) + "/a", true, {"", "/a"}},
        ReadRow{"LongestRecord",
                "ver1.0" + Le32(4096) + kLongest + Le32(2) + "/z",
                true,
                {kLongest, "/z"}},
        ReadRow{"TooLongStops",
                "ver1.0" + Le32(2) + "/a" + Le32(4097) + std::string(4097, 'q') + Le32(2) + "/z",
                true,
                {"/a"}},
        ReadRow{"CutShortStops", "ver1.0" + Le32(2) + "/a" + Le32(10) + "/short", true, {"/a"}},
        ReadRow{"PartialLengthStops",
                "ver1.0" + Le32(2) + "/a" + std::string("\x02\x00", 2),
                true,
                {"/a"}},
        ReadRow{"ZeroByteCutsPath",
                "ver1.0" + Le32(5) + std::string("/a\0bc", 5) + Le32(2) + "/z",
                true,
                {"/a", "/z"}}),
    [](const ::testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });

TEST_F(MediaListFileTest, ReadingStopsAtTheRecordBoundAndSaysSo) {
    // Empty records cost four bytes each: a small file could otherwise hold
    // millions of entries.
    std::string bytes = "ver1.0";
    // With 65536 records this makes a file of 6 + 4 × 65536 = 262150 bytes.
    for (size_t i = 0; i < medialist::kMaxRecords; ++i) {
        bytes += Le32(0);
    }
    // Exactly at the bound: every record, nothing to report.
    WriteBytes(File(), bytes);
    std::list<std::string> paths;
    ASSERT_TRUE(medialist::ReadPathListFile(File(), paths));
    EXPECT_EQ(paths.size(), medialist::kMaxRecords);
    EXPECT_EQ(m_oHome.ReadLog("QmVVideoSrc.txt"), "");

    WriteBytes(File(), bytes + Le32(2) + "/z");
    // Reading appends, so without this the second count would include the entries of the first
    // read.
    paths.clear();
    ASSERT_TRUE(medialist::ReadPathListFile(File(), paths));
    EXPECT_EQ(paths.size(), medialist::kMaxRecords);
    // The last entry is still an empty one, so the "/z" past the bound was dropped and did not
    // replace anything.
    EXPECT_EQ(paths.back(), "");
    EXPECT_NE(
        m_oHome.ReadLog("QmVVideoSrc.txt")
            .find("CMediaFileList: ReadPathListFile: " + File() + " holds more than 65536 records"),
        std::string::npos)
        << m_oHome.ReadLog("QmVVideoSrc.txt");
}

TEST_F(MediaListFileTest, SaveReplacesTheFileWholeAndLeavesNoTemporary) {
    ASSERT_TRUE(medialist::WritePathListFile(File(), {"/old"}));
    // A second name for the old file: rewriting in place would change it too,
    // a rename over the old name leaves it as it was.
    const std::string oldLink = m_oHome.Root() + "old-link.dat";
    ASSERT_EQ(::link(File().c_str(), oldLink.c_str()), 0);

    ASSERT_TRUE(medialist::WritePathListFile(File(), {"/new", "/newer"}));
    EXPECT_EQ(qmtest::ReadFile(File()), "ver1.0" + Le32(4) + "/new" + Le32(6) + "/newer");
    EXPECT_EQ(qmtest::ReadFile(oldLink), "ver1.0" + Le32(4) + "/old");

    int files = 0;
    for (const auto& entry : fs::directory_iterator(m_oHome.Root())) {
        files += entry.is_regular_file() ? 1 : 0;
    }
    // The two are the list itself and the hard link made above; the iterator does not descend into
    // folders.
    EXPECT_EQ(files, 2) << "a temporary file was left beside the list";
}

TEST_F(MediaListFileTest, FailedSaveKeepsWhatWasThereAndCleansUp) {
    // A folder where the list should be: the rename fails after writing.
    fs::create_directories(File());
    EXPECT_FALSE(medialist::WritePathListFile(File(), {"/a"}));
    EXPECT_TRUE(fs::is_directory(File()));
    // The list's name is taken by a folder here, so any regular file would be a leftover of the
    // failed save.
    for (const auto& entry : fs::directory_iterator(m_oHome.Root())) {
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    }
    // The writer does not create missing parent folders, and it reports the failure even when
    // there are no paths to write.
    EXPECT_FALSE(medialist::WritePathListFile(m_oHome.Root() + "no/such/folder/list.dat", {}));
}

TEST_F(MediaListFileTest, ListFileLivesInTheHostListFolder) {
    EXPECT_EQ(medialist::MediaListFilePath(), qmhost::ListDir() + "MediaFileList.dat");
}

TEST_F(MediaListFileTest, ThumbnailIsNamedAfterTheMd5OfThePathBytes) {
    const std::string dir = qmhost::ThumbnailDir() + "ZaDEdiMediaFileThumbnail/";
    // Neither clip has to exist, since only the path's text is hashed. The two differ in letter
    // case alone and still get separate names.
    EXPECT_EQ(medialist::MediaThumbPath("/media/clip.mp4"),
              dir + "83c80c7b9569f2b1f04a7a37a69b832a.bmp");
    EXPECT_EQ(medialist::MediaThumbPath("/media/CLIP.mp4"),
              dir + "16a582c2af7fa23209e73fa4ff289d89.bmp");
    EXPECT_TRUE(fs::is_directory(dir)) << "forming a path makes the folder";
}

TEST_F(MediaListFileTest, PreparesAThumbnailOnceAndReusesIt) {
    const std::string clip = Fixture("av.mp4");
    std::string thumb;
    ASSERT_TRUE(medialist::PrepareMediaThumbnail(clip, thumb));
    EXPECT_EQ(thumb, medialist::MediaThumbPath(clip));
    // A row is 80 × 3 = 240 bytes, already a multiple of four, so the bitmap needs no row padding:
    // 54 + 14400 = 14454.
    EXPECT_EQ(fs::file_size(thumb), 14454u);  // 54 header bytes + 80 × 60 × 3
    const std::string bitmap = qmtest::ReadFile(thumb);
    EXPECT_EQ(bitmap.substr(0, 2), "BM");

    // However it got there, an existing bitmap is taken as it is.
    WriteBytes(thumb, "not redrawn");
    std::string again;
    ASSERT_TRUE(medialist::PrepareMediaThumbnail(clip, again));
    EXPECT_EQ(again, thumb);
    EXPECT_EQ(qmtest::ReadFile(thumb), "not redrawn");
}

TEST_F(MediaListFileTest, FilesWithoutAPictureGetNoThumbnail) {
    for (const char* name : {"sound.m4a", "truncated.mp4", "notmedia.dat", "absent.mp4"}) {
        // Names the fixture in a failure message, as the loop runs the same checks for each.
        SCOPED_TRACE(name);
        std::string thumb;
        EXPECT_FALSE(medialist::PrepareMediaThumbnail(Fixture(name), thumb));
        EXPECT_FALSE(fs::exists(thumb));
    }
}

}  // namespace
