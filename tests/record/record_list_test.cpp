// The record list on a stand-in kernel: snapshots and the stage holds, the
// lookups, rename, move and removal with their list files, the record folder
// opener, and starts that cannot run.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gfx/picture.h"
#include "host/config_manager.h"
#include "host/data_manager.h"
#include "kernel/i_data_audio_process.h"
#include "media/media_utils.h"
#include "record/record_list.h"
#include "record/record_list_file.h"
#include "tests/common/message_recorder.h"
#include "tests/common/test_home.h"
#include "tests/common/test_kernal.h"
#include "tests/record/record_probe.h"

namespace {

namespace fs = std::filesystem;

// Drives one CRecordList through its public calls and compares what it leaves behind: notes sent,
// bytes in the list files, files on disk and holds on the video chain. RecordListTest owns the
// home folder, kernel, note recorder and list that each test works with. Files listed by
// ListedRecord have to be in place before Init, while frames and sound are pushed in after it.
// Pictures, notes and encoded sound can arrive later than the call that caused them, so the tests
// wait or flush before they compare. RecordSequenceTest runs small step scripts from a table, and
// RecordSoundTest adds sound pushed in by hand.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// 640 * 480 * 3 = 921600 bytes. A row takes 1920 bytes, already a multiple of four, so the bitmap
// rows need no padding.
constexpr int kFrameBytes = kWidth * kHeight * 3;

// Builds the bytes by shifting, low byte first, so the result does not depend on the machine's
// byte order: 1 gives 01 00 00 00.
std::string Le32(uint32_t n) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// One entry of a list file as the tests expect it: the byte length of the path, then the path
// without a terminating zero.
std::string Rec(const std::string& path) {
    return Le32(static_cast<uint32_t>(path.size())) + path;
}

// A bottom-up BGR24 frame: red grows to the right, green downwards, blue 64.
std::vector<unsigned char> TestFrame() {
    std::vector<unsigned char> frame(kFrameBytes);
    for (int y = 0; y < kHeight; ++y) {  // y counted from the top
        // Bottom-up storage: the top row, y = 0, goes to stored row 479, and y = 479 to stored row
        // 0.
        unsigned char* row = frame.data() + size_t(kHeight - 1 - y) * kWidth * 3;
        for (int x = 0; x < kWidth; ++x) {
            row[3 * x + 0] = 64;
            // Integer scaling that reaches both ends: y = 0 gives 0, y = 479 gives 255, and y =
            // 240 gives 127.
            row[3 * x + 1] = static_cast<unsigned char>(y * 255 / (kHeight - 1));
            row[3 * x + 2] = static_cast<unsigned char>(x * 255 / (kWidth - 1));
        }
    }
    return frame;
}

// Mean absolute difference of every channel between a picture and the frame.
double MeanDifference(const gfx::Bitmap& picture, const std::vector<unsigned char>& frame) {
    double sum = 0.0;
    for (int y = 0; y < kHeight; ++y) {
        // Picture rows count from the top, so the frame row is looked up with the same flip as in
        // TestFrame.
        const unsigned char* row = frame.data() + size_t(kHeight - 1 - y) * kWidth * 3;
        for (int x = 0; x < kWidth; ++x) {
            // The pixel holds blue in its low byte, then green, then red, which is the byte order
            // of the frame as well. The picture must be at least 640 × 480, so callers check its
            // size first.
            const gfx::Argb p = picture.Pixel(x, y);
            sum += std::abs(int(p & 0xFF) - row[3 * x]) +
                   std::abs(int((p >> 8) & 0xFF) - row[3 * x + 1]) +
                   std::abs(int((p >> 16) & 0xFF) - row[3 * x + 2]);
        }
    }
    // Dividing by all channel values makes the result a mean in levels of 0 to 255, independent of
    // the picture size.
    return sum / (3.0 * kWidth * kHeight);
}

class RecordListTest : public ::testing::Test {
  protected:
    RecordListTest() : m_oNotes("modRecordList_ob") {}
    // UnInit runs while the other members still exist. Tests that have already called it get a
    // second call here, so it has to bear being repeated.
    ~RecordListTest() override { m_oList.UnInit(); }

    std::string Home() const { return m_oHome.Root() + "home/"; }
    void SendFrame() {
        // The frame is freed when SendFrame returns, so whatever receives it must copy what it
        // needs during OnVideoFrame.
        std::vector<unsigned char> frame = TestFrame();
        m_oKernal.OnVideoFrame(frame.data(), kFrameBytes, 0);
    }
    // A record file of the test, listed in the kind's list file before Init.
    std::string ListedRecord(int kind, const std::string& fixture, const std::string& name) {
        const std::string dir = recordlist::RecordDir(kind);
        const std::string path = dir + name;
        // copy_file throws when the target exists, so each name can be used once per kind in a
        // test.
        fs::copy_file(qmtest::FixturesDir() + fixture, path);
        const std::string list = recordlist::RecordListFilePath(kind);
        std::vector<std::string> paths;
        // The existing entries are read back and the new path goes last. Ids follow that order
        // after Init: the first record listed gets id 0, the second id 1. Without a list file yet,
        // paths stays empty.
        recordlist::ReadRecordListFile(list, paths);
        paths.push_back(path);
        recordlist::WriteRecordListFile(list, paths);
        return path;
    }
    std::vector<std::string> Notes() { return qmtest::Describe(m_oNotes.Snapshot()); }

