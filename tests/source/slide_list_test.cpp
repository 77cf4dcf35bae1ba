// The slide list with the real host libraries in a temporary home: the ids
// and order of batches, their reports and thumbnails, the list file read and
// written through the shared path list reader and writer, a quit while the
// add worker still runs, the size refusals, the play mode setting, and the
// play operations against the real video manager.
#include "source/slide/slide_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gfx/picture.h"
#include "host/config_manager.h"
#include "host/host.h"
#include "host/message_manager.h"
#include "source/video_mgr.h"
#include "tests/common/message_recorder.h"
#include "tests/common/test_home.h"

namespace {

namespace fs = std::filesystem;
using qmtest::Notification;

// Front ids count down from here and back ids count up from the next number, so the two ranges
// never meet. Ids therefore rise along the list: after two front adds and one back add it reads
// 0x0DFFFFFE, 0x0DFFFFFF, 0x0E000000.
constexpr int kFirstFrontId = 0x0DFFFFFF;
constexpr int kFirstBackId = 0x0E000000;

// Lowest byte first, whatever the host's own byte order: 18 becomes 12 00 00 00 in hex.
std::string Le32(uint32_t n) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    return bytes;
}

// The length is the full byte count with no terminator added, so a zero byte inside `path` is
// counted like the rest; the list file rows below rely on that.
std::string Record(const std::string& path) {
    return Le32(static_cast<uint32_t>(path.size())) + path;
}

// One code 0 report as the test reads it.
struct Added {
    // -1 in a refused report; -2 when the report did not have the expected shape.
    int id;
    bool added;
    std::string path;
    // Empty for a refused path, and also for an added picture whose thumbnail could not be saved.
    std::string thumb;
    // True for paths from LoadSlideList, false for those from AddSlides; refused paths carry it
    // too.
    bool atBack;
    std::string reason;  // why it was refused; "" when added
};

// Starts from values that no test expects, so a report with a wrong count or type of arguments
// fails a comparison instead of dereferencing an empty result.
Added AddedOf(const Notification& n) {
    Added a{-2, false, "?", "?", false, "?"};
    // The count is tested before any argument is indexed, and each type before its value is read
    // below.
    if (n.code == 0 && n.args.size() == 6 && n.args[0].Get<int>() && n.args[1].Get<bool>() &&
        n.args[2].Get<std::string>() && n.args[3].Get<std::string>() && n.args[4].Get<bool>() &&
        n.args[5].Get<std::string>()) {
        a = {*n.args[0].Get<int>(),         *n.args[1].Get<bool>(), *n.args[2].Get<std::string>(),
             *n.args[3].Get<std::string>(), *n.args[4].Get<bool>(), *n.args[5].Get<std::string>()};
    }
    return a;
}

// Every test gets its own home, recorder and initialised list. The worker answers through reports,
// so a test acts, waits with WaitAdded, and only then looks at the order or the files.
class SlideListTest : public ::testing::Test {
  protected:
    SlideListTest() { EXPECT_TRUE(m_oList.Init()); }
    // Several tests call UnInit themselves to look at the list file, so this can be the second
    // call in a row and must do no harm.
    ~SlideListTest() override { m_oList.UnInit(); }

    // A copy of a slide fixture under its own name in the test's home.
    std::string Copy(const std::string& fixture, const std::string& name) {
        const std::string path = m_oHome.Root() + "pictures/" + name;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(qmtest::FixturesDir() + "slide/" + fixture, path,
                      fs::copy_options::overwrite_existing);
        return path;
    }
    // Waits for `count` code 0 reports and returns them in order.
    std::vector<Added> WaitAdded(size_t count) {
        // The count covers every report since the last Clear, not since the last wait:
        // WaitAdded(3) after WaitAdded(2) waits for one more. On a timeout the shorter list is
        // still returned, so check its size before indexing it.
        EXPECT_TRUE(m_oRecorder.WaitFor(
            [count](const std::vector<Notification>& all) {
                size_t n = 0;
                for (const Notification& each : all) {
                    n += each.code == 0;
                }
                return n >= count;
            },
            10000))
            << "fewer than " << count << " reports";
        std::vector<Added> added;
        // A fresh snapshot, which may hold more than `count` reports if others came in meanwhile;
        // the size checks in the tests then fail.
        for (const Notification& each : m_oRecorder.Snapshot()) {
            if (each.code == 0) {
                added.push_back(AddedOf(each));
            }
        }
        return added;
    }
    // Reads the store directly and waits for nothing, so call it once the last expected report is
    // in.
    std::list<std::string> Order() { return m_oList.Player().m_oStore.Paths(); }
    static std::string ListFile() { return qmhost::ListDir() + "SlideFileList.dat"; }
    static void WriteListFile(const std::string& bytes) {
        // An ofstream does not create folders. The temporary stream below closes at the end of its
        // statement, so the bytes are in the file before a test loads it.
        fs::create_directories(qmhost::ListDir());
        std::ofstream(ListFile(), std::ios::binary) << bytes;
    }

