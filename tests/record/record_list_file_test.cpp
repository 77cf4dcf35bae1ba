// The record list files byte by byte, their loading against the disk, the
// record folders and their settings, the names of new records, thumbnails,
// and moves that never replace a file.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <algorithm>

#include "gfx/picture.h"
#include "host/config_manager.h"
#include "host/variant_types.h"
#include "record/record_list_file.h"
#include "tests/common/test_home.h"
#include "tests/record/record_probe.h"

namespace {

namespace fs = std::filesystem;

// Shifts each byte out, lowest first, so the result does not depend on the host's byte order: 4097
// (0x1001) gives 01 10 00 00.
std::string Le32(uint32_t n) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// One record as the file holds it.
std::string Rec(const std::string& path) {
    // The length counts the bytes of the path alone, with no closing zero: "/bc" becomes 03 00 00
    // 00 and then three bytes.
    return Le32(static_cast<uint32_t>(path.size())) + path;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // next line of a test can read the whole file. An existing file is cut to nothing first.
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string Fixture(const std::string& name) {
    return qmtest::FixturesDir() + name;
}

// GoogleTest builds a new object of this class for each test, so m_oHome is set up anew each time.
// Root() ends in a slash, which is why names are joined to it directly.
class RecordListFileTest : public ::testing::Test {
  protected:
    qmtest::TestHome m_oHome;
    std::string Home() const { return m_oHome.Root() + "home/"; }
    // Lies outside Home(), for tests that hand the reader or writer a path. Loading goes through
    // RecordListFilePath() instead, which answers with a path under Home().
    std::string File() const { return m_oHome.Root() + "list.dat"; }
    // A record file of the test: a copy of a fixture under a record's name.
    std::string Record(const std::string& fixture, const std::string& name) {
        const std::string path = m_oHome.Root() + name;
        // copy_file without options throws when the target exists, so a test can use each record
        // name once.
        fs::copy_file(Fixture(fixture), path);
        return path;
    }
};

TEST_F(RecordListFileTest, WritesHeaderCountAndLengthPrefixedPaths) {
    ASSERT_TRUE(
        recordlist::WriteRecordListFile(File(), {"/r/a.flv", "/records/0315_0930050123.mp3"}));
    // Spelled out by hand rather than with Le32() and Rec(), so a mistake in those helpers cannot
    // hide one in the writer. The strings need explicit lengths because they contain zero bytes.
    // 0x1c is 28: 9 for "/records/", 15 for the stamp and 4 for ".mp3".
    const std::string expected = std::string("ver1.0") + std::string("\x02\x00\x00\x00", 4) +
                                 std::string("\x08\x00\x00\x00", 4) + "/r/a.flv" +
                                 std::string("\x1c\x00\x00\x00", 4) +
                                 "/records/0315_0930050123.mp3";
    EXPECT_EQ(qmtest::ReadFile(File()), expected);

    ASSERT_TRUE(recordlist::WriteRecordListFile(File(), {}));
    // Ten bytes: six of header and four of a zero count. An empty list is still a file, which sets
    // it apart from a missing one.
    EXPECT_EQ(qmtest::ReadFile(File()), std::string("ver1.0\0\0\0\0", 10));

    // A path the reader would refuse is neither written nor counted.
    const std::string tooLong(recordlist::kMaxRecordLength + 1, 'x');
    // The write succeeds although one path is left out. The count must be that of the records
    // written, 1 here, or the reader would find the list inconsistent.
    ASSERT_TRUE(recordlist::WriteRecordListFile(File(), {"/a", tooLong}));
    EXPECT_EQ(qmtest::ReadFile(File()), "ver1.0" + Le32(1) + Rec("/a"));
    // Replaced through a temporary file that does not stay behind.
    int entries = 0;
    for (const auto& entry : fs::directory_iterator(m_oHome.Root())) {
        // rfind() with position 0 tests for a prefix, so a leftover such as "list.dat" with an
        // added ending would be counted next to the list itself.
        entries += entry.path().filename().string().rfind("list.dat", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(entries, 1);
}

// One input for the reader, with both things it answers: the result and what it left in the
// vector.
struct ReadRow {
    const char* name;
    std::string bytes;  // "<missing>" for no file
    recordlist::ReadResult result;
    // Checked for kBad rows too: the reader hands over the records it read before the fault, and
    // loading relies on that to save them.
    std::vector<std::string> paths;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name. Without it a
// failure would dump the raw bytes of the struct.
void PrintTo(const ReadRow& row, std::ostream* os) {
    *os << row.name;
}

class ReadRecordListFileTest : public RecordListFileTest,
                               public ::testing::WithParamInterface<ReadRow> {};

TEST_P(ReadRecordListFileTest, ReadsByTheRules) {
    const ReadRow& row = GetParam();
    if (row.bytes != "<missing>") {
        // A row marked "<missing>" skips this, so the path stays without a file. That differs from
        // an empty string, which would make a file of no bytes.
        WriteBytes(File(), row.bytes);
    }
    std::vector<std::string> paths;
    EXPECT_EQ(recordlist::ReadRecordListFile(File(), paths), row.result);
    EXPECT_EQ(paths, row.paths);
}

using recordlist::ReadResult;
const std::string k261(261, 'p');
// Built from the bound itself, so its row sits on the longest length still accepted.
const std::string kLongest(recordlist::kMaxRecordLength, 'q');

// The count is first held against the bytes left, at four or more a record. 1000 records cannot
// fit in the 6 bytes after the count, so nothing is read. Three could just fit in 12, so that row
// fails only after both its records are read. A count of 1 before two records also gives both, as
// reading goes on to the end of the file. The header's text is not compared. A path cut at a zero
// byte still uses up its full stated length, which keeps the next record aligned.
INSTANTIATE_TEST_SUITE_P(
    Rows, ReadRecordListFileTest,
    ::testing::Values(
        ReadRow{"Missing", "<missing>", ReadResult::kMissing, {}},
        ReadRow{"ShortHeader", "ver1.", ReadResult::kBad, {}},
        ReadRow{"ShortCount", "ver1.0" + std::string("\x01\x00", 2), ReadResult::kBad, {}},
        ReadRow{"Empty", "ver1.0" + Le32(0), ReadResult::kRead, {}},
        ReadRow{"TwoRecords",
                "ver1.0" + Le32(2) + Rec("/a") + Rec("/bc"),
                ReadResult::kRead,
                {"/a", "/bc"}},
        ReadRow{"OtherHeaderText", "XXXXXX" + Le32(1) + Rec("/a"), ReadResult::kRead, {"/a"}},
        ReadRow{"CountThreeTwoRecords",
                "ver1.0" + Le32(3) + Rec("/a") + Rec("/b"),
                ReadResult::kBad,
                {"/a", "/b"}},
        ReadRow{"CountOneTwoRecords",
                "ver1.0" + Le32(1) + Rec("/a") + Rec("/b"),
                ReadResult::kBad,
                {"/a", "/b"}},
        ReadRow{"Record261Bytes",
                "ver1.0" + Le32(2) + Rec(k261) + Rec("/z"),
                ReadResult::kRead,
                {k261, "/z"}},
        ReadRow{
            "RecordOfPathMax", "ver1.0" + Le32(1) + Rec(kLongest), ReadResult::kRead, {kLongest}},
        ReadRow{"RecordPastPathMax",
                "ver1.0" + Le32(2) + Rec("/a") + Le32(4097) + std::string(4097, 'x'),
                ReadResult::kBad,
                {"/a"}},
        // Read unsigned: not a length of -1 that would read nothing and go on.
        ReadRow{"LengthAllOnes",
                "ver1.0" + Le32(2) + Rec("/a") + Le32(0xFFFFFFFFu) + Rec("/b"),
                ReadResult::kBad,
                {"/a"}},
        ReadRow{"ShortRecord",
                "ver1.0" + Le32(2) + Rec("/a") + Le32(10) + "/short",
                ReadResult::kBad,
                {"/a"}},
        ReadRow{"ShortLength",
                "ver1.0" + Le32(2) + Rec("/a") + std::string("\x02\x00", 2),
                ReadResult::kBad,
                {"/a"}},
        // A count the file's length cannot hold is found before any record
        // is read.
        ReadRow{"CountPastTheFileLength", "ver1.0" + Le32(1000) + Rec("/a"), ReadResult::kBad, {}},
        ReadRow{"CountPastTheBound",
                "ver1.0" + Le32(0xFFFFFFF0u) + std::string(64, '\0'),
                ReadResult::kBad,
                {}},
        ReadRow{"ZeroByteCutsPath",
                "ver1.0" + Le32(2) + Le32(5) + std::string("/a\0bc", 5) + Rec("/z"),
                ReadResult::kRead,
                {"/a", "/z"}}),
    [](const ::testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });

// Other tests write to the returned path at once, and an ofstream does not create folders, so the
// folder has to exist when the call returns.
TEST_F(RecordListFileTest, ListFilesLiveUnderTheListFolder) {
    EXPECT_EQ(recordlist::RecordListFilePath(RecordType_Video),
              Home() + "data/Record/Dat/VideoList.dat");
    EXPECT_EQ(recordlist::RecordListFilePath(RecordType_Audio),
              Home() + "data/Record/Dat/AudioList.dat");
    EXPECT_EQ(recordlist::RecordListFilePath(RecordType_Image),
              Home() + "data/Record/Dat/ImageList.dat");
    EXPECT_TRUE(fs::is_directory(Home() + "data/Record/Dat/"));
    // 3 is no record kind and gives an empty path rather than some default file.
    EXPECT_EQ(recordlist::RecordListFilePath(3), "");
}

TEST_F(RecordListFileTest, AnInconsistentListIsMovedAsideAndWhatItHeldBeforeTheFaultIsKept) {
    const std::string a = Record("media/sound.mp3", "a.mp3");
    const std::string b = Record("media/sound.mp3", "b.mp3");
    const std::string list = recordlist::RecordListFilePath(RecordType_Audio);
    // The count says three and two records follow. Both files exist on disk, so the count is the
    // one fault in this list.
    const std::string bytes = "ver1.0" + Le32(3) + Rec(a) + Rec(b);
    WriteBytes(list, bytes);

    const std::vector<recordlist::LoadedRecord> loaded =
        recordlist::LoadRecordList(RecordType_Audio);
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(loaded[0].strFilePath, a);
    EXPECT_EQ(loaded[1].strFilePath, b);
    // Neither the duration nor the thumbnail path is stored in the list. Loading works them out
    // from the record's file, and an audio record has no thumbnail.
    EXPECT_EQ(loaded[0].nDuration, 2);
    EXPECT_EQ(loaded[0].strThumbPath, "");
    // The file set aside keeps the original bytes, wrong count included, while the list in its
    // place is written anew with the count corrected to 2.
    EXPECT_EQ(qmtest::ReadFile(list + ".bad"), bytes);
    EXPECT_EQ(qmtest::ReadFile(list), "ver1.0" + Le32(2) + Rec(a) + Rec(b));
}

TEST_F(RecordListFileTest, AConsistentListIsLoadedAsItIsAndNotRewritten) {
    const std::string a = Record("media/sound.mp3", "a.mp3");
    const std::string list = recordlist::RecordListFilePath(RecordType_Audio);
    // The odd version text is what makes a rewrite visible: the writer puts "ver1.0", so a list
    // saved again would no longer match these bytes.
    const std::string bytes = "ver0.9" + Le32(1) + Rec(a);
    WriteBytes(list, bytes);
    ASSERT_EQ(recordlist::LoadRecordList(RecordType_Audio).size(), 1u);
    EXPECT_EQ(qmtest::ReadFile(list), bytes);
    EXPECT_FALSE(fs::exists(list + ".bad"));
}

TEST_F(RecordListFileTest, AVideoWhoseThumbnailWentIsGivenOneAgainFromItsFile) {
    // MP4 content under an .flv name: the duration and the picture have to come from what the file
    // holds, not from its extension.
    const std::string video = Record("media/av.mp4", "0315_0930050123.flv");
    const std::string list = recordlist::RecordListFilePath(RecordType_Video);
    const std::string bytes = "ver1.0" + Le32(1) + Rec(video);
    WriteBytes(list, bytes);

    const std::vector<recordlist::LoadedRecord> loaded =
        recordlist::LoadRecordList(RecordType_Video);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].nDuration, 2);
    EXPECT_EQ(loaded[0].strThumbPath, recordlist::RecordThumbPath(video, RecordType_Video));
    gfx::Bitmap thumb;
    ASSERT_TRUE(gfx::LoadPicture(loaded[0].strThumbPath, thumb));
    EXPECT_EQ(thumb.Width(), 80);
    EXPECT_EQ(thumb.Height(), 60);
    // Making a thumbnail again does not change the list, which holds paths alone, so there is no
    // reason to write it.
    EXPECT_EQ(qmtest::ReadFile(list), bytes);
}

TEST_F(RecordListFileTest, AVanishedSnapshotIsDroppedAndTheListWrittenWithTheRest) {
    const std::string gone = m_oHome.Root() + "gone.jpg";
    const std::string kept = Record("gfx/halves.jpg", "0315_0930050123.jpg");
    const std::string notPicture = Record("media/notmedia.dat", "0315_0930050124.jpg");
    const std::string list = recordlist::RecordListFilePath(RecordType_Image);
    // A consistent list with three cases: a file that is gone, a good picture, and a file that
    // exists but cannot be read as a picture. Only the second is kept.
    WriteBytes(list, "ver1.0" + Le32(3) + Rec(gone) + Rec(kept) + Rec(notPicture));

    const std::vector<recordlist::LoadedRecord> loaded =
        recordlist::LoadRecordList(RecordType_Image);
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].strFilePath, kept);
    EXPECT_EQ(loaded[0].nDuration, 0);
    // The thumbnail was missing: made again as an 80 × 60 JPEG.
    EXPECT_EQ(loaded[0].strThumbPath, recordlist::RecordThumbPath(kept, RecordType_Image));
    // FF D8 FF opens a JPEG file, so this catches a bitmap saved under a .jpg name.
    EXPECT_EQ(qmtest::ReadFile(loaded[0].strThumbPath).substr(0, 3), "\xFF\xD8\xFF");
    gfx::Bitmap thumb;
    ASSERT_TRUE(gfx::LoadPicture(loaded[0].strThumbPath, thumb));
    EXPECT_EQ(thumb.Width(), 80);
    EXPECT_EQ(thumb.Height(), 60);
    EXPECT_EQ(qmtest::ReadFile(list), "ver1.0" + Le32(1) + Rec(kept));
    // Records dropped because of their files are not a fault of the list, so it is rewritten in
    // place and nothing is set aside.
    EXPECT_FALSE(fs::exists(list + ".bad"));
}

TEST_F(RecordListFileTest, ThumbnailsAreNamedAfterTheMd5OfTheRecordPath) {
    // printf "/r/a.flv.x" | md5sum
    const std::string path = "/r/a.flv.x";
    // The digest covers the whole path, extension included, and is the same for both kinds. The
    // folder and the extension keep the two thumbnails apart. A record whose path changes gets
    // another thumbnail name.
    EXPECT_EQ(recordlist::RecordThumbPath(path, RecordType_Video),
              Home() + "cache/RecordThumbnailVideo/" + "f51684d717fb2ac6e533d89508d3ebdb" + ".bmp");
    EXPECT_EQ(recordlist::RecordThumbPath(path, RecordType_Image),
              Home() + "cache/RecordThumbnailImage/" + "f51684d717fb2ac6e533d89508d3ebdb" + ".jpg");
    EXPECT_TRUE(fs::is_directory(Home() + "cache/RecordThumbnailImage/"));
    EXPECT_EQ(recordlist::RecordThumbPath(path, RecordType_Audio), "");
}

TEST_F(RecordListFileTest, AnExistingImageThumbnailIsKept) {
    const std::string dest = m_oHome.Root() + "thumb.jpg";
    // These bytes are no picture. That the call still succeeds and leaves them alone shows that an
    // existing target is taken as it is.
    WriteBytes(dest, "mine");
    EXPECT_TRUE(recordlist::MakeImageThumbnail(Fixture("gfx/halves.jpg"), dest, 80, 60));
    EXPECT_EQ(qmtest::ReadFile(dest), "mine");
    // A source that cannot be decoded fails and leaves no file, which a later call would otherwise
    // take for a finished thumbnail.
    EXPECT_FALSE(recordlist::MakeImageThumbnail(Fixture("media/notmedia.dat"),
                                                m_oHome.Root() + "t2.jpg", 80, 60));
    EXPECT_FALSE(fs::exists(m_oHome.Root() + "t2.jpg"));
}

TEST_F(RecordListFileTest, NamesCarryMonthDayTimeAndFourDigitMilliseconds) {
    std::tm at{};
    // tm_mon counts from 0, so 2 has to appear as "03".
    at.tm_mon = 2;  // March
    at.tm_mday = 15;
    at.tm_hour = 9;
    at.tm_min = 30;
    at.tm_sec = 5;
    // Month and day, an underscore, then hour, minute, second and the milliseconds padded to four
    // digits: 0315, 093005 and 0123. The padding keeps the stamp at 15 characters.
    EXPECT_EQ(recordlist::RecordStamp(at, 123), "0315_0930050123");
    EXPECT_EQ(recordlist::RecordStamp(at, 0), "0315_0930050000");
    EXPECT_EQ(recordlist::RecordStamp(at, 999), "0315_0930050999");
    EXPECT_STREQ(recordlist::RecordExtension(RecordType_Video), ".flv");
    EXPECT_STREQ(recordlist::RecordExtension(RecordType_Audio), ".mp3");
    EXPECT_STREQ(recordlist::RecordExtension(RecordType_Image), ".jpg");
}

TEST_F(RecordListFileTest, ATakenNameGetsASuffixAndNoRecordIsReplaced) {
    const std::string dir = m_oHome.Root();
    // Another year's record of the same date and time, already on disk.
    WriteBytes(dir + "0315_0930050123.flv", "older record");
    std::string first;
    std::string second;
    // The call creates the file as well as choosing its name, and that claims the name. The bare
    // name is taken by the older record, so this gets "_1", and the next call finds "_1" on disk
    // and gets "_2".
    ASSERT_TRUE(recordlist::CreateRecordFile(dir, "0315_0930050123", ".flv", first));
    ASSERT_TRUE(recordlist::CreateRecordFile(dir, "0315_0930050123", ".flv", second));
    EXPECT_EQ(first, dir + "0315_0930050123_1.flv");
    EXPECT_EQ(second, dir + "0315_0930050123_2.flv");
    EXPECT_EQ(qmtest::ReadFile(dir + "0315_0930050123.flv"), "older record");
    EXPECT_TRUE(fs::exists(first));

    std::string none = "untouched";
    // A missing folder is not created here, and on failure the caller's string keeps its value.
    EXPECT_FALSE(recordlist::CreateRecordFile(dir + "no/such/folder/", "0315", ".flv", none));
    EXPECT_EQ(none, "untouched");
}

TEST_F(RecordListFileTest, NewRecordsGoToTheDefaultFolderOfTheirKind) {
    std::string path;
    ASSERT_TRUE(recordlist::NewRecordPath(RecordType_Audio, path));
    const std::string dir = Home() + "Videos/RuROrezuz/Audio/";
    EXPECT_EQ(recordlist::GetDefaultRecordDir(RecordType_Audio), dir);
    // Stops the test if the folder is wrong, because taking the name from a shorter path with
    // substr() below would throw.
    ASSERT_EQ(path.substr(0, dir.size()), dir);
    const std::string name = path.substr(dir.size());
    // The stamp comes from the current time, so only its shape can be checked: the length, the
    // underscore at index 4 and the extension from index 15 (4 + 1 + 10).
    ASSERT_EQ(name.size(), std::string("0315_0930050123.mp3").size()) << name;
    EXPECT_EQ(name[4], '_');
    EXPECT_EQ(name.substr(15), ".mp3");
    EXPECT_TRUE(fs::exists(path));
    // The default was stored as the setting.
    std::string setting;
    // The setting was empty before NewRecordPath(), so finding the folder here shows that the
    // lookup wrote it back.
    ASSERT_TRUE(AfxGetConfigManager()->GetString("VSRecord", "AudioDir", setting));
    EXPECT_EQ(setting, dir);
    EXPECT_EQ(recordlist::GetDefaultRecordDir(RecordType_Image),
              Home() + "Videos/RuROrezuz/Image/");
    EXPECT_EQ(recordlist::GetDefaultRecordDir(RecordType_Video),
              Home() + "Videos/RuROrezuz/Video/");
}

struct DirRow {
    const char* name;
    std::string setting;  // relative to the test's root; "<file>" names a plain file
    std::string expected;
    std::string storedAfter;
};

void PrintTo(const DirRow& row, std::ostream* os) {
    *os << row.name;
}

class RecordDirTest : public RecordListFileTest, public ::testing::WithParamInterface<DirRow> {};

TEST_P(RecordDirTest, UsesTheSettingWhenItNamesAUsableFolder) {
    const DirRow& row = GetParam();
    const std::string root = m_oHome.Root();
    // A plain file where the "UnderAFile" row needs a folder, so creating "plain/records/" must
    // fail.
    WriteBytes(root + "plain", "a file, not a folder");
    fs::create_directories(root + "existing");
    const std::string setting = row.setting == "<none>" ? "" : root + row.setting;
    if (row.setting != "<none>") {
        AfxGetConfigManager()->SetString("VSRecord", "VideoDir", setting, 0);
    }
    const std::string defaultDir = Home() + "Videos/RuROrezuz/Video/";
    auto expand = [&](const std::string& text) {
        return text == "<default>" ? defaultDir : root + text;
    };
    // This call has to come before the stored setting is read: it creates the folder where it can,
    // and it replaces a setting it cannot use.
    EXPECT_EQ(recordlist::RecordDir(RecordType_Video), expand(row.expected));
    EXPECT_TRUE(fs::is_directory(expand(row.expected)));
    std::string stored;
    AfxGetConfigManager()->GetString("VSRecord", "VideoDir", stored);
    // A usable setting stays as it was written. "existing" is returned as "existing/" but keeps
    // its stored form without the slash. An unusable or absent one becomes the default.
    EXPECT_EQ(stored, expand(row.storedAfter));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecordDirTest,
    ::testing::Values(DirRow{"Existing", "existing/", "existing/", "existing/"},
                      // Used as a prefix it would put "existing0315_….flv" beside it.
                      DirRow{"ExistingWithoutSlash", "existing", "existing/", "existing"},
                      DirRow{"Creatable", "new/records", "new/records/", "new/records"},
                      DirRow{"UnderAFile", "plain/records/", "<default>", "<default>"},
                      DirRow{"Missing", "<none>", "<default>", "<default>"}),
    [](const ::testing::TestParamInfo<DirRow>& info) { return std::string(info.param.name); });

TEST_F(RecordListFileTest, AMoveNeverReplacesAFile) {
    const std::string root = m_oHome.Root();
    WriteBytes(root + "a.flv", "record a");
    WriteBytes(root + "b.flv", "record b");
    // A plain rename() would replace b.flv without a word, so the refusal must leave both files
    // with their own contents.
    EXPECT_FALSE(recordlist::MoveFileNoReplace(root + "a.flv", root + "b.flv"));
    EXPECT_EQ(qmtest::ReadFile(root + "a.flv"), "record a");
    EXPECT_EQ(qmtest::ReadFile(root + "b.flv"), "record b");

    ASSERT_TRUE(recordlist::MoveFileNoReplace(root + "a.flv", root + "c.flv"));
    EXPECT_FALSE(fs::exists(root + "a.flv"));
    EXPECT_EQ(qmtest::ReadFile(root + "c.flv"), "record a");
    // A source that does not exist fails without leaving an empty file at the target.
    EXPECT_FALSE(recordlist::MoveFileNoReplace(root + "gone.flv", root + "d.flv"));
    EXPECT_FALSE(fs::exists(root + "d.flv"));
}

TEST_F(RecordListFileTest, AMoveToAnotherFileSystemCopiesAndRemovesTheOriginal) {
    struct stat here {};
    struct stat there {};
    // Different device numbers mean that rename() cannot do the move, which forces the copying
    // path. On one shared device the test would prove nothing, so it is skipped.
    if (stat(m_oHome.Root().c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 ||
        here.st_dev == there.st_dev || access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    }
    const std::string from = m_oHome.Root() + "a.flv";
    // /dev/shm is shared by the whole machine, so the process id keeps test runs at the same time
    // apart.
    const std::string to = "/dev/shm/qmtest-move-" + std::to_string(getpid()) + ".flv";
    const std::string taken = to + ".taken";
    WriteBytes(from, "record a");
    WriteBytes(taken, "other");
    // The rule against replacing holds for the copying path too. The refused move must also leave
    // the original in place, since the next move uses it.
    EXPECT_FALSE(recordlist::MoveFileNoReplace(from, taken));
    EXPECT_EQ(qmtest::ReadFile(taken), "other");
    ASSERT_TRUE(recordlist::MoveFileNoReplace(from, to));
    EXPECT_EQ(qmtest::ReadFile(to), "record a");
    EXPECT_FALSE(fs::exists(from));
    // These lie outside the test's home, so they are removed by hand.
    fs::remove(to);
    fs::remove(taken);
}

// A large file copied to another file system tells its progress as it
// goes; a copy that fails (the other disk is full) leaves nothing there and
// the original where it was.
TEST_F(RecordListFileTest, ACopyAcrossFileSystemsTellsItsProgressAndFailsWhole) {
    const std::string disk = m_oHome.Root() + "other-disk";
    // 16 MB takes the first file of 10 MB and leaves about 6 MB, too little for the second.
    qmtest::SmallDisk other(disk, 16 << 20);
    if (!other.Mounted()) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    const std::string from = m_oHome.Root() + "big.flv";
    WriteBytes(from, std::string(10 << 20, 'r'));
    std::vector<uint64_t> steps;
    uint64_t total = 0;
    ASSERT_TRUE(recordlist::MoveFileNoReplace(from, disk + "/big.flv", true,
                                              [&](uint64_t copied, uint64_t of) {
                                                  steps.push_back(copied);
                                                  total = of;
                                              }));
    EXPECT_FALSE(fs::exists(from));
    EXPECT_EQ(fs::file_size(disk + "/big.flv"), 10u << 20);
    EXPECT_EQ(total, 10u << 20);
    // At least five reports for 10 MB, so on average one for every 2 MB or less. They must not go
    // backwards, and the last one equals the total, so a progress display reaches its end.
    ASSERT_GE(steps.size(), 5u);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_EQ(steps.back(), total);

    // 10 MB more do not fit on the 16 MB disk.
    WriteBytes(from, std::string(10 << 20, 's'));
    // The copy starts and runs out of room part way, so the partial file has to be removed again.
    EXPECT_FALSE(recordlist::MoveFileNoReplace(from, disk + "/again.flv"));
    // Read straight after the move: removing the partial copy must not overwrite the error that
    // tells the caller why it failed.
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(fs::exists(from));
    EXPECT_FALSE(fs::exists(disk + "/again.flv"));
}

// A record's length is what its file holds: an FLV whose writer was killed
// states less in its metadata (the second last written) than its tags hold,
// and a tag cut short by the kill does not count.
TEST_F(RecordListFileTest, AnFlvRecordIsAsLongAsTheTagsItHolds) {
    // The explicit length of 9 keeps the zero bytes of the header.
    std::string flv("FLV\x01\x05\x00\x00\x00\x09", 9);
    // Adds 15 bytes and then the body: 4 for the previous tag size, 1 for the type, 3 for the body
    // size, 4 for the time and 3 zeros.
    auto tag = [&flv](uint8_t type, uint32_t ms, uint32_t size) {
        flv += std::string(4, '\0');  // previous tag size, not read
        flv += static_cast<char>(type);
        flv +=
            {static_cast<char>(size >> 16), static_cast<char>(size >> 8), static_cast<char>(size)};
        // FLV stores the low 24 bits of the time first, high byte leading, and the top 8 bits
        // after them. 4623 ms (0x120F) becomes 00 12 0F 00.
        flv += {static_cast<char>(ms >> 16), static_cast<char>(ms >> 8), static_cast<char>(ms),
                static_cast<char>(ms >> 24)};
        flv += std::string(3, '\0');
        flv += std::string(size, '\x01');
    };
    tag(18, 0, 40);  // metadata (its content is not read)
    // Pictures (type 9) every 50 ms, each followed by a sound (type 8) 23 ms later, so the last
    // sound starts at 4600 + 23 = 4623 ms.
    for (uint32_t ms = 0; ms <= 4600; ms += 50) {
        tag(9, ms, 20);
        tag(8, ms + 23, 10);
    }
    tag(9, 4650, 20);  // a last picture past the last sound
    const std::string path = m_oHome.Root() + "killed.flv";
    WriteBytes(path, flv);
    // The last sound's start plus its own 23.2 ms gives 4.6462 s. The picture at 4.650 s starts
    // later and yet does not lengthen the record.
    EXPECT_NEAR(recordlist::RecordFileSeconds(path), 4.623 + 0.0232, 0.001);
    // The list rounds to whole seconds, so 4.6462 becomes 5.
    EXPECT_EQ(recordlist::ListedSeconds(recordlist::RecordFileSeconds(path)), 5);
    // Cut inside the last sound tag: it is not counted.
    WriteBytes(path, flv.substr(0, flv.size() - 35 - 5));
    EXPECT_NEAR(recordlist::RecordFileSeconds(path), 4.573 + 0.0232, 0.001);
    EXPECT_EQ(recordlist::RecordFileSeconds(m_oHome.Root() + "none.flv"), 0);
}

TEST(RecordNameTest, ANewNameMustStayAFileName) {
    EXPECT_TRUE(recordlist::IsPlainFileName("holiday 2026"));
    // Leading dots alone are no reason to refuse: "." and ".." are refused as whole names, and
    // "../x" for its slash.
    EXPECT_TRUE(recordlist::IsPlainFileName("..x"));
    for (const std::string& bad :
         {std::string(), std::string("."), std::string(".."), std::string("../x"),
          std::string("a/b"), std::string("/abs"), std::string("a\0b", 3)}) {
        // The name "a\0b" is built with its length so the zero byte stays in it. Passed on as a C
        // string it would end at "a" and name another file.
        EXPECT_FALSE(recordlist::IsPlainFileName(bad)) << bad;
    }
}

// A sparse list of 1 GB (zeros: a count of 0 and endless empty records)
// once grew the start to gigabytes and ended it with bad_alloc. It is refused
// by its size at once, moved aside whole, and the start goes on empty.
TEST_F(RecordListFileTest, AHugeListIsSetAsideAtOnceAndTheStartGoesOn) {
    const std::string list = recordlist::RecordListFilePath(RecordType_Video);
    ASSERT_EQ(truncate(list.c_str(), 0), -1);  // not there yet
    { std::ofstream make(list, std::ios::binary); }
    constexpr off_t kHuge = off_t(1) << 30;
    // Growing a file with truncate() fills it with zeros as a hole, so 1 GB costs next to no disk
    // space.
    ASSERT_EQ(truncate(list.c_str(), kHuge), 0);
    EXPECT_TRUE(recordlist::LoadRecordList(RecordType_Video).empty());
    struct stat aside {};
    ASSERT_EQ(stat((list + ".bad").c_str(), &aside), 0);
    // The full size shows that the file was moved rather than copied in part.
    EXPECT_EQ(aside.st_size, kHuge);
    // The new list is the empty one, so the next start reads it at once.
    EXPECT_EQ(qmtest::ReadFile(list), "ver1.0" + Le32(0));
    EXPECT_NE(m_oHome.ReadLog("DeDOvuzud.txt").find("moved to " + list + ".bad"),
              std::string::npos);

    // Just under the size bound, zeros still never make more records than
    // the bound allows.
    ASSERT_EQ(truncate(list.c_str(), recordlist::kMaxListBytes), 0);
    std::vector<std::string> paths;
    std::string why;
    EXPECT_EQ(recordlist::ReadRecordListFile(list, paths, &why), recordlist::ReadResult::kBad);
    EXPECT_LE(paths.size(), recordlist::kMaxListRecords);
    EXPECT_NE(why.find("records"), std::string::npos) << why;
}

// What cannot be opened as a list is kept for the user, never read as an
// empty list and saved over: moved aside (an earlier ".bad" kept too), and
// a FIFO is not waited on.
TEST_F(RecordListFileTest, AListThatCannotBeOpenedIsMovedAsideNotSavedOver) {
    const std::string list = recordlist::RecordListFilePath(RecordType_Audio);
    // Each row puts something other than a readable file at the list's path. Opening a FIFO for
    // reading would normally block until a writer comes, and a link to itself cannot be resolved.
    const struct {
        const char* name;
        std::function<void()> make;
    } rows[] = {
        {"fifo", [&] { ASSERT_EQ(mkfifo(list.c_str(), 0600), 0); }},
        {"folder", [&] { ASSERT_EQ(mkdir(list.c_str(), 0700), 0); }},
        {"link loop", [&] { ASSERT_EQ(symlink(list.c_str(), list.c_str()), 0); }},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        row.make();
        std::vector<std::string> paths;
        // kRefused rather than kMissing: something is there, and treating it as absent would let
        // the next save take its place.
        EXPECT_EQ(recordlist::ReadRecordListFile(list, paths), recordlist::ReadResult::kRefused);
        EXPECT_TRUE(recordlist::LoadRecordList(RecordType_Audio).empty());
        // The names run ".bad", ".bad.1", ".bad.2", because what the earlier rows set aside is
        // still there and must not be replaced.
        const std::string aside = list + ".bad" + (n == 0 ? "" : "." + std::to_string(n));
        struct stat info {};
        // lstat() looks at the moved entry itself. The link set aside still points to the list's
        // path, so stat() would follow it to the new list.
        EXPECT_EQ(lstat(aside.c_str(), &info), 0) << aside;
        EXPECT_EQ(qmtest::ReadFile(list), "ver1.0" + Le32(0));
        // Removes the new empty list, since the next row can create its own entry only where the
        // path is free.
        ASSERT_EQ(unlink(list.c_str()), 0);
        ++n;
    }
}

}  // namespace