    // Members are destroyed in reverse order, so the list goes first and the home folder last.
    qmtest::TestHome m_oHome;
    qmtest::TestKernal m_oKernal;
    qmtest::MessageRecorder m_oNotes;
    CRecordList m_oList;
};

TEST_F(RecordListTest, ASnapshotIsAJpegOfTheNextFrameAtItsSize) {
    ASSERT_TRUE(m_oList.Init());
    // The cast goes by way of IDataRecordList to name the IData base whose address the data
    // manager is expected to hand out.
    EXPECT_EQ(AfxGetDataManager()->GetData("modRecordList"),
              static_cast<IData*>(static_cast<IDataRecordList*>(&m_oList)));
    EXPECT_TRUE(m_oKernal.Chain().Empty());
    // Taking a snapshot only joins the chain and waits; the picture comes from the next frame that
    // passes.
    m_oList.TakeSnapshot();
    EXPECT_FALSE(m_oKernal.Chain().Empty());
    SendFrame();
    // Waiting for the note comes before any look at the files, because the picture need not be
    // finished when SendFrame returns.
    ASSERT_TRUE(m_oNotes.WaitForCode(0));

    const std::string path = m_oList.GetRecordPath(RecordType_Image, 0);
    const std::string thumb = m_oList.GetRecordThumbnail(RecordType_Image, 0);
    const std::string dir = Home() + "Videos/RuROrezuz/Image/";
    // This has to stop the test on failure: with an empty path, the substr call below would throw
    // on its wrapped-around start position.
    ASSERT_EQ(path.substr(0, dir.size()), dir);
    EXPECT_EQ(path.substr(path.size() - 4), ".jpg");
    EXPECT_EQ(thumb, recordlist::RecordThumbPath(path, RecordType_Image));
    // A code 0 note carries the kind, the id, the thumbnail path and a flag. The flag is true for
    // a record just made and false when EnumRecords reports it.
    EXPECT_EQ(Notes(), std::vector<std::string>{"0:[2, 0, " + thumb + ", true]"});

    // A real JPEG, not a bitmap under a JPEG name.
    EXPECT_EQ(qmtest::ReadFile(path).substr(0, 3), "\xFF\xD8\xFF");
    gfx::Bitmap picture;
    ASSERT_TRUE(gfx::LoadPicture(path, picture));
    // The size checks are fatal because MeanDifference reads all 640 × 480 pixels without
    // checking.
    ASSERT_EQ(picture.Width(), kWidth);
    ASSERT_EQ(picture.Height(), kHeight);
    // JPEG loses some detail, so the picture may be off by up to three levels on average; a
    // flipped picture or swapped channels would be far beyond that.
    EXPECT_LT(MeanDifference(picture, TestFrame()), 3.0);
    gfx::Bitmap small;
    EXPECT_EQ(qmtest::ReadFile(thumb).substr(0, 3), "\xFF\xD8\xFF");
    ASSERT_TRUE(gfx::LoadPicture(thumb, small));
    // The snapshot thumbnail is square although the frame is 4:3, so the picture is not kept in
    // proportion.
    EXPECT_EQ(small.Width(), 80);
    EXPECT_EQ(small.Height(), 80);

    // Listed at once, and the stage stays until the snapshot is ended.
    EXPECT_EQ(qmtest::ReadFile(recordlist::RecordListFilePath(RecordType_Image)),
              "ver1.0" + Le32(1) + Rec(path));
    EXPECT_FALSE(m_oKernal.Chain().Empty());
    m_oList.EndSnapshot();
    EXPECT_TRUE(m_oKernal.Chain().Empty());
    EXPECT_EQ(CRecordList::HoldCount(), 0);
}

// A snapshot has the size of the frame it holds, whatever size the chain
// announced last (or before any announcement).
TEST_F(RecordListTest, ASnapshotHasTheSizeOfTheFrameItHolds) {
    ASSERT_TRUE(m_oList.Init());
    const BITMAPINFO none = platform::MakeBgr24Info(0, 0);
    m_oList.OnNotifyFrameSize(&none);
    const BITMAPINFO small = platform::MakeBgr24Info(320, 240);
    std::vector<unsigned char> frame(320 * 240 * 3, 0x80);
    m_oList.TakeSnapshot();
    m_oList.DealFrame(frame.data(), &small, 0);
    ASSERT_TRUE(m_oNotes.WaitForCode(0));
    gfx::Bitmap picture;
    ASSERT_TRUE(gfx::LoadPicture(m_oList.GetRecordPath(RecordType_Image, 0), picture));
    EXPECT_EQ(picture.Width(), 320);
    EXPECT_EQ(picture.Height(), 240);
    m_oList.EndSnapshot();
}

// A snapshot that cannot be written (a folder of a read-only file system, a
// full disk) is reported with code 3 and why; nothing is listed, no file
// stays.
TEST_F(RecordListTest, ASnapshotThatCannotBeWrittenIsReported) {
    struct Row {
        const char* name;
        bool readOnly;
        const char* reason;
    };
    const Row rows[] = {
        {"ReadOnlyFolder", true, "Read-only file system"},
        {"FullDisk", false, "No space left on device"},
    };
    ASSERT_TRUE(m_oList.Init());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string dir = m_oHome.Root() + row.name;
        qmtest::SmallDisk disk(dir, 1 << 20, row.readOnly);
        if (!disk.Mounted()) {
            GTEST_SKIP() << "no tmpfs can be mounted here";
        }
        if (!row.readOnly) {
            disk.Fill(0);
        }
        AfxGetConfigManager()->SetString("VSRecord", "ImageDir", dir + "/", 0);
        m_oNotes.Clear();
        m_oList.TakeSnapshot();
        SendFrame();
        ASSERT_TRUE(m_oNotes.WaitForCode(3));
        m_oList.WaitForPictures();
        m_oList.EndSnapshot();
        const std::vector<std::string> notes = Notes();
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].substr(0, 5), "3:[2,");
        EXPECT_NE(notes[0].find(row.reason), std::string::npos) << notes[0];
        EXPECT_EQ(m_oList.GetRecordPath(RecordType_Image, 0), "");
        size_t pictures = 0;
        for (const auto& entry : fs::directory_iterator(dir)) {
            pictures += entry.path().extension() == ".jpg" ? 1 : 0;
        }
        EXPECT_EQ(pictures, 0u);
    }
}