    // Members are built in this order and destroyed in reverse, so the home is there before the
    // recorder and the list and outlives both.
    qmtest::TestHome m_oHome;
    qmtest::MessageRecorder m_oRecorder{"modSlideList_ob"};
    CSlideList m_oList;
};

TEST_F(SlideListTest, ABatchGoesToTheFrontInReverseWithFallingIdsAndThumbnails) {
    const std::string p1 = Copy("red.png", "p1.png");
    const std::string p2 = Copy("blue.png", "p2.png");
    const std::string p3 = Copy("wide.png", "p3.png");
    // Each path goes in front of the one before, so p1, p2, p3 end up as p3, p2, p1, while the
    // reports keep the order of the call.
    EXPECT_TRUE(m_oList.AddSlides({p1, p2, p3}));
    const std::vector<Added> added = WaitAdded(3);
    ASSERT_EQ(added.size(), 3u);
    const std::string thumbDir = qmhost::ThumbnailDir() + "ZaDEdiSlideThumbnail/";
    const std::string paths[] = {p1, p2, p3};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // p1 gets 0x0DFFFFFF, p2 0x0DFFFFFE and p3 0x0DFFFFFD.
        EXPECT_EQ(added[i].id, kFirstFrontId - i);
        EXPECT_TRUE(added[i].added);
        EXPECT_EQ(added[i].path, paths[i]);
        EXPECT_FALSE(added[i].atBack);
        EXPECT_EQ(added[i].thumb, CSlideStore::ThumbPath(paths[i]));
        EXPECT_EQ(added[i].thumb.rfind(thumbDir, 0), 0u) << added[i].thumb;
        EXPECT_EQ(fs::path(added[i].thumb).extension(), ".jpg");
        gfx::Bitmap thumb;
        ASSERT_TRUE(gfx::LoadPicture(added[i].thumb, thumb));
        EXPECT_EQ(thumb.Width(), 80);
        EXPECT_EQ(thumb.Height(), 60);
    }
    EXPECT_EQ(Order(), (std::list<std::string>{p3, p2, p1}));
    EXPECT_EQ(m_oList.GetSlidePath(kFirstFrontId - 1), p2);
    // -1 is the id that refused paths are reported with; it names no slide and gives an empty
    // path.
    EXPECT_EQ(m_oList.GetSlidePath(-1), "");
    EXPECT_FALSE(fs::exists(ListFile())) << "adding does not write the list file";
}

// Batches given while the worker is busy are served in call order, each at
// its own end of the list, every path once.
TEST_F(SlideListTest, BatchesQueuedBehindEachOtherKeepTheirOrderAndTheirEnds) {
    const std::string a = Copy("wide.png", "a.png");
    const std::string b = Copy("wide.png", "b.png");
    const std::string c = Copy("red.png", "c.png");
    const std::string d = Copy("blue.png", "d.png");
    WriteListFile("ver1.0" + Record(c));
    // No wait between the three calls, so the later batches can queue. The list grows as b a, then
    // b a c, then d b a c; the second a is already there and changes nothing.
    m_oList.AddSlides({a, b});
    m_oList.LoadSlideList();
    m_oList.AddSlides({d, a});
    const std::vector<Added> added = WaitAdded(4);
    ASSERT_EQ(added.size(), 4u) << "the second a gets no report";
    struct Want {
        std::string path;
        int id;
        bool atBack;
    };
    // The two ends count separately: d takes the third front id although the load came between,
    // and c takes the first back id.
    const Want want[] = {{a, kFirstFrontId, false},
                         {b, kFirstFrontId - 1, false},
                         {c, kFirstBackId, true},
                         {d, kFirstFrontId - 2, false}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(added[i].path, want[i].path);
        EXPECT_EQ(added[i].id, want[i].id);
        EXPECT_EQ(added[i].atBack, want[i].atBack);
    }
    EXPECT_EQ(Order(), (std::list<std::string>{d, b, a, c}));
}