// One sequence of operations and what it must leave behind: the
// notifications in order, the stage's holds and what each list file holds.
struct SequenceRow {
    // Becomes part of the test's name, so it must be unique and made of letters and digits only.
    const char* name;
    // Space-separated steps:
    //   take, end, frame, uninit     TakeSnapshot, EndSnapshot, a frame, UnInit
    //   pictures                     wait until the pictures taken are written
    //   start:K  start:K:false       StartRecord(K), which must return true / false
    //   stop                         StopRecord
    //   remove:K:ID,ID...            RemoveRecords(K, {ID, ...}, true)
    //   rename:K:ID:NAME             RenameRecord
    //   id:K=N  name:K:ID=NAME       GetRecordingId(K) is N; the record's name is NAME
    //   file:K:ID=NAME               the record's file is NAME in its record folder
    //                                (no NAME: there is no such record)
    std::string steps;
    std::vector<std::string> notes;  // "@thumb2.N": the thumbnail of snapshot N
    // TakeSnapshot calls not yet matched by an end count one each, so two takes without an end
    // leave 2 even if only one picture was made.
    int holds;
    // The positions match the kind numbers: video is 0, audio 1 and image 2.
    std::array<size_t, 3> listed;  // records in VideoList, AudioList, ImageList.dat
    // Only audio and video are acted on; -1 means that nothing is listed beforehand.
    int preload = -1;              // a record of this kind (id 0) is listed before Init
};

// GoogleTest finds this by argument lookup and prints the row's name in messages; without it, the
// raw bytes of the struct would be shown.
void PrintTo(const SequenceRow& row, std::ostream* os) {
    *os << row.name;
}

// Empty parts are dropped only when splitting at spaces. A separator at the very end yields no
// empty last part: "file:1:0=" split at '=' gives the single part "file:1:0", which is how RunStep
// recognises a record that must be gone.
std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by)) {
        if (!part.empty() || by != ' ') {
            parts.push_back(part);
        }
    }
    return parts;
}

// Reads the file on disk, not the list in memory, so it shows what the next start would find. With
// no file the result is empty and counts as 0 records.
std::vector<std::string> ListedPaths(int kind) {
    std::vector<std::string> paths;
    recordlist::ReadRecordListFile(recordlist::RecordListFilePath(kind), paths);
    return paths;
}

class RecordSequenceTest : public RecordListTest,
                           public ::testing::WithParamInterface<SequenceRow> {
  protected:
    void RunStep(const std::string& step) {
        // Adds the step to each failure message, since many steps share the same check lines.
        SCOPED_TRACE(step);
        // The expected value is cut off at '=' first, and only the left side is split at ':'.
        // "name:1:0=holiday" becomes the words name, 1, 0 and the expectation "holiday".
        const std::vector<std::string> sides = Split(step, '=');
        const std::vector<std::string> word = Split(sides[0], ':');
        const std::string& op = word[0];
        // A row with a missing or non-numeric argument throws here and fails the test, instead of
        // reading past the words.
        auto arg = [&word](size_t i) { return std::stoi(word.at(i)); };
        if (op == "take") {
            m_oList.TakeSnapshot();
        } else if (op == "end") {
            m_oList.EndSnapshot();
        } else if (op == "frame") {
            SendFrame();
        } else if (op == "uninit") {
            m_oList.UnInit();
        } else if (op == "start") {
            // Two words, as in "start:1", expect true; only a third word "false" expects a
            // refusal.
            EXPECT_EQ(m_oList.StartRecord(arg(1)), word.size() < 3 || word[2] != "false");
        } else if (op == "stop") {
            m_oList.StopRecord();
        } else if (op == "pictures") {
            // Fixes the order of notes: the picture's note is out before a following step, such as
            // stop, adds its own.
            m_oList.WaitForPictures();
        } else if (op == "remove") {
            std::list<int> ids;
            for (const std::string& id : Split(word.at(2), ',')) {
                ids.push_back(std::stoi(id));
            }
            // The last argument asks for the files to be deleted along with the list entries.
            m_oList.RemoveRecords(arg(1), ids, true);
        } else if (op == "rename") {
            m_oList.RenameRecord(arg(1), arg(2), word.at(3));
        } else if (op == "id") {
            EXPECT_EQ(m_oList.GetRecordingId(arg(1)), std::stoi(sides.at(1)));
        } else if (op == "name") {
            EXPECT_EQ(m_oList.GetRecordName(arg(1), arg(2)), sides.at(1));
        } else if (op == "file") {
            // "file:K:ID=" with no name: the record is gone.
            EXPECT_EQ(m_oList.GetRecordPath(arg(1), arg(2)),
                      sides.size() < 2 ? "" : recordlist::RecordDir(arg(1)) + sides[1]);
        } else {
            ADD_FAILURE() << "no such step";
        }
    }

    // The notes with "@thumb2.N" put in: the thumbnail of the Nth snapshot listed.
    static std::vector<std::string> Expected(const std::vector<std::string>& notes) {
        // The thumbnail names come from the list as it is on disk now, so this must run after the
        // steps are done and the pictures are written.
        const std::vector<std::string> snapshots = ListedPaths(RecordType_Image);
        std::vector<std::string> out;
        for (std::string note : notes) {
            const size_t at = note.find("@thumb2.");
            if (at != std::string::npos) {
                // The marker "@thumb2." is 8 characters long, so the number starts at at + 8, and
                // stoul stops at the first non-digit. In "0:[2, 1, @thumb2.1, true]" at is 9 and
                // end is 18, so 9 characters are replaced by the path of snapshot 1.
                const size_t n = std::stoul(note.substr(at + 8));
                const size_t end = note.find_first_not_of("0123456789", at + 8);
                note.replace(at, end - at,
                             n < snapshots.size()
                                 ? recordlist::RecordThumbPath(snapshots[n], RecordType_Image)
                                 : "<no snapshot " + std::to_string(n) + ">");
            }
            out.push_back(note);
        }
        return out;
    }
};

// Lists an optional record, runs the steps, lets everything pending finish, and then compares
// notes, holds and list files with the row.
TEST_P(RecordSequenceTest, NotifiesAndHoldsAsTheSequenceAsks) {
    const SequenceRow& row = GetParam();
    // The record is listed before Init because Init is what loads the list files.
    if (row.preload == RecordType_Audio) {
        ListedRecord(RecordType_Audio, "media/sound.mp3", "0315_0930050123.mp3");
    } else if (row.preload == RecordType_Video) {
        ListedRecord(RecordType_Video, "media/av.mp4", "0315_0930050123.flv");
    }
    ASSERT_TRUE(m_oList.Init());
    for (const std::string& step : Split(row.steps, ' ')) {
        RunStep(step);
    }
    // The order matters: finishing the pictures may still post notes, and the flush then delivers
    // them, so that neither a late nor a surplus note escapes the comparison.
    m_oList.WaitForPictures();
    AfxGetMessageManager()->Flush();
    EXPECT_EQ(Notes(), Expected(row.notes));
    EXPECT_EQ(CRecordList::HoldCount(), row.holds);
    // The stage is in the chain exactly while there is at least one hold.
    EXPECT_EQ(m_oKernal.Chain().Empty(), row.holds == 0);
    const std::array<size_t, 3> listed = {ListedPaths(RecordType_Video).size(),
                                          ListedPaths(RecordType_Audio).size(),
                                          ListedPaths(RecordType_Image).size()};
    EXPECT_EQ(listed, row.listed);
}

// In the notes, "1:[0, K]" marks the start of a record of kind K and "1:[1, K]" its end; a code 0
// note comes before the start, with an empty thumbnail. For "start:1 start:0 stop" this gives
// audio added, started and ended, then the same for video. A refused "start:2" still ends a
// running audio record. With one video listed beforehand, "start:0" makes id 1, so "remove:0:1,0"
// takes away id 0 only and leaves one video in the list.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecordSequenceTest,
    ::testing::Values(
        SequenceRow{"StartOfASnapshotKindIsRefused", "start:2:false id:2=-1", {}, 0, {0, 0, 0}},
        SequenceRow{"StopWhenNothingIsRecordedSaysNothing", "stop stop", {}, 0, {0, 0, 0}},
        SequenceRow{"TwoTakesBeforeAFrameMakeOnePicture",
                    "take take frame frame",
                    {"0:[2, 0, @thumb2.0, true]"},
                    2,
                    {0, 0, 1}},
        SequenceRow{"TwoEndsTakeTheStageOut",
                    "take take frame end end",
                    {"0:[2, 0, @thumb2.0, true]"},
                    0,
                    {0, 0, 1}},
        SequenceRow{"ASnapshotWithoutRecordingHoldsTheStageUntilItsEnd",
                    "take frame frame frame",
                    {"0:[2, 0, @thumb2.0, true]"},
                    1,
                    {0, 0, 1}},
        // Once below zero, the next take would not join the chain.
        SequenceRow{"AnEndWithoutATakeDoesNothing",
                    "end end take frame",
                    {"0:[2, 0, @thumb2.0, true]"},
                    1,
                    {0, 0, 1}},
        SequenceRow{"EndsPastTheTakesDoNothing",
                    "take frame end end take frame",
                    {"0:[2, 0, @thumb2.0, true]", "0:[2, 1, @thumb2.1, true]"},
                    1,
                    {0, 0, 2}},
        SequenceRow{"UnInitGivesBackEveryHoldAndDropsAPendingSnapshot",
                    "take frame take take uninit frame",
                    {"0:[2, 0, @thumb2.0, true]"},
                    0,
                    {0, 0, 1}},
        SequenceRow{"RenameOfAnAudioRecordKeepsItInItsFolder",
                    "rename:1:0:holiday name:1:0=holiday file:1:0=holiday.mp3",
                    {},
                    0,
                    {0, 1, 0},
                    RecordType_Audio},
        SequenceRow{"RemovalOfAListedRecordRewritesItsList",
                    "remove:1:0 remove:1:0 file:1:0=",
                    {},
                    0,
                    {0, 0, 0},
                    RecordType_Audio},
        SequenceRow{"AVideoStartEndsTheAudioRecordFirst",
                    "start:1 start:0 id:1=-1 id:0=0 stop",
                    {"0:[1, 0, , true]", "1:[0, 1]", "1:[1, 1]", "0:[0, 0, , true]", "1:[0, 0]",
                     "1:[1, 0]"},
                    0,
                    {1, 1, 0}},
        SequenceRow{"AStartOfAnotherKindEndsTheRunningRecord",
                    "start:1 start:2:false id:1=-1",
                    {"0:[1, 0, , true]", "1:[0, 1]", "1:[1, 1]"},
                    0,
                    {0, 1, 0}},
        SequenceRow{"TheRecordBeingMadeIsNotRemoved",
                    "start:0 remove:0:1,0 id:0=1 file:0:0= stop",
                    {"0:[0, 1, , true]", "1:[0, 0]", "1:[1, 0]"},
                    0,
                    {1, 0, 0},
                    RecordType_Video},
        SequenceRow{"TheRecordingIdIsOnlyThatOfTheKindRecorded",
                    "start:0 id:1=-1 id:2=-1 id:0=0 stop id:0=-1",
                    {"0:[0, 0, , true]", "1:[0, 0]", "1:[1, 0]"},
                    0,
                    {1, 0, 0}},
        SequenceRow{"ASnapshotDuringAVideoRecordHoldsTheStageOnce",
                    "start:0 take frame pictures end stop",
                    {"0:[0, 0, , true]", "1:[0, 0]", "0:[2, 0, @thumb2.0, true]", "1:[1, 0]"},
                    0,
                    {1, 0, 1}},
        SequenceRow{"UnInitEndsTheRunningRecordAndListsIt",
                    "start:0 frame frame uninit frame",
                    {"0:[0, 0, , true]", "1:[0, 0]", "1:[1, 0]"},
                    0,
                    {1, 0, 0}}),
    [](const ::testing::TestParamInfo<SequenceRow>& info) { return std::string(info.param.name); });