TEST_F(SlideListTest, DuplicatesAreSkippedSilentlyAndBadPathsReportedNotAdded) {
    const std::string p1 = Copy("red.png", "p1.png");
    const std::string text = Copy("notpicture.png", "text.png");
    const std::string missing = m_oHome.Root() + "pictures/missing.png";
    // p1 must be in the list before the next batch names it again; its report is also the first of
    // the four awaited below.
    m_oList.AddSlides({p1});
    WaitAdded(1);
    m_oList.AddSlides({p1, text, missing, ""});
    const std::vector<Added> added = WaitAdded(4);
    ASSERT_EQ(added.size(), 4u) << "the second p1 gets no report";
    const std::string bad[] = {text, missing, ""};
    // Each refusal says why, in the report and in the log.
    const std::string why[] = {"is not a picture of a known format", "cannot open", "no path"};
    EXPECT_EQ(added[0].reason, "");
    // Read as soon as the last report is in, so the check needs each refusal to be logged before
    // it is reported.
    const std::string log = m_oHome.ReadLog("QmVVideoSrc.txt");
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(bad[i]);
        // Index 0 is p1's own report, so the refusals start at 1, in the order of the call without
        // the skipped p1.
        EXPECT_EQ(added[1 + i].id, -1);
        EXPECT_FALSE(added[1 + i].added);
        EXPECT_EQ(added[1 + i].path, bad[i]);
        EXPECT_EQ(added[1 + i].thumb, "");
        EXPECT_NE(added[1 + i].reason.find(why[i]), std::string::npos) << added[1 + i].reason;
        EXPECT_NE(log.find("AddSlide " + bad[i] + ": " + added[1 + i].reason), std::string::npos)
            << log;
    }
    EXPECT_EQ(Order(), (std::list<std::string>{p1}));
}

TEST_F(SlideListTest, APictureIsAddedEvenWhenItsThumbnailCannotBeWritten) {
    // A file where the thumbnail folder should be: nothing can be saved there
    // (a permission would not stop the root user the tests may run as).
    fs::create_directories(qmhost::ThumbnailDir());
    std::ofstream(qmhost::ThumbnailDir() + "ZaDEdiSlideThumbnail") << "in the way";
    const std::string p1 = Copy("red.png", "p1.png");
    m_oList.AddSlides({p1});
    const std::vector<Added> added = WaitAdded(1);
    ASSERT_EQ(added.size(), 1u);
    // A missing thumbnail is no refusal: the slide takes its normal id and place, and only the
    // thumbnail path is empty.
    EXPECT_EQ(added[0].id, kFirstFrontId);
    EXPECT_TRUE(added[0].added);
    EXPECT_EQ(added[0].thumb, "");
    EXPECT_EQ(Order(), (std::list<std::string>{p1}));
}