TEST_F(RecordListTest, LookupsOfOtherKindsAndUnknownIdsFindNothing) {
    const std::string audio =
        ListedRecord(RecordType_Audio, "media/sound.mp3", "0315_0930050123.mp3");
    ASSERT_TRUE(m_oList.Init());
    EXPECT_EQ(m_oList.GetRecordPath(RecordType_Audio, 0), audio);
    EXPECT_EQ(m_oList.GetRecordName(RecordType_Audio, 0), "0315_0930050123");
    EXPECT_EQ(m_oList.GetRecordDuration(RecordType_Audio, 0), 2);
    EXPECT_EQ(m_oList.GetRecordThumbnail(RecordType_Audio, 0), "");
    // Kinds 0 and 2 exist but hold no records here, while 3 and -1 are no kinds at all; the
    // lookups answer all of them alike, with an empty string or 0.
    for (int kind : {0, 2, 3, -1}) {
        EXPECT_EQ(m_oList.GetRecordPath(kind, 0), "") << kind;
        EXPECT_EQ(m_oList.GetRecordName(kind, 0), "") << kind;
        EXPECT_EQ(m_oList.GetRecordDuration(kind, 0), 0) << kind;
    }
    EXPECT_EQ(m_oList.GetRecordPath(RecordType_Audio, 1), "");
    EXPECT_EQ(m_oList.GetRecordingId(RecordType_Audio), -1);
    EXPECT_EQ(m_oList.GetRecordTime(), 0);

    m_oList.EnumRecords(RecordType_Audio);
    // An unknown kind sends nothing, so the single note expected below belongs to the audio
    // record.
    m_oList.EnumRecords(3);
    ASSERT_TRUE(m_oNotes.WaitForCode(0));
    m_oList.StopRecord();  // nothing runs: no notification
    // A missing note can only be shown after the queue has been emptied; otherwise a wrong one
    // might just be late.
    AfxGetMessageManager()->Flush();
    EXPECT_EQ(Notes(), std::vector<std::string>{"0:[1, 0, , false]"});
}

TEST_F(RecordListTest, StartOfAKindThatIsNotRecordedOrWithoutAFileMakesNothing) {
    ASSERT_TRUE(m_oList.Init());
    EXPECT_FALSE(m_oList.StartRecord(RecordType_Image));
    EXPECT_FALSE(m_oList.StartRecord(7));
    // A folder that exists but where no file can be created.
    AfxGetConfigManager()->SetString("VSRecord", "VideoDir", "/proc/", 0);
    EXPECT_FALSE(m_oList.StartRecord(RecordType_Video));
    // A frame size the video encoder refuses: the file made for it goes again.
    const std::string videos = m_oHome.Root() + "videos/";
    AfxGetConfigManager()->SetString("VSRecord", "VideoDir", videos, 0);
    // The size is handed straight to the list, without a frame, so the next start has to open its
    // encoder at 9000 × 480.
    const BITMAPINFO huge = platform::MakeBgr24Info(9000, 480);
    m_oList.OnNotifyFrameSize(&huge);
    EXPECT_FALSE(m_oList.StartRecord(RecordType_Video));
    // is_empty throws for a missing folder, so this passes only if the folder is there and the
    // file created for the refused start is gone.
    EXPECT_TRUE(fs::is_empty(videos));
    AfxGetMessageManager()->Flush();
    // None of the four refused starts may leave a note, not even an added record that is withdrawn
    // again.
    EXPECT_EQ(Notes(), std::vector<std::string>{});
    EXPECT_EQ(m_oList.GetRecordPath(RecordType_Video, 0), "");
    EXPECT_EQ(m_oList.GetRecordingId(RecordType_Video), -1);
    EXPECT_EQ(CRecordList::HoldCount(), 0);
    EXPECT_TRUE(m_oKernal.Chain().Empty());
    EXPECT_NE(
        m_oHome.ReadLog("DeDOvuzud.txt").find("StartRecord: cannot create a record file in /proc/"),
        std::string::npos);
    EXPECT_NE(m_oHome.ReadLog("DeDOvuzud.txt").find("StartRecord: cannot open the encoder"),
              std::string::npos);
}

// Sound for a record, handed in as the capture would; the capture itself is
// pointed at a device that does not exist, so only this sound is recorded.
class RecordSoundTest : public RecordListTest {
  protected:
    // One MP3 frame of 16-bit mono samples: the chunk an audio record takes.
    static constexpr int kMp3Chunk = 1152 * 2;
    // A failed assertion here keeps the test body from running, so the tests can rely on an
    // initialised list and on the capture device being replaced before any record starts.
    void SetUp() override {
        ASSERT_TRUE(m_oList.Init());
        // GetData returns the general IData pointer; dynamic_cast finds the audio interface and
        // gives null if the object lacks it.
        auto* audio =
            dynamic_cast<IDataAudioProcess*>(AfxGetDataManager()->GetData("modAudioProcess"));
        ASSERT_NE(audio, nullptr);
        audio->SetCurAudioDevice(99);
    }
    void PushSound(int chunks) {
        std::vector<unsigned char> chunk(kMp3Chunk);
        for (int i = 0; i < chunks; ++i) {
            for (size_t j = 0; j < chunk.size(); ++j) {
                // Masking with 0x3F keeps each 16-bit sample between 0 and 0x3F3F, so the sound
                // cannot clip, and i * 7 makes neighbouring chunks differ.
                chunk[j] = static_cast<unsigned char>((i * 7 + j * 13) & 0x3F);
            }
            m_oList.OnAudioBuffer(0.0, chunk.data(), kMp3Chunk);
        }
    }
    // Polls GetRecordTime until it gives `seconds`.
    bool WaitForRecordTime(int seconds) {
        for (int i = 0; i < 1000; ++i) {
            // Tests for equality, so a time that has already passed `seconds` is never accepted.
            // Callers push an amount of sound that comes to rest on the second they wait for. The
            // limit is 1000 waits of 10 ms, about 10 seconds.
            if (m_oList.GetRecordTime() == seconds) {
                return true;
            }
            usleep(10 * 1000);
        }
        return false;
    }
    size_t Progress() {
        size_t count = 0;
        for (const std::string& note : Notes()) {
            // Counts only the code 2 notes whose single value is 1, leaving out the notes for
            // added, started and stopped records.
            count += note == "2:[1]" ? 1 : 0;
        }
        return count;
    }
};

// The running time counts whole seconds reached; the listed length is the
// nearest whole second of what the file holds.
TEST_F(RecordSoundTest, RecordTimeCountsWholeSecondsAndTheListRoundsToTheNearest) {
    ASSERT_TRUE(m_oList.StartRecord(RecordType_Audio));
    EXPECT_EQ(m_oList.GetRecordTime(), 0);
    // 112 frames of 1152 samples: 2.93 s, and the encoder's last frame
    // when it is drained.
    PushSound(112);
    ASSERT_TRUE(WaitForRecordTime(2));
    EXPECT_EQ(m_oList.GetRecordDuration(RecordType_Audio, 0), 0);  // known once stopped
    m_oList.StopRecord();
    const std::string path = m_oList.GetRecordPath(RecordType_Audio, 0);
    const double seconds = GetMediaFileDuration(path.c_str());
    EXPECT_GT(seconds, 2.9);
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(m_oList.GetRecordDuration(RecordType_Audio, 0), 3);  // 2.93 s
    EXPECT_EQ(m_oList.GetRecordTime(), 0);                         // nothing is being recorded
}

// The service thread calls ten times a second; the checks here stand for
// those calls at the ticks given.
TEST_F(RecordSoundTest, ProgressIsSentEveryHalfSecondOnceSoundIsRecorded) {
    // Only the distances between ticks matter to the checks, not this starting value.
    constexpr uint32_t t0 = 100000;
    m_oList.CheckRecordProgressAt(t0);  // nothing runs
    ASSERT_TRUE(m_oList.StartRecord(RecordType_Audio));
    // Half a second has gone by, but without recorded sound no progress is due.
    m_oList.CheckRecordProgressAt(t0 + 500);  // nothing recorded yet
    EXPECT_EQ(Progress(), 0u);
    PushSound(45);  // 1.18 s, of which the encoder holds back a frame or two
    ASSERT_TRUE(WaitForRecordTime(1));
    // Sent, not posted: there when the check returns.
    m_oList.CheckRecordProgressAt(t0 + 1000);
    EXPECT_EQ(Progress(), 1u);
    // Only 400 ms after the note sent at t0 + 1000, so nothing is sent; at t0 + 1500 the full 500
    // ms have passed and the second note goes out.
    m_oList.CheckRecordProgressAt(t0 + 1400);
    EXPECT_EQ(Progress(), 1u);
    m_oList.CheckRecordProgressAt(t0 + 1500);
    EXPECT_EQ(Progress(), 2u);
    m_oList.StopRecord();
    // 500 ms after the last note another would be due, so it is the stop alone that keeps the
    // count at 2.
    m_oList.CheckRecordProgressAt(t0 + 2000);
    EXPECT_EQ(Progress(), 2u);
}