TEST_F(SlideListTest, LoadThenAddThenSaveThenLoadKeepsTheOrderWithNewIds) {
    const std::string p1 = Copy("red.png", "p1.png");
    const std::string p2 = Copy("blue.png", "p2.png");
    const std::string p3 = Copy("square.png", "p3.png");
    WriteListFile("ver1.0" + Record(p1) + Record(p2));
    m_oList.LoadSlideList();
    std::vector<Added> added = WaitAdded(2);
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[0].id, kFirstBackId);
    EXPECT_EQ(added[0].path, p1);
    EXPECT_EQ(added[1].id, kFirstBackId + 1);
    EXPECT_EQ(added[1].path, p2);
    EXPECT_TRUE(added[0].atBack && added[1].atBack);
    m_oList.AddSlides({p3});
    added = WaitAdded(3);
    EXPECT_EQ(added[2].id, kFirstFrontId);
    EXPECT_EQ(Order(), (std::list<std::string>{p3, p1, p2}));
    // Kept now because UnInit is about to delete the file this path names.
    const std::string thumb = added[0].thumb;
    ASSERT_TRUE(fs::exists(thumb));

    // The list was loaded, so UnInit writes it, in list order and not in the order of adding: p3
    // came last but stands first.
    m_oList.UnInit();
    EXPECT_EQ(qmtest::ReadFile(ListFile()), "ver1.0" + Record(p3) + Record(p1) + Record(p2));
    EXPECT_FALSE(fs::exists(thumb)) << "thumbnails live only while the program runs";

    // The next start numbers the list afresh.
    m_oRecorder.Clear();
    CSlideList restarted;
    ASSERT_TRUE(restarted.Init());
    restarted.LoadSlideList();
    added = WaitAdded(3);
    ASSERT_EQ(added.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The whole file goes to the back, so p3, which had a front id before, now gets
        // 0x0E000000.
        EXPECT_EQ(added[i].id, kFirstBackId + i);
        EXPECT_TRUE(added[i].atBack);
    }
    EXPECT_EQ(restarted.Player().m_oStore.Paths(), (std::list<std::string>{p3, p1, p2}));
    // The fixture's destructor only closes m_oList, so this second list has to be closed here.
    restarted.UnInit();
}

// What LoadSlideList makes of a list file: the paths handed to the worker,
// in order (an empty path is reported as not added, the rest are added).
TEST_F(SlideListTest, ReadsTheListFileAsThePathListLayoutSays) {
    const std::string p1 = Copy("red.png", "p1.png");
    const std::string p2 = Copy("blue.png", "p2.png");
    // One byte over the limit. The good record after it must not be reported either, since reading
    // stops at the long one.
    const std::string tooLong(PATH_MAX + 1, 'x');
    struct Row {
        const char* name;
        std::string bytes;
        std::vector<std::string> reported;
    };
    const Row rows[] = {
        {"AnyHeaderIsAccepted", "VER9.9" + Record(p1) + Record(p2), {p1, p2}},
        {"ARecordOfLength0IsAnEmptyPath", "ver1.0" + Le32(0) + Record(p1), {"", p1}},
        {"AZeroByteEndsThePath", "ver1.0" + Record(p1 + std::string(1, '\0') + "junk"), {p1}},
        {"ARecordLongerThanPathMaxEndsTheList",
         "ver1.0" + Record(p1) + Record(tooLong) + Record(p2),
         {p1}},
        {"AFileCutShortInARecordKeepsThePathsBefore",
         "ver1.0" + Record(p1) + Le32(static_cast<uint32_t>(p2.size())) + p2.substr(0, 3),
         {p1}},
        {"AFileShorterThanItsHeaderIsEmpty", "ver1", {}},
    };
    // Leaves one list running at a time. This one was never loaded, so closing it writes no list
    // file.
    m_oList.UnInit();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_oRecorder.Clear();
        CSlideList list;  // a fresh start numbers from the first id again
        ASSERT_TRUE(list.Init());
        // Each row writes its own bytes, because closing the list of the row before has rewritten
        // the file.
        WriteListFile(row.bytes);
        list.LoadSlideList();
        // The row with the short header expects no reports, so its wait is over at once.
        const std::vector<Added> added = WaitAdded(row.reported.size());
        ASSERT_EQ(added.size(), row.reported.size());
        int nextId = kFirstBackId;
        for (size_t i = 0; i < added.size(); ++i) {
            const bool empty = row.reported[i].empty();
            EXPECT_EQ(added[i].path, row.reported[i]);
            EXPECT_EQ(added[i].added, !empty);
            // A refused path uses up no id: in the row with the empty record the reports carry -1
            // and then 0x0E000000.
            EXPECT_EQ(added[i].id, empty ? -1 : nextId++);
            EXPECT_TRUE(added[i].atBack);
        }
        list.UnInit();
    }
}