// Frames pushed at 20 a second: the first one becomes the 80 × 80 bitmap
// thumbnail, the record holds the pictures.
TEST_F(RecordListTest, AVideoRecordTakesItsThumbnailFromItsFirstFrame) {
    ASSERT_TRUE(m_oList.Init());
    ASSERT_TRUE(m_oList.StartRecord(RecordType_Video));
    // The video record joins the chain by itself, without a call to TakeSnapshot.
    EXPECT_FALSE(m_oKernal.Chain().Empty());
    const auto start = std::chrono::steady_clock::now();
    // All later frames are white, so a thumbnail taken from one of them would miss the colour
    // check by a wide margin.
    std::vector<unsigned char> later(kFrameBytes, 255);
    for (int i = 0; i < 30; ++i) {
        // Each wake-up is counted from the common start, so delays do not add up. The last frame
        // goes in after 50 * 29 = 1450 ms, which is why the file must last longer than one second.
        std::this_thread::sleep_until(start + std::chrono::milliseconds(50 * i));
        if (i == 0) {
            SendFrame();
        } else {
            m_oKernal.OnVideoFrame(later.data(), kFrameBytes, 0);
        }
    }
    m_oList.StopRecord();
    // The thumbnail must be finished before it is read below.
    m_oList.WaitForPictures();
    EXPECT_TRUE(m_oKernal.Chain().Empty());

    const std::string path = m_oList.GetRecordPath(RecordType_Video, 0);
    const std::string thumb = m_oList.GetRecordThumbnail(RecordType_Video, 0);
    EXPECT_EQ(thumb, recordlist::RecordThumbPath(path, RecordType_Video));
    // A video's first-frame thumbnail is a BMP file, whereas a snapshot's is a JPEG.
    EXPECT_EQ(qmtest::ReadFile(thumb).substr(0, 2), "BM");
    gfx::Bitmap picture;
    ASSERT_TRUE(gfx::LoadPicture(thumb, picture));
    ASSERT_EQ(picture.Width(), 80);
    ASSERT_EQ(picture.Height(), 80);
    // The test frame scaled: red grows to the right, green downwards, blue 64.
    double difference = 0;
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 80; ++x) {
            const gfx::Argb p = picture.Pixel(x, y);
            // Adding 40, half of the divisor 80, rounds the expected colour to the nearest level:
            // y = 40 gives (10200 + 40) / 80 = 128.
            difference += std::abs(int(p & 0xFF) - 64) +
                          std::abs(int((p >> 8) & 0xFF) - (y * 255 + 40) / 80) +
                          std::abs(int((p >> 16) & 0xFF) - (x * 255 + 40) / 80);
        }
    }
    // The mean over 80 * 80 pixels and three channels leaves a few levels for the way the frame is
    // scaled down.
    EXPECT_LT(difference / (3 * 80 * 80), 4.0);
    EXPECT_EQ(qmtest::ReadFile(path).substr(0, 3), "FLV");
    EXPECT_GT(GetMediaFileDuration(path.c_str()), 1.0);
}

TEST_F(RecordListTest, RenameOfAnAudioRecordMovesItsFileInItsFolder) {
    const std::string old =
        ListedRecord(RecordType_Audio, "media/sound.mp3", "0315_0930050123.mp3");
    const std::string other = ListedRecord(RecordType_Audio, "media/sound.mp3", "taken.mp3");
    ASSERT_TRUE(m_oList.Init());
    const std::string dir = recordlist::RecordDir(RecordType_Audio);

    m_oList.RenameRecord(RecordType_Audio, 0, "holiday");
    EXPECT_EQ(m_oList.GetRecordPath(RecordType_Audio, 0), dir + "holiday.mp3");
    EXPECT_EQ(m_oList.GetRecordName(RecordType_Audio, 0), "holiday");
    EXPECT_TRUE(fs::exists(dir + "holiday.mp3"));
    EXPECT_FALSE(fs::exists(old));
    // The renamed record keeps its place, so id 0 still comes before the other one, and the list
    // file already has the new path.
    EXPECT_EQ(qmtest::ReadFile(recordlist::RecordListFilePath(RecordType_Audio)),
              "ver1.0" + Le32(2) + Rec(dir + "holiday.mp3") + Rec(other));

    // Names that would leave the folder, or take another record's place.
    const std::string before = qmtest::ReadFile(dir + "holiday.mp3");
    // The string with a zero byte is given its length of 8, since without it the constructor would
    // stop at the zero and test the harmless name "nul".
    for (const std::string& bad :
         {std::string(""), std::string("."), std::string(".."), std::string("../escaped"),
          std::string("sub/name"), std::string("nul\0byte", 8), std::string("taken")}) {
        m_oList.RenameRecord(RecordType_Audio, 0, bad);
        EXPECT_EQ(m_oList.GetRecordPath(RecordType_Audio, 0), dir + "holiday.mp3") << bad;
        EXPECT_EQ(m_oList.GetRecordName(RecordType_Audio, 0), "holiday") << bad;
    }
    EXPECT_EQ(qmtest::ReadFile(dir + "holiday.mp3"), before);
    // Both files are copies of sound.mp3, so the same bytes serve for comparing either of them.
    EXPECT_EQ(qmtest::ReadFile(other), before);
    // dir ends in a slash, so the first parent_path only removes that slash and the second goes up
    // one folder, to where "../escaped" would have put the file.
    EXPECT_FALSE(fs::exists(fs::path(dir).parent_path().parent_path() / "escaped.mp3"));
}

TEST_F(RecordListTest, MoveAndRemoveKeepTheListFileInStep) {
    const std::string video = ListedRecord(RecordType_Video, "media/av.mp4", "0315_0930050123.flv");
    const std::string snap =
        ListedRecord(RecordType_Image, "gfx/halves.jpg", "0315_0930050124.jpg");
    ASSERT_TRUE(m_oList.Init());
    const std::string thumb = m_oList.GetRecordThumbnail(RecordType_Video, 0);
    ASSERT_TRUE(fs::exists(thumb));
    EXPECT_EQ(m_oList.GetRecordDuration(RecordType_Video, 0), 2);

    const std::string moved = m_oHome.Root() + "kept/trip.flv";
    // The target folder lies outside the record folder and is created here before the move.
    fs::create_directories(m_oHome.Root() + "kept");
    m_oList.MoveRecord(RecordType_Video, 0, moved);
    EXPECT_EQ(m_oList.GetRecordPath(RecordType_Video, 0), moved);
    // The name follows the new file name without its extension, while the thumbnail keeps its old
    // path.
    EXPECT_EQ(m_oList.GetRecordName(RecordType_Video, 0), "trip");
    EXPECT_EQ(m_oList.GetRecordThumbnail(RecordType_Video, 0), thumb);
    EXPECT_EQ(qmtest::ReadFile(recordlist::RecordListFilePath(RecordType_Video)),
              "ver1.0" + Le32(1) + Rec(moved));

    // A move onto an existing file changes nothing.
    m_oList.MoveRecord(RecordType_Image, 0, moved);
    EXPECT_EQ(m_oList.GetRecordPath(RecordType_Image, 0), snap);
    EXPECT_TRUE(fs::exists(snap));

    // The unknown id 5 is passed over and id 0 is still removed. With false the record leaves the
    // list but its file stays on disk.
    m_oList.RemoveRecords(RecordType_Image, {5, 0}, false);
    EXPECT_EQ(m_oList.GetRecordPath(RecordType_Image, 0), "");
    EXPECT_TRUE(fs::exists(snap));
    // An emptied list is written as a header and a count of zero; the file is not deleted.
    EXPECT_EQ(qmtest::ReadFile(recordlist::RecordListFilePath(RecordType_Image)),
              "ver1.0" + Le32(0));
    m_oList.RemoveRecords(RecordType_Video, {0}, true);
    // With true the file is deleted at its current place, even though it was moved out of the
    // record folder.
    EXPECT_FALSE(fs::exists(moved));
    EXPECT_TRUE(fs::exists(thumb));  // thumbnails stay
    EXPECT_EQ(qmtest::ReadFile(recordlist::RecordListFilePath(RecordType_Video)),
              "ver1.0" + Le32(0));
}

// The list keeps only paths: a renamed video is found again at the next
// start under its new name, with a thumbnail named after the new path.
TEST_F(RecordListTest, ARenamedVideoHasAThumbnailOfItsNewPathAfterARestart) {
    ListedRecord(RecordType_Video, "media/av.mp4", "0315_0930050123.flv");
    ASSERT_TRUE(m_oList.Init());
    const std::string oldThumb = m_oList.GetRecordThumbnail(RecordType_Video, 0);
    ASSERT_TRUE(fs::exists(oldThumb));
    m_oList.RenameRecord(RecordType_Video, 0, "trip");
    const std::string renamed = recordlist::RecordDir(RecordType_Video) + "trip.flv";
    ASSERT_EQ(m_oList.GetRecordPath(RecordType_Video, 0), renamed);
    // Within the same run the rename leaves the thumbnail alone; only loading the list again
    // derives it from the new path.
    EXPECT_EQ(m_oList.GetRecordThumbnail(RecordType_Video, 0), oldThumb);

    // The list has to be shut down before the home is restarted, and the same object is then
    // initialised a second time.
    m_oList.UnInit();
    m_oHome.Restart();
    ASSERT_TRUE(m_oList.Init());
    EXPECT_EQ(m_oList.GetRecordPath(RecordType_Video, 0), renamed);
    EXPECT_EQ(m_oList.GetRecordName(RecordType_Video, 0), "trip");
    const std::string thumb = m_oList.GetRecordThumbnail(RecordType_Video, 0);
    EXPECT_EQ(thumb, recordlist::RecordThumbPath(renamed, RecordType_Video));
    gfx::Bitmap picture;
    ASSERT_TRUE(gfx::LoadPicture(thumb, picture));
    EXPECT_EQ(picture.Width(), 80);
    // A thumbnail made while loading the list is 80 × 60, unlike the 80 × 80 one taken from the
    // first frame during recording.
    EXPECT_EQ(picture.Height(), 60);
    EXPECT_TRUE(fs::exists(oldThumb));  // the old one stays on disk
}

TEST_F(RecordListTest, OpenRecordDirStartsTheOpenerWithTheFolderAsItsOneArgument) {
    // A stand-in for the desktop's opener: it writes its arguments, one a line.
    const std::string bin = m_oHome.Root() + "bin/";
    fs::create_directories(bin);
    const std::string seen = m_oHome.Root() + "seen.txt";
    {
        // The inner block closes the script before it is run: its text is then fully written, and
        // Linux refuses to execute a file still open for writing.
        std::ofstream script(bin + "xdg-open");
        // The script writes to a temporary name and renames it at the end, so once seen.txt exists
        // it is complete.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << seen
               << ".tmp && mv " << seen << ".tmp " << seen << "\n";
    }
    fs::permissions(bin + "xdg-open", fs::perms::owner_all);
    // The space, the semicolon and the $( ) would be split or executed if the path went through a
    // shell, so the folder must arrive as one unchanged argument.
    const std::string odd = m_oHome.Root() + "my records; $(touch pwned)/";
    AfxGetConfigManager()->SetString("VSRecord", "ImageDir", odd, 0);
    const char* oldPath = std::getenv("PATH");
    // Copied at once because setenv may invalidate the pointer from getenv, which is null when
    // PATH is not set.
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    // The test's folder comes first so that its xdg-open is found, and the old folders remain
    // because the script needs mv.
    setenv("PATH", (bin + ":" + savedPath).c_str(), 1);
    ASSERT_TRUE(m_oList.Init());
    m_oList.OpenRecordDir(RecordType_Image);
    m_oList.OpenRecordDir(9);  // no such kind: nothing is started
    // The opener runs as a process of its own, so the test waits up to about 5 seconds for its
    // output.
    for (int i = 0; i < 500 && !fs::exists(seen); ++i) {
        usleep(10 * 1000);
    }
    // The script prints one line per argument, so a single line equal to the folder proves that
    // there was exactly one.
    EXPECT_EQ(qmtest::ReadFile(seen), odd + "\n");
    EXPECT_FALSE(fs::exists(m_oHome.Root() + "pwned"));

    // Without an opener: a log line, nothing else.
    setenv("PATH", (m_oHome.Root() + "nothing").c_str(), 1);
    m_oList.OpenRecordDir(RecordType_Image);
    setenv("PATH", savedPath.c_str(), 1);
    EXPECT_NE(m_oHome.ReadLog("DeDOvuzud.txt").find("OpenRecordDir: cannot start xdg-open"),
              std::string::npos);
}

}  // namespace