TEST_F(SlideListTest, AMissingListFileStillMarksTheListLoaded) {
    const std::string p1 = Copy("red.png", "p1.png");
    // There is no file to read, but the call still counts as a load, and UnInit writes the list
    // only after one.
    m_oList.LoadSlideList();
    m_oList.AddSlides({p1});
    WaitAdded(1);
    m_oList.UnInit();
    EXPECT_EQ(qmtest::ReadFile(ListFile()), "ver1.0" + Record(p1));
}

TEST_F(SlideListTest, UnInitWithoutLoadingLeavesTheListFileAlone) {
    const std::string old = "ver1.0" + Record("/somewhere/else.png");
    // A path that is not in the list, so any rewrite by UnInit would show.
    WriteListFile(old);
    m_oList.AddSlides({Copy("red.png", "p1.png")});
    WaitAdded(1);
    m_oList.UnInit();
    EXPECT_EQ(qmtest::ReadFile(ListFile()), old);
}

// Quitting while the worker is still adding a long list keeps the whole
// list, in its order: the worker stops after its current path and what it
// had not reached is written where it would have gone.
TEST_F(SlideListTest, QuittingWhileTheWorkerAddsKeepsEveryPathInOrder) {
    std::list<std::string> paths;
    std::string bytes = "ver1.0";
    // Enough paths that the worker is likely still busy at UnInit; the expected file is the same
    // wherever it stops.
    for (int i = 0; i < 60; ++i) {
        paths.push_back(Copy("wide.png", "p" + std::to_string(i) + ".png"));
        bytes += Record(paths.back());
    }
    const std::string front = Copy("red.png", "front.png");
    WriteListFile(bytes);
    m_oList.LoadSlideList();
    // Queued behind the load, so its turn may never come; it must still be written first, as a
    // front add.
    m_oList.AddSlides({front});
    WaitAdded(1);  // the worker is under way
    m_oList.UnInit();
    std::string expected = "ver1.0" + Record(front);
    for (const std::string& path : paths) {
        expected += Record(path);
    }
    EXPECT_EQ(qmtest::ReadFile(ListFile()), expected);
}

TEST_F(SlideListTest, RemoveAndClearDeleteThumbnailsAndIgnoreUnknownIds) {
    const std::string p1 = Copy("red.png", "p1.png");
    const std::string p2 = Copy("blue.png", "p2.png");
    m_oList.AddSlides({p1, p2});
    const std::vector<Added> added = WaitAdded(2);
    ASSERT_EQ(added.size(), 2u);
    // The unknown id comes first, to show that it is passed over and the ids after it are still
    // removed.
    m_oList.RemoveSlides({12345, added[0].id});
    EXPECT_EQ(Order(), (std::list<std::string>{p2}));
    EXPECT_FALSE(fs::exists(added[0].thumb));
    EXPECT_TRUE(fs::exists(added[1].thumb));
    EXPECT_TRUE(fs::exists(p1)) << "the picture itself stays";
    m_oList.ClearSlides();
    // The second call finds an empty list and must change nothing.
    m_oList.ClearSlides();
    EXPECT_TRUE(Order().empty());
    EXPECT_FALSE(fs::exists(added[1].thumb));
}

TEST_F(SlideListTest, RefusesFrameSizesThatCannotBeRendered) {
    struct Row {
        int width, height;
        bool taken;
    };
    // Each side may run from 1 to 16384, checked on its own: 16384 x 1 is taken, 16385 x 480 is
    // not.
    const Row rows[] = {{0, 480, false},     {640, 0, false},     {-1, 480, false},
                        {16385, 480, false}, {640, 16385, false}, {16384, 1, true},
                        {320, 240, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        // Read before each call, because a refused size must leave both values as they were, not
        // just the bad one.
        const int width = m_oList.Player().m_nWidth;
        const int height = m_oList.Player().m_nHeight;
        m_oList.SetSlideFrameSize(row.width, row.height);
        EXPECT_EQ(m_oList.Player().m_nWidth, row.taken ? row.width : width);
        EXPECT_EQ(m_oList.Player().m_nHeight, row.taken ? row.height : height);
    }
}

TEST_F(SlideListTest, ThePlayModeIsKeptInTheSettings) {
    // With nothing stored yet, the mode is the loop over the list.
    EXPECT_EQ(m_oList.GetSlidePlayMode(), ePlayModeLoopList);
    m_oList.SetSlidePlayMode(ePlayModeRandom);
    int stored = -1;
    EXPECT_TRUE(AfxGetConfigManager()->GetInt("VSSlide", "PlayMode", stored));
    EXPECT_EQ(stored, ePlayModeRandom);
    m_oList.SetSlidePlayMode(7);  // stored like the others, selects nothing
    EXPECT_EQ(m_oList.GetSlidePlayMode(), 7);
    m_oList.SetSlidePlayMode(ePlayModeOrder);
    // Init after UnInit has to read the mode back from the settings and hand it to the player too,
    // as the last check shows.
    m_oList.UnInit();
    ASSERT_TRUE(m_oList.Init());
    EXPECT_EQ(m_oList.GetSlidePlayMode(), ePlayModeOrder);
    EXPECT_EQ(m_oList.Player().m_nPlayMode, ePlayModeOrder);
}

// --- playing against the real video manager --------------------------------

class NullCallBack : public IVideoMgrCallBack {
  public:
    // The tests look at the play state and the stream type only, so frames and size changes are
    // dropped.
    void OnVideoFrame(unsigned char*, int, int) override {}
    void OnFrameSizeChange(const BITMAPINFO*) override {}
};

class SlidePlayTest : public ::testing::Test {
  protected:
    // Takes the list from the data manager instead of building one, so the show and the video
    // manager are tested as the host connects them. The cast gives null if there is no such list,
    // which the test checks first.
    SlidePlayTest() {
        EXPECT_TRUE(m_oVideoMgr.Init(&m_oCallBack));
        m_pList = dynamic_cast<IDataSlideList*>(AfxGetDataManager()->GetData("modSlideList"));
    }
    ~SlidePlayTest() override { m_oVideoMgr.UnInit(); }

    qmtest::TestHome m_oHome;
    // Declared before the manager that is given its address, so it is destroyed after it.
    NullCallBack m_oCallBack;
    CVideoMgr m_oVideoMgr;
    IDataSlideList* m_pList = nullptr;
};

TEST_F(SlidePlayTest, PlayPauseAndStopSwitchTheVideoManagerOnlyWhileTheShowIsItsSource) {
    ASSERT_NE(m_pList, nullptr);
    struct Step {
        const char* what;
        std::function<void()> act;
        int state;
        eVideoStreamType stream;
    };
    IDataSlideList& list = *m_pList;
    CVideoMgr& mgr = m_oVideoMgr;
    // Each step starts from the state the one before left, so their order is part of the test.
    // Stop gives the default picture back only while the show is the source; once the media file
    // has taken over, pause and stop change the play state alone. No step adds a slide, so play
    // switches the source without one.
    const Step steps[] = {
        {"StopWhileStoppedCallsNobody", [&] { list.StopSlides(); }, eSlideStopped,
         VideoStream_Default},
        {"PlayMakesTheShowTheSource", [&] { list.PlaySlides(-1); }, eSlidePlaying,
         VideoStream_Slide},
        {"PauseKeepsTheSource", [&] { list.PauseSlides(); }, eSlidePaused, VideoStream_Slide},
        {"StopGivesTheDefaultPictureBack", [&] { list.StopSlides(); }, eSlideStopped,
         VideoStream_Default},
        {"PlayAgain", [&] { list.PlaySlides(-1); }, eSlidePlaying, VideoStream_Slide},
        {"AnotherSourceStopsTheShow", [&] { mgr.OnVideoStreamTypeChange(VideoStream_MediaFile); },
         eSlideStopped, VideoStream_MediaFile},
        {"StopThenLeavesTheOtherSource", [&] { list.StopSlides(); }, eSlideStopped,
         VideoStream_MediaFile},
        {"PauseFromStoppedLeavesTheOtherSource", [&] { list.PauseSlides(); }, eSlidePaused,
         VideoStream_MediaFile},
        {"StopAfterThatPauseLeavesTheOtherSource", [&] { list.StopSlides(); }, eSlideStopped,
         VideoStream_MediaFile},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_EQ(list.GetSlidePlayState(), step.state);
        EXPECT_EQ(mgr.StreamType(), step.stream);
    }
}

}  // namespace
