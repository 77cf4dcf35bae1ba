// The media file list: adding and looking up entries, the list file at start
// and shut-down, the choice of the next entry, the notifications of playing,
// and the progress check driven through time.
#include "source/media/media_file_list.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "host/config_manager.h"
#include "host/host.h"
#include "host/message_manager.h"
#include "media/media_utils.h"
#include "platform/event.h"
#include "platform/tick.h"
#include "source/video_mgr.h"
#include "tests/common/message_recorder.h"
#include "tests/common/test_home.h"
#include "tests/common/timing.h"

namespace {

namespace fs = std::filesystem;
using qmtest::Notification;

std::string Le32(uint32_t n) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    }
    return bytes;
}

std::string Record(const std::string& path) {
    return Le32(path.size()) + path;
}

std::string Fixture(const std::string& name) {
    return qmtest::FixturesDir() + "media/" + name;
}

// Waits for `done` with a deadline, polling.
template <typename F>
bool WaitUntil(F done, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

eMediaFileListPlayState StateOf(const Notification& n) {
    const auto* state = n.args.empty() ? nullptr : n.args[0].Get<eMediaFileListPlayState>();
    return state != nullptr ? *state : static_cast<eMediaFileListPlayState>(-1);
}

class MediaListTest : public ::testing::Test {
  protected:
    // A copy of a fixture under its own name in the test's home.
    std::string Copy(const std::string& fixture, const std::string& name) {
        const std::string path = m_oHome.Root() + "media/" + name;
        fs::create_directories(fs::path(path).parent_path());
        fs::copy_file(Fixture(fixture), path, fs::copy_options::overwrite_existing);
        return path;
    }
    std::list<std::string> Clips(int count) {
        std::list<std::string> paths;
        for (int i = 0; i < count; ++i) {
            paths.push_back(Copy("av.mp4", "clip" + std::to_string(i) + ".mp4"));
        }
        return paths;
    }
    std::vector<Notification> Flushed() {
        AfxGetMessageManager()->Flush();
        return m_oRecorder.Snapshot();
    }
    std::vector<int> FlushedCodes() {
        AfxGetMessageManager()->Flush();
        return m_oRecorder.Codes();
    }
    void ClearRecords() {
        AfxGetMessageManager()->Flush();
        m_oRecorder.Clear();
    }
    std::string ListFile() const { return qmhost::ListDir() + "MediaFileList.dat"; }
    void WriteListFile(const std::string& bytes) {
        fs::create_directories(qmhost::ListDir());
        std::ofstream(ListFile(), std::ios::binary) << bytes;
    }
    std::string Log() const { return m_oHome.ReadLog("QmVVideoSrc.txt"); }

    qmtest::TestHome m_oHome;
    CMediaFileList m_oList;
    qmtest::MessageRecorder m_oRecorder{"modMediaList_ob"};
};

// --- adding and looking up -------------------------------------------------

TEST_F(MediaListTest, AddsExistingNewPathsWithThumbnailsAndAnnouncesThem) {
    const std::string a = Copy("av.mp4", "a.mp4");
    const std::string upper = Copy("av.mp4", "A.mp4");
    const std::string missing = m_oHome.Root() + "media/missing.mp4";
    EXPECT_TRUE(m_oList.AddMediaFiles({a, missing, a, upper}));

    const auto records = Flushed();
    ASSERT_EQ(records.size(), 2u);
    const std::string thumbDir = qmhost::ThumbnailDir() + "ZaDEdiMediaFileThumbnail/";
    for (int i = 0; i < 2; ++i) {
        const Notification& n = records[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(n.code, 0);
        ASSERT_EQ(n.args.size(), 4u);
        EXPECT_EQ(*n.args[0].Get<int>(), i);
        EXPECT_EQ(*n.args[1].Get<std::string>(), i == 0 ? a : upper);
        const std::string thumb = *n.args[2].Get<std::string>();
        EXPECT_EQ(thumb, m_oList.GetMediaThumbPath(i == 0 ? a : upper));
        EXPECT_EQ(thumb.rfind(thumbDir, 0), 0u) << thumb;
        EXPECT_EQ(fs::file_size(thumb), 14454u);
        EXPECT_TRUE(*n.args[3].Get<bool>());
    }
    EXPECT_NE(*records[0].args[2].Get<std::string>(), *records[1].args[2].Get<std::string>());
    EXPECT_FALSE(fs::exists(ListFile())) << "adding does not write the list file";
}

TEST_F(MediaListTest, RefusesFilesWithoutAPictureUnlessTheirThumbnailExists) {
    const std::string sound = Copy("sound.m4a", "sound.m4a");
    EXPECT_TRUE(m_oList.AddMediaFiles(
        {Copy("truncated.mp4", "truncated.mp4"), Copy("notmedia.dat", "notmedia.dat"), sound}));
    m_oList.EnumMediaFiles();
    EXPECT_TRUE(FlushedCodes().empty());

    std::string videoThumb;
    ASSERT_TRUE(m_oList.PrepareMediaThumbnail(Copy("av.mp4", "video.mp4"), videoThumb));
    fs::copy_file(videoThumb, m_oList.GetMediaThumbPath(sound));
    m_oList.AddMediaFiles({sound});
    EXPECT_EQ(m_oList.GetMediaPath(0), sound);
    EXPECT_EQ(m_oList.GetMediaDuration(0), 2) << "a sound-only file still has its duration";
}

TEST_F(MediaListTest, APictureClaimingMoreThanTheBoundIsRefusedWithALogLine) {
    // 245 bytes that claim 16000 x 16000 pixels.
    const std::string bomb = m_oHome.Root() + "huge.jpg";
    fs::copy_file(qmtest::SourceDir() + "fuzz/regressions/media-thumbnail-huge.jpg", bomb);
    EXPECT_TRUE(m_oList.AddMediaFiles({bomb}));
    m_oList.EnumMediaFiles();
    EXPECT_TRUE(FlushedCodes().empty());
    EXPECT_FALSE(fs::exists(m_oList.GetMediaThumbPath(bomb)));
    EXPECT_NE(Log().find("MakeVideoThumbnail: " + bomb + ": refused"), std::string::npos) << Log();
}

TEST_F(MediaListTest, AcceptsPathsLongerThanWindowsAllowed) {
    std::string folder = "media";
    while (folder.size() < 400) {
        folder += "/a-rather-long-folder-name";
    }
    const std::string path = Copy("av.mp4", folder.substr(6) + "/clip.mp4");
    ASSERT_GT(path.size(), 400u);
    ASSERT_TRUE(m_oList.Init());
    m_oList.AddMediaFiles({path});
    EXPECT_EQ(m_oList.GetMediaPath(0), path);

    m_oList.UnInit();
    EXPECT_EQ(qmtest::ReadFile(ListFile()), "ver1.0" + Record(path));
}

TEST_F(MediaListTest, AnUnknownContainerDurationCountsAsZero) {
    const std::string stream = Copy("video.h264", "stream.h264");  // "Duration: N/A"
    m_oList.AddMediaFiles({stream});
    EXPECT_EQ(m_oList.GetMediaPath(0), stream);
    EXPECT_EQ(m_oList.GetMediaDuration(0), 0);
}

TEST_F(MediaListTest, LooksUpEntriesById) {
    const std::string clip = Copy("av.mp4", "holiday.clip.mp4");
    m_oList.AddMediaFiles({clip});
    std::string name;
    std::string thumb;
    EXPECT_TRUE(m_oList.GetMediaName(0, name));
    EXPECT_EQ(name, "holiday.clip");
    EXPECT_TRUE(m_oList.GetMediaThumbnail(0, thumb));
    EXPECT_EQ(thumb, m_oList.GetMediaThumbPath(clip));
    EXPECT_EQ(m_oList.GetMediaDuration(0), 2);
    EXPECT_EQ(m_oList.GetMediaPath(0), clip);

    name = thumb = "untouched";
    EXPECT_FALSE(m_oList.GetMediaName(7, name));
    EXPECT_FALSE(m_oList.GetMediaThumbnail(-1, thumb));
    EXPECT_EQ(name, "untouched");
    EXPECT_EQ(thumb, "untouched");
    EXPECT_EQ(m_oList.GetMediaDuration(7), 0);
    EXPECT_EQ(m_oList.GetMediaPath(7), "");
}

TEST_F(MediaListTest, EnumeratesInListOrderAsOldEntries) {
    m_oList.AddMediaFiles(Clips(3));
    m_oList.RemoveMediaFiles({1}, false);
    ClearRecords();
    m_oList.EnumMediaFiles();
    const auto records = Flushed();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(*records[0].args[0].Get<int>(), 0);
    EXPECT_EQ(*records[1].args[0].Get<int>(), 2);
    EXPECT_FALSE(*records[1].args[3].Get<bool>());
}

TEST_F(MediaListTest, RemovingDeletesTheMediaFileOnlyAndReaddingReusesTheThumbnail) {
    const std::string clip = Copy("av.mp4", "clip.mp4");
    m_oList.AddMediaFiles({clip});
    const std::string thumb = m_oList.GetMediaThumbPath(clip);
    m_oList.RemoveMediaFiles({5, 0, 0}, true);
    EXPECT_FALSE(fs::exists(clip));
    EXPECT_TRUE(fs::exists(thumb));
    EXPECT_EQ(m_oList.GetMediaPath(0), "");

    std::ofstream(thumb, std::ios::binary) << "kept as it is";
    Copy("av.mp4", "clip.mp4");
    m_oList.AddMediaFiles({clip});
    EXPECT_EQ(m_oList.GetMediaPath(1), clip) << "ids are not reused";
    EXPECT_EQ(qmtest::ReadFile(thumb), "kept as it is");
}

TEST_F(MediaListTest, VolumeIsClampedToTheUnitRange) {
    const struct {
        int percent;
        double volume;
    } rows[] = {{150, 1.0}, {100, 1.0}, {50, 0.5}, {0, 0.0}, {-5, 0.0}};
    for (const auto& row : rows) {
        m_oList.SetVolume(row.percent);
        EXPECT_DOUBLE_EQ(m_oList.Player().GetVolume(), row.volume) << row.percent;
    }
}

// --- the list file at start-up and shut-down ---------------------------------

TEST_F(MediaListTest, InitDropsVanishedPathsAndRewritesTheFileAtOnce) {
    const std::string a = Copy("av.mp4", "a.mp4");
    const std::string b = Copy("av.mp4", "b.mp4");
    const std::string gone = m_oHome.Root() + "media/gone.mp4";
    const std::string sound = Copy("sound.m4a", "sound.m4a");  // no thumbnail can be made
    WriteListFile("ver1.0" + Record(a) + Record(gone) + Record(b) + Record(sound) + Record(a));

    ASSERT_TRUE(m_oList.Init());
    EXPECT_EQ(AfxGetDataManager()->GetData("modMediaList"), &m_oList);
    EXPECT_EQ(m_oList.GetMediaPath(0), a);
    EXPECT_EQ(m_oList.GetMediaPath(1), b);
    EXPECT_EQ(m_oList.GetMediaPath(2), a) << "the file is taken as it is, duplicates too";
    EXPECT_EQ(qmtest::ReadFile(ListFile()), "ver1.0" + Record(a) + Record(b) + Record(a));
    EXPECT_TRUE(FlushedCodes().empty()) << "nothing is announced at start";
    m_oList.UnInit();
    EXPECT_EQ(AfxGetDataManager()->GetData("modMediaList"), nullptr);
}

TEST_F(MediaListTest, ATooLongRecordEndsReadingWithoutRewriting) {
    const std::string a = Copy("av.mp4", "a.mp4");
    const std::string b = Copy("av.mp4", "b.mp4");
    const std::string stored = "ver1.0" + Record(a) + Record(std::string(4097, 'x')) + Record(b);
    WriteListFile(stored);

    ASSERT_TRUE(m_oList.Init());
    EXPECT_EQ(m_oList.GetMediaPath(0), a);
    EXPECT_EQ(m_oList.GetMediaPath(1), "");
    EXPECT_EQ(qmtest::ReadFile(ListFile()), stored);
    m_oList.UnInit();
    EXPECT_EQ(qmtest::ReadFile(ListFile()), "ver1.0" + Record(a));
}

TEST_F(MediaListTest, ShutDownSavesTheListInOrderAndTheNextStartReadsIt) {
    const std::string a = Copy("av.mp4", "a.mp4");
    const std::string b = Copy("av.mp4", "b.mp4");
    const std::string c = Copy("av.mp4", "c.mp4");
    ASSERT_TRUE(m_oList.Init());  // no list file yet: an empty list
    m_oList.AddMediaFiles({c, a, b});
    m_oList.RemoveMediaFiles({1}, false);
    m_oList.UnInit();
    EXPECT_EQ(qmtest::ReadFile(ListFile()), "ver1.0" + Record(c) + Record(b));

    m_oHome.Restart();
    CMediaFileList next;
    ASSERT_TRUE(next.Init());
    EXPECT_EQ(next.GetMediaPath(0), c);
    EXPECT_EQ(next.GetMediaPath(1), b);
    next.UnInit();
}

TEST_F(MediaListTest, ShutDownWithoutStartKeepsTheStoredList) {
    const std::string stored = "ver1.0" + Record(Copy("av.mp4", "a.mp4"));
    WriteListFile(stored);
    m_oList.UnInit();
    EXPECT_EQ(qmtest::ReadFile(ListFile()), stored);
}

TEST_F(MediaListTest, PlayModeIsStoredAtOnceAndReadAtStart) {
    ASSERT_TRUE(m_oList.Init());
    EXPECT_EQ(m_oList.GetPlayMode(), ePlayModeOrder) << "no setting: mode 0";
    m_oList.SetPlayMode(42);  // not validated
    EXPECT_EQ(m_oList.GetPlayMode(), 42);
    m_oList.SetPlayMode(ePlayModeRandom);
    m_oList.UnInit();

    m_oHome.Restart();
    CMediaFileList next;
    ASSERT_TRUE(next.Init());
    EXPECT_EQ(next.GetPlayMode(), ePlayModeRandom);
    next.UnInit();
}

// --- choosing the next entry ---------------------------------------------------

enum class Op { kInterval, kNext, kPrev };
constexpr int kStops = -1;  // nothing plays afterwards
constexpr int kOther = -2;  // any entry but the one that played

struct StepRow {
    const char* name;
    int entries;
    int start;  // index played first; -1 for nothing
    bool removeCurrent;
    Op op;
    int mode;
    int expect;  // index playing afterwards, kStops or kOther
};

// Rows print as their names in test listings.
void PrintTo(const StepRow& row, std::ostream* os) {
    *os << row.name;
}

class MediaListStepTest : public MediaListTest, public ::testing::WithParamInterface<StepRow> {};

TEST_P(MediaListStepTest, ChoosesTheNextEntry) {
    const StepRow& row = GetParam();
    m_oList.AddMediaFiles(Clips(row.entries));
    if (row.start >= 0) {
        ASSERT_TRUE(m_oList.PlayMedia(row.start));  // ids are 0, 1, ... in adding order
    }
    if (row.removeCurrent) {
        m_oList.RemoveMediaFiles({row.start}, false);
        EXPECT_EQ(m_oList.GetPlayState(), eMediaPlaying) << "removing does not stop";
    }
    m_oList.SetPlayMode(row.mode);
    ClearRecords();

    switch (row.op) {
        case Op::kInterval:
            m_oList.PlayNextInterval();
            break;
        case Op::kNext:
            m_oList.PlayNext();
            break;
        case Op::kPrev:
            m_oList.PlayPrev();
            break;
    }

    const int playing = m_oList.GetCurPlayId();
    const auto records = Flushed();
    if (row.expect == kStops) {
        EXPECT_EQ(playing, -1);
        EXPECT_EQ(m_oList.GetPlayState(), eMediaStopped);
        EXPECT_FALSE(m_oList.Player().IsRunning());
        for (const Notification& n : records) {
            EXPECT_NE(n.code, 2);
        }
        return;
    }
    if (row.expect == kOther) {
        EXPECT_NE(playing, row.start);
        EXPECT_GE(playing, 0);
        EXPECT_LT(playing, row.entries);
    } else {
        EXPECT_EQ(playing, row.expect);
    }
    EXPECT_EQ(m_oList.GetPlayState(), eMediaPlaying);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().code, 2);
    EXPECT_EQ(*records.back().args[0].Get<int>(), playing);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MediaListStepTest,
    ::testing::Values(
        StepRow{"OrderGoesOn", 3, 0, false, Op::kInterval, ePlayModeOrder, 1},
        StepRow{"OrderStopsAfterLast", 3, 2, false, Op::kInterval, ePlayModeOrder, kStops},
        StepRow{"OrderSingleStops", 1, 0, false, Op::kInterval, ePlayModeOrder, kStops},
        StepRow{"LoopListGoesOn", 3, 1, false, Op::kInterval, ePlayModeLoopList, 2},
        StepRow{"LoopListWrapsAfterLast", 3, 2, false, Op::kInterval, ePlayModeLoopList, 0},
        StepRow{"LoopListSingleStops", 1, 0, false, Op::kInterval, ePlayModeLoopList, kStops},
        StepRow{"LoopOneRepeats", 3, 1, false, Op::kInterval, ePlayModeLoopOne, 1},
        StepRow{"LoopOneSingleRepeats", 1, 0, false, Op::kInterval, ePlayModeLoopOne, 0},
        StepRow{"RandomNeverTheSame", 3, 1, false, Op::kInterval, ePlayModeRandom, kOther},
        StepRow{"RandomSingleStops", 1, 0, false, Op::kInterval, ePlayModeRandom, kStops},
        StepRow{"UnknownModeStops", 3, 0, false, Op::kInterval, 7, kStops},
        StepRow{"RemovedCurrentOrderStops", 3, 1, true, Op::kInterval, ePlayModeOrder, kStops},
        StepRow{"RemovedCurrentLoopListStops", 3, 1, true, Op::kInterval, ePlayModeLoopList,
                kStops},
        StepRow{"RemovedCurrentLoopOneStops", 3, 1, true, Op::kInterval, ePlayModeLoopOne, kStops},
        StepRow{"RemovedCurrentRandomTakesTheRest", 2, 0, true, Op::kInterval, ePlayModeRandom, 1},
        StepRow{"NextGoesOn", 3, 1, false, Op::kNext, ePlayModeLoopList, 2},
        StepRow{"NextNeverWraps", 3, 2, false, Op::kNext, ePlayModeLoopList, kStops},
        StepRow{"NextSingleStops", 1, 0, false, Op::kNext, ePlayModeLoopOne, kStops},
        StepRow{"PrevGoesBack", 3, 2, false, Op::kPrev, ePlayModeOrder, 1},
        StepRow{"PrevStopsAtFirst", 3, 0, false, Op::kPrev, ePlayModeLoopList, kStops},
        StepRow{"PrevSingleStops", 1, 0, false, Op::kPrev, ePlayModeOrder, kStops}),
    [](const ::testing::TestParamInfo<StepRow>& info) { return std::string(info.param.name); });

TEST_F(MediaListTest, StepsDoNothingWhileNothingPlays) {
    m_oList.AddMediaFiles(Clips(2));
    ClearRecords();
    m_oList.PlayNext();
    m_oList.PlayPrev();
    EXPECT_EQ(m_oList.GetCurPlayId(), -1);
    EXPECT_TRUE(FlushedCodes().empty());
}

// --- playing -----------------------------------------------------------------

TEST_F(MediaListTest, PlayPauseResumeStopNotifyInOrder) {
    const std::string clip = Clips(1).front();
    m_oList.AddMediaFiles({clip});
    ClearRecords();

    ASSERT_TRUE(m_oList.PlayMedia(0));
    EXPECT_EQ(m_oList.GetCurPlayId(), 0);
    auto records = Flushed();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, 3);
    EXPECT_EQ(StateOf(records[0]), eMediaPlaying);
    EXPECT_EQ(records[1].code, 2);
    EXPECT_EQ(*records[1].args[0].Get<int>(), 0);

    const struct {
        const char* name;
        std::function<void()> call;
        eMediaFileListPlayState after;
        std::vector<eMediaFileListPlayState> posted;  // the code 3 notifications
    } steps[] = {
        {"pause", [&] { EXPECT_TRUE(m_oList.PausePlay()); }, eMediaPaused, {eMediaPaused}},
        {"pause again", [&] { EXPECT_TRUE(m_oList.PausePlay()); }, eMediaPaused, {}},
        {"resume", [&] { m_oList.ResumePlay(); }, eMediaPlaying, {eMediaPlaying}},
        {"resume again", [&] { m_oList.ResumePlay(); }, eMediaPlaying, {}},
        // StopInterval's report, then StopPlay's own.
        {"stop", [&] { m_oList.StopPlay(); }, eMediaStopped, {eMediaStopped, eMediaStopped}},
        {"stop again", [&] { m_oList.StopPlay(); }, eMediaStopped, {}},
        {"pause while stopped", [&] { EXPECT_TRUE(m_oList.PausePlay()); }, eMediaStopped, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ClearRecords();
        step.call();
        EXPECT_EQ(m_oList.GetPlayState(), step.after);
        std::vector<eMediaFileListPlayState> posted;
        for (const Notification& n : Flushed()) {
            EXPECT_EQ(n.code, 3);
            posted.push_back(StateOf(n));
        }
        EXPECT_EQ(posted, step.posted);
    }
    EXPECT_EQ(m_oList.GetCurPlayId(), -1);
    EXPECT_FALSE(m_oList.Player().IsRunning());

    const std::string log = Log();
    EXPECT_NE(log.find("PlayInterval: " + clip + " beg"), std::string::npos) << log;
    EXPECT_NE(log.find("StopInterval"), std::string::npos);
}

TEST_F(MediaListTest, PlayingAnotherEntryStopsTheFirst) {
    m_oList.AddMediaFiles(Clips(2));
    ASSERT_TRUE(m_oList.PlayMedia(0));
    ASSERT_TRUE(m_oList.PausePlay());
    ClearRecords();
    ASSERT_TRUE(m_oList.PlayMedia(1));
    std::vector<int> codes = FlushedCodes();
    EXPECT_EQ(codes, (std::vector<int>{3, 3, 2}));
    EXPECT_EQ(m_oList.GetCurPlayId(), 1);
    EXPECT_EQ(m_oList.GetPlayState(), eMediaPlaying);
    EXPECT_FALSE(m_oList.PlayMedia(9));
    EXPECT_EQ(m_oList.GetCurPlayId(), 1);
}

TEST_F(MediaListTest, DeliversPicturesWhilePlayingAndNoneWhenStopped) {
    m_oList.AddMediaFiles(Clips(1));
    std::vector<unsigned char> frame(640 * 480 * 3);
    EXPECT_EQ(m_oList.GetFrame(frame.data()), 0);
    ASSERT_TRUE(m_oList.PlayMedia(0));
    EXPECT_TRUE(WaitUntil([&] { return m_oList.Player().PublishedPictures() > 0; }));
    EXPECT_EQ(m_oList.GetFrame(frame.data()), 921600);
    m_oList.StopPlay();
    EXPECT_EQ(m_oList.GetFrame(frame.data()), 0);
}

TEST_F(MediaListTest, SeeksOnlyWhileAFileIsOpenAndLogsTheRequest) {
    m_oList.AddMediaFiles(Clips(1));
    EXPECT_TRUE(m_oList.SetPlayPos(1.5));
    ASSERT_TRUE(m_oList.PlayMedia(0));
    EXPECT_TRUE(m_oList.SetPlayPos(1.5));
    EXPECT_NE(Log().find("SetPlayPos: Pos:1.500000; curtime:"), std::string::npos) << Log();
    EXPECT_NE(Log().find("totaltime:2.000000"), std::string::npos) << Log();
}

TEST_F(MediaListTest, ABrokenFileIsRefusedWithTheLogLineAndNothingChanges) {
    const std::list<std::string> clips = Clips(2);
    m_oList.AddMediaFiles(clips);
    const std::string broken = clips.back();
    fs::copy_file(Fixture("notmedia.dat"), broken, fs::copy_options::overwrite_existing);
    ClearRecords();

    EXPECT_FALSE(m_oList.PlayMedia(1));
    EXPECT_NE(Log().find("PlayInterval: " + broken + " 失败"), std::string::npos) << Log();
    EXPECT_EQ(m_oList.GetPlayState(), eMediaStopped);
    EXPECT_EQ(m_oList.GetCurPlayId(), -1);
    EXPECT_TRUE(FlushedCodes().empty());

    // The automatic advance onto it gives up with its own line.
    ASSERT_TRUE(m_oList.PlayMedia(0));
    m_oList.PlayNextInterval();
    EXPECT_NE(Log().find("PlayNextInterval: " + broken + " 失败"), std::string::npos) << Log();
    EXPECT_EQ(m_oList.GetCurPlayId(), -1);
    EXPECT_EQ(m_oList.GetPlayState(), eMediaStopped);

    // A vanished file is refused before the player is asked.
    fs::remove(broken);
    EXPECT_FALSE(m_oList.PlayMedia(1));
}

TEST_F(MediaListTest, NoChoiceIsLogged) {
    m_oList.AddMediaFiles(Clips(1));
    ASSERT_TRUE(m_oList.PlayMedia(0));
    m_oList.PlayNextInterval();
    EXPECT_NE(Log().find("PlayNextInterval: NULL == lpMediaInfo"), std::string::npos);
    EXPECT_EQ(m_oList.GetPlayState(), eMediaStopped);
}

// --- the file that follows, opened ahead ----------------------------------------

// While a clip plays out its end, the player opens the entry that follows (in
// loop-one the clip itself); the next open starts from it only when the file
// is still the one opened then, and what is not used is freed.
struct PreparedRow {
    const char* name;
    std::function<void(const std::string& clip)> change;  // between the prepare and the advance
    bool stop;                                            // the user stops instead of the advance
    bool plays;                                           // the advance opens the clip
    int64_t preparedOpens;  // opens that started from the prepared file
};

void PrintTo(const PreparedRow& row, std::ostream* os) {
    *os << row.name;
}

class MediaListPreparedTest : public MediaListTest,
                              public ::testing::WithParamInterface<PreparedRow> {};

TEST_P(MediaListPreparedTest, TheNextOpenTakesThePreparedFileOnlyWhileItIsUnchanged) {
    const PreparedRow& row = GetParam();
    const std::string clip = Copy("av.mp4", "clip.mp4");
    m_oList.AddMediaFiles({clip});
    m_oList.SetPlayMode(ePlayModeLoopOne);
    ASSERT_TRUE(m_oList.PlayMedia(0));
    // Read to its end well before it has played out.
    ASSERT_TRUE(WaitUntil([&] { return m_oList.Player().PreparedPath() == clip; }));
    if (row.change) {
        row.change(clip);
    }
    if (row.stop) {
        m_oList.StopPlay();
    } else {
        m_oList.PlayNextInterval();
    }
    EXPECT_EQ(m_oList.Player().PreparedOpens(), row.preparedOpens);
    EXPECT_EQ(m_oList.Player().PreparedPath(), "") << "taken or freed";
    EXPECT_EQ(m_oList.Player().IsRunning(), row.plays);
    if (!row.stop) {
        EXPECT_EQ(m_oList.GetCurPlayId(), row.plays ? 0 : -1);
        EXPECT_EQ(Log().find("PlayNextInterval: " + clip + " 失败") == std::string::npos, row.plays)
            << Log();
    }
    if (row.plays) {
        EXPECT_TRUE(WaitUntil([&] { return m_oList.Player().PublishedPictures() > 0; }));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MediaListPreparedTest,
    ::testing::Values(PreparedRow{"Unchanged", nullptr, false, true, 1},
                      // The same bytes, a new modification time.
                      PreparedRow{"Touched",
                                  [](const std::string& clip) {
                                      fs::last_write_time(clip, fs::last_write_time(clip) +
                                                                    std::chrono::seconds(1));
                                  },
                                  false, true, 0},
                      // Another clip of the same length copied over it.
                      PreparedRow{"Rewritten",
                                  [](const std::string& clip) {
                                      fs::copy_file(Fixture("video.mp4"), clip,
                                                    fs::copy_options::overwrite_existing);
                                  },
                                  false, true, 0},
                      PreparedRow{"Removed", [](const std::string& clip) { fs::remove(clip); },
                                  false, false, 0},
                      PreparedRow{"Stopped", nullptr, true, false, 0}),
    [](const ::testing::TestParamInfo<PreparedRow>& info) { return std::string(info.param.name); });

// --- progress and end of file ---------------------------------------------------

// Answers the end-of-file report the way the host program does.
class Advancer : public IMessageObserver {
  public:
    explicit Advancer(CMediaFileList& list)
        : m_oList(list), m_nId(AfxGetMessageManager()->Subscribe("modMediaList_ob", this)) {}
    ~Advancer() override { AfxGetMessageManager()->Unsubscribe(m_nId); }
    void OnMessage(const std::string&, int code, const std::vector<RiDiz::Variant>&) override {
        if (code == 4) {
            m_oList.PlayNextInterval();
        }
    }

  private:
    CMediaFileList& m_oList;
    int m_nId;
};

int CountCode(const std::vector<int>& codes, int code) {
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

TEST_F(MediaListTest, NoEndOfFileReportWhilePausedHoweverLong) {
    m_oList.AddMediaFiles(Clips(1));
    ASSERT_TRUE(m_oList.PlayMedia(0));
    ASSERT_TRUE(m_oList.PausePlay());
    ClearRecords();
    const uint32_t start = platform::TickCount() + 1000;
    uint32_t now = start;
    for (int i = 0; i < 40; ++i, now += 500) {  // 20 s of pause
        m_oList.CheckPlayProgressAt(now);
    }
    EXPECT_TRUE(FlushedCodes().empty());

    // Resumed, the position (still in its first second) stands still: the
    // report comes once more than 3 s have passed since the pause's last check.
    m_oList.ResumePlay();
    ClearRecords();
    const uint32_t lastPaused = now - 500;
    for (; platform::TicksSince(now, lastPaused) <= 3000; now += 500) {
        m_oList.CheckPlayProgressAt(now);
    }
    EXPECT_EQ(CountCode(FlushedCodes(), 4), 0);
    m_oList.CheckPlayProgressAt(now);
    EXPECT_EQ(CountCode(FlushedCodes(), 4), 1);
}

TEST_F(MediaListTest, EndOfFileIsReportedOnPlayingOutThenAfterThreeStillSeconds) {
    m_oList.AddMediaFiles(Clips(2));
    m_oList.SetPlayMode(ePlayModeLoopList);
    ASSERT_TRUE(m_oList.PlayMedia(0));
    ASSERT_TRUE(WaitUntil([&] { return m_oList.Player().IsFinished(); }, 10000));
    ClearRecords();

    // The first check after the file played out reports its final second
    // and its end at once, not 3 s later.
    const uint32_t reported = platform::TickCount() + 1000;
    m_oList.CheckPlayProgressAt(reported);
    auto records = Flushed();
    // The final position before the end, never after it.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, 1);
    EXPECT_EQ(records[1].code, 4);
    for (const auto& record : records) {
        if (record.code == 1) {
            EXPECT_EQ(*record.args[0].Get<int>(), 0);
            EXPECT_GE(*record.args[1].Get<double>(), 1.9);
        }
    }

    // Unanswered, it is not repeated at once: checks closer than 500 ms to
    // the last one are skipped, and the position then stands still, so the
    // standstill rule reports after 3 s, then on every check.
    const struct {
        uint32_t after;
        int reports;  // code 4 so far
    } checks[] = {{100, 1},  {499, 1},  {500, 1},  {1000, 1}, {2500, 1}, {3000, 1},
                  {3499, 1}, {3500, 2}, {3700, 2}, {4000, 3}, {4500, 4}};
    for (const auto& check : checks) {
        m_oList.CheckPlayProgressAt(reported + check.after);
        EXPECT_EQ(CountCode(FlushedCodes(), 4), check.reports) << "at +" << check.after;
    }
    EXPECT_EQ(CountCode(FlushedCodes(), 1), 1);

    // The host's answer advances to the next entry; the report then stops.
    Advancer advancer(m_oList);
    m_oList.CheckPlayProgressAt(reported + 5000);
    EXPECT_EQ(m_oList.GetCurPlayId(), 1);
    EXPECT_EQ(m_oList.GetPlayState(), eMediaPlaying);
    const auto codes = FlushedCodes();
    EXPECT_EQ(CountCode(codes, 4), 5);
    EXPECT_EQ(codes.back(), 2);
    // No progress of the first entry after its end was first reported.
    bool ended = false;
    for (const auto& record : Flushed()) {
        ended = ended || record.code == 4;
        if (ended && record.code == 1) {
            EXPECT_NE(*record.args[0].Get<int>(), 0) << "a position of the ended entry";
        }
    }
    // The new file has just started (on the real clock).
    m_oList.CheckPlayProgressAt(platform::TickCount());
    EXPECT_EQ(CountCode(FlushedCodes(), 4), 5);
}

// A user's play that slips in between the check and the host's answer: the
// answer is about a file that no longer plays and must leave the user's alone.
class UserPlaysFirst : public IMessageObserver {
  public:
    UserPlaysFirst(CMediaFileList& list, int userId)
        : m_oList(list),
          m_nUserId(userId),
          m_nId(AfxGetMessageManager()->Subscribe("modMediaList_ob", this)) {}
    ~UserPlaysFirst() override { AfxGetMessageManager()->Unsubscribe(m_nId); }
    void OnMessage(const std::string&, int code, const std::vector<RiDiz::Variant>&) override {
        if (code == 4) {
            m_bPlayed = m_oList.PlayMedia(m_nUserId);
            m_oList.PlayNextInterval();
        }
    }
    bool m_bPlayed = false;

  private:
    CMediaFileList& m_oList;
    int m_nUserId;
    int m_nId;
};

TEST_F(MediaListTest, AnEndOfFileReportOvertakenByTheUsersPlayChangesNothing) {
    m_oList.AddMediaFiles(Clips(3));
    m_oList.SetPlayMode(ePlayModeLoopList);  // from the user's entry 2 it would wrap to 0
    ASSERT_TRUE(m_oList.PlayMedia(0));
    ASSERT_TRUE(WaitUntil([&] { return m_oList.Player().IsFinished(); }, 10000));
    const uint32_t start = platform::TickCount() + 1000;
    m_oList.CheckPlayProgressAt(start);  // the final second
    {
        UserPlaysFirst user(m_oList, 2);
        m_oList.CheckPlayProgressAt(start + 3500);
        ASSERT_TRUE(user.m_bPlayed);
    }
    EXPECT_EQ(m_oList.GetCurPlayId(), 2);
    EXPECT_EQ(m_oList.GetPlayState(), eMediaPlaying);

    // Outside a report the advance works as before.
    m_oList.PlayNextInterval();
    EXPECT_EQ(m_oList.GetCurPlayId(), 0);
}

// --- inside the video manager ----------------------------------------------------

// The kernel's side of the frame stream: the source types of the frames seen.
class SourceTypes : public IVideoMgrCallBack {
  public:
    void OnVideoFrame(unsigned char*, int, int sourceType) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_vTypes.push_back(sourceType);
    }
    void OnFrameSizeChange(const BITMAPINFO*) override {}
    // The number of frames of `type` so far.
    int Count(int type) {
        std::lock_guard<std::mutex> lock(m_oLock);
        return static_cast<int>(std::count(m_vTypes.begin(), m_vTypes.end(), type));
    }

  private:
    std::mutex m_oLock;
    std::vector<int> m_vTypes;  // guarded by m_oLock
};

TEST(MediaListInVideoMgrTest, PlayingSelectsTheMediaStreamAndLeavingItStopsThePlayer) {
    qmtest::TestHome home;
    const std::string clip = home.Root() + "clip.mp4";
    fs::copy_file(Fixture("av.mp4"), clip);
    fs::create_directories(qmhost::ListDir());
    std::ofstream(qmhost::ListDir() + "MediaFileList.dat", std::ios::binary)
        << "ver1.0" + Record(clip);

    SourceTypes kernel;
    qmtest::MessageRecorder streams("modVideoMgr_ob");
    CVideoMgr videoMgr;
    ASSERT_TRUE(videoMgr.Init(&kernel));
    CMediaFileList& list = videoMgr.m_oMediaFileList;
    EXPECT_EQ(AfxGetDataManager()->GetData("modMediaList"), &list);
    ASSERT_EQ(list.GetMediaPath(0), clip);

    ASSERT_TRUE(list.PlayMedia(0));
    EXPECT_EQ(videoMgr.StreamType(), VideoStream_MediaFile);
    EXPECT_TRUE(WaitUntil([&] { return kernel.Count(VideoStream_MediaFile) >= 3; }));

    list.StopPlay();
    EXPECT_EQ(videoMgr.StreamType(), VideoStream_Default);
    EXPECT_EQ(list.GetPlayState(), eMediaStopped);

    // Another source taking over stops the file through StopInterval.
    ASSERT_TRUE(list.PlayMedia(0));
    videoMgr.OnVideoStreamTypeChange(VideoStream_Slide);
    EXPECT_EQ(list.GetPlayState(), eMediaStopped);
    EXPECT_EQ(list.GetCurPlayId(), -1);
    EXPECT_FALSE(list.Player().IsRunning());

    AfxGetMessageManager()->Flush();
    std::vector<std::pair<int, int>> changes;
    for (const Notification& n : streams.Snapshot()) {
        changes.emplace_back(*n.args[0].Get<eVideoStreamType>(),
                             *n.args[1].Get<eVideoStreamType>());
    }
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {0, 1}, {1, 2}}));

    videoMgr.UnInit();
    EXPECT_EQ(AfxGetDataManager()->GetData("modMediaList"), nullptr);
    EXPECT_EQ(qmtest::ReadFile(qmhost::ListDir() + "MediaFileList.dat"), "ver1.0" + Record(clip));
}

// The frames of the media stream as the kernel sees them: when, and whether
// black.
class MediaFrames : public IVideoMgrCallBack {
  public:
    void OnVideoFrame(unsigned char* frame, int length, int sourceType) override {
        if (sourceType != VideoStream_MediaFile) {
            return;
        }
        const bool black =
            std::all_of(frame, frame + length, [](unsigned char b) { return b == 0; });
        std::lock_guard<std::mutex> lock(m_oLock);
        m_vFrames.push_back({std::chrono::steady_clock::now(), black});
    }
    void OnFrameSizeChange(const BITMAPINFO*) override {}
    struct Frame {
        std::chrono::steady_clock::time_point at;
        bool black;
    };
    std::vector<Frame> Frames() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_vFrames;
    }

  private:
    std::mutex m_oLock;
    std::vector<Frame> m_vFrames;  // guarded by m_oLock
};

// Answers the end-of-file report as the host does, counting the answers.
class CountingAdvancer : public IMessageObserver {
  public:
    explicit CountingAdvancer(CMediaFileList& list)
        : m_oList(list), m_nId(AfxGetMessageManager()->Subscribe("modMediaList_ob", this)) {}
    ~CountingAdvancer() override { AfxGetMessageManager()->Unsubscribe(m_nId); }
    void OnMessage(const std::string&, int code, const std::vector<RiDiz::Variant>&) override {
        if (code == 4) {
            m_oList.PlayNextInterval();
            ++m_nAnswers;
        }
    }
    std::atomic<int> m_nAnswers{0};

  private:
    CMediaFileList& m_oList;
    int m_nId;
};

// A clip played in a loop: its end is told as soon as it has played out (not
// after 3 s of a standing position), and across the restart the frames go on
// every slot, showing the last picture until the next run has its first one,
// never a black picture: also when that first picture comes 1.5 s after the
// open, as a loaded machine's can.
class LoopingClipTest : public ::testing::TestWithParam<const char*> {};

INSTANTIATE_TEST_SUITE_P(
    Clips, LoopingClipTest, ::testing::Values("av.mp4", "latevideo.mp4"), [](const auto& info) {
        return std::string(info.param).substr(0, std::string(info.param).find('.'));
    });

TEST_P(LoopingClipTest, RestartsAtOnceWithoutAGapInFrames) {
    using namespace std::chrono;
    qmtest::TestHome home;
    const std::string clip = home.Root() + "clip.mp4";
    fs::copy_file(Fixture(GetParam()), clip);
    MediaFrames kernel;
    CVideoMgr videoMgr;
    ASSERT_TRUE(videoMgr.Init(&kernel));
    CMediaFileList& list = videoMgr.m_oMediaFileList;
    list.AddMediaFiles({clip});
    list.SetPlayMode(ePlayModeLoopOne);
    CountingAdvancer advancer(list);
    // The kernel's service thread: a progress check every 100 ms, or at once
    // when the file has played out.
    platform::Event stop(platform::Event::Reset::kManual);
    std::thread service([&] {
        while (!stop.IsSet()) {
            list.CheckPlayProgress();
            platform::WaitAny({&stop, &list.PlayedOutEvent()}, 100);
        }
    });
    qmtest::WakeLateness pace;
    const steady_clock::time_point started = steady_clock::now();
    ASSERT_TRUE(list.PlayMedia(0));
    const double total = GetMediaFileDuration(clip.c_str());
    const bool answered = WaitUntil([&] { return advancer.m_nAnswers > 0; }, 10000);
    const steady_clock::time_point restarted = steady_clock::now();
    // The next run's own pictures, then a few frames more.
    const bool shown =
        answered && WaitUntil([&] { return list.Player().PublishedPictures() > 0; }, 3000);
    const size_t seen = kernel.Frames().size();
    const bool more = shown && WaitUntil([&] { return kernel.Frames().size() >= seen + 4; }, 3000);
    const int64_t preparedOpens = list.Player().PreparedOpens();
    const milliseconds late(static_cast<int64_t>(pace.Stop()));
    stop.Set();
    service.join();
    videoMgr.UnInit();
    AfxGetMessageManager()->Flush();
    ASSERT_TRUE(more);
    // The restart takes the clip the player opened ahead at its end when that
    // open is ready in time; on a busy machine the reader may reach the end
    // only as the clip plays out, and the restart opens it afresh. Either
    // way no frame is lost (below); the time saved is the decode bench's.
    EXPECT_LE(preparedOpens, 1);
    if (preparedOpens == 0) {
        std::printf("the restart opened the clip afresh: the read-ahead was not ready in time\n");
    }

    // Told as it played out, not after 3 s of a standing position.
    EXPECT_GE(total, 1.0);
    QM_EXPECT_TIMING(EXPECT_LT(restarted - started, duration<double>(total) + milliseconds(1000)));
    const std::vector<MediaFrames::Frame> frames = kernel.Frames();
    ASSERT_GE(frames.size(), 10u);
    milliseconds longest{0};
    for (size_t i = 1; i < frames.size(); ++i) {
        longest = std::max(longest, duration_cast<milliseconds>(frames[i].at - frames[i - 1].at));
    }
    // Every slot (50 ms) has its frame: between the close and the open the
    // held picture stands in. The bound leaves room for a loaded machine,
    // whose frame thread itself wakes up to ~200 ms late. Without the held
    // picture the next run's empty picture came through as black frames, and
    // a first picture that took over a second on a loaded machine let them
    // through as well. The bound widens by how late the machine woke a
    // thread meanwhile.
    std::printf("longest gap %lld ms; threads woke up to %lld ms late\n",
                static_cast<long long>(longest.count()), static_cast<long long>(late.count()));
    QM_EXPECT_TIMING(EXPECT_LE(longest, milliseconds(300) + late));
    const auto firstPicture =
        std::find_if(frames.begin(), frames.end(), [](const auto& f) { return !f.black; });
    EXPECT_TRUE(std::none_of(firstPicture, frames.end(), [](const auto& f) { return f.black; }));
}

// Timing bounds hold in the optimised build only: the sanitizers run the
// decoders several times slower than the product runs them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
constexpr bool kTimingHolds = false;
#else
constexpr bool kTimingHolds = true;
#endif

// Every frame the kernel receives, of any source: when.
class AllFrames : public IVideoMgrCallBack {
  public:
    void OnVideoFrame(unsigned char* frame, int length, int) override {
        const bool black =
            std::all_of(frame, frame + length, [](unsigned char b) { return b == 0; });
        std::lock_guard<std::mutex> lock(m_oLock);
        m_vAt.push_back(std::chrono::steady_clock::now());
        m_nBlack += black ? 1 : 0;
    }
    int Black() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_nBlack;
    }
    void OnFrameSizeChange(const BITMAPINFO*) override {}
    // From `from` to `to`: the longest time between two frames, and the
    // slots lost: those of the time passed less the frames delivered (the
    // frame thread delivers a slot it woke late for at once, so a loaded
    // machine makes a late frame, not a lost one).
    struct Gaps {
        std::chrono::milliseconds longest{0};
        long long lost = 0;
    };
    Gaps GapsBetween(std::chrono::steady_clock::time_point from,
                     std::chrono::steady_clock::time_point to) {
        using std::chrono::milliseconds;
        std::lock_guard<std::mutex> lock(m_oLock);
        Gaps gaps;
        long long frames = 0;
        for (size_t i = 1; i < m_vAt.size(); ++i) {
            if (m_vAt[i - 1] >= from && m_vAt[i] <= to) {
                gaps.longest =
                    std::max(gaps.longest,
                             std::chrono::duration_cast<milliseconds>(m_vAt[i] - m_vAt[i - 1]));
                ++frames;
            }
        }
        const long long slots = std::chrono::duration_cast<milliseconds>(to - from).count() /
                                CFrameSlotClock::kPeriodMs;
        gaps.lost = std::max(0LL, slots - frames - 1);  // a slot at each end may fall outside
        return gaps;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_vAt.size();
    }

  private:
    std::mutex m_oLock;
    std::vector<std::chrono::steady_clock::time_point> m_vAt;  // guarded by m_oLock
    int m_nBlack = 0;                                          // guarded by m_oLock
};

// Playing another file while one plays, and stopping, keep the channel's
// 50 ms slot: the last picture stands in until the next file has its first
// (20 switches used to lose two or three frames each, gaps of 100-150 ms).
TEST(MediaListInVideoMgrTest, SwitchingFilesKeepsEverySlot) {
    qmtest::TestHome home;
    std::list<std::string> clips;
    for (const char* name : {"a.mp4", "b.mp4"}) {
        clips.push_back(home.Root() + name);
        fs::copy_file(Fixture("av.mp4"), clips.back());
    }
    AllFrames kernel;
    CVideoMgr videoMgr;
    ASSERT_TRUE(videoMgr.Init(&kernel));
    CMediaFileList& list = videoMgr.m_oMediaFileList;
    list.AddMediaFiles(clips);
    ASSERT_TRUE(list.PlayMedia(0));
    ASSERT_TRUE(WaitUntil([&] { return list.Player().PublishedPictures() > 0; }, 5000));
    const size_t started = kernel.Count();
    ASSERT_TRUE(WaitUntil([&] { return kernel.Count() >= started + 2; }, 3000));
    const auto from = std::chrono::steady_clock::now();
    const int blackBefore = kernel.Black();
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(list.PlayMedia(i % 2));
        ASSERT_TRUE(WaitUntil([&] { return list.Player().PublishedPictures() > 0; }, 5000));
        const size_t seen = kernel.Count();
        ASSERT_TRUE(WaitUntil([&] { return kernel.Count() >= seen + 2; }, 3000));
    }
    // No black picture stands in for the one held (the default picture,
    // after the stop, is black in a home without one).
    EXPECT_EQ(kernel.Black(), blackBefore);
    list.StopPlay();
    const size_t seen = kernel.Count();
    ASSERT_TRUE(WaitUntil([&] { return kernel.Count() >= seen + 3; }, 3000));
    EXPECT_EQ(videoMgr.StreamType(), VideoStream_Default);
    const AllFrames::Gaps gaps = kernel.GapsBetween(from, std::chrono::steady_clock::now());
    videoMgr.UnInit();
    std::printf("20 switches and a stop: longest gap between frames %lld ms, %lld slots lost\n",
                static_cast<long long>(gaps.longest.count()), gaps.lost);
    if (kTimingHolds) {
        // Every 50 ms slot has its frame: a gap over 60 ms is a slot lost
        // unless the frame thread itself woke late (a loaded machine) and
        // made it up at once.
        EXPECT_EQ(gaps.lost, 0) << "longest gap " << gaps.longest.count() << " ms";
    }
}

TEST(MediaListInVideoMgrTest, APlayThatFailsWhileAFilePlaysGivesTheStreamBack) {
    qmtest::TestHome home;
    const std::string clip = home.Root() + "clip.mp4";
    const std::string broken = home.Root() + "broken.mp4";
    fs::copy_file(Fixture("av.mp4"), clip);
    fs::copy_file(Fixture("av.mp4"), broken);
    SourceTypes kernel;
    CVideoMgr videoMgr;
    ASSERT_TRUE(videoMgr.Init(&kernel));
    CMediaFileList& list = videoMgr.m_oMediaFileList;
    list.AddMediaFiles({clip, broken});
    fs::copy_file(Fixture("notmedia.dat"), broken, fs::copy_options::overwrite_existing);

    // Nothing plays: the stream is not the list's, and a failed play leaves it.
    EXPECT_FALSE(list.PlayMedia(1));
    EXPECT_EQ(videoMgr.StreamType(), VideoStream_Default);

    // The file playing is closed by the attempt: the stream goes back to the
    // default picture, as a stop would, instead of staying on an empty list.
    ASSERT_TRUE(list.PlayMedia(0));
    ASSERT_EQ(videoMgr.StreamType(), VideoStream_MediaFile);
    EXPECT_FALSE(list.PlayMedia(1));
    EXPECT_EQ(videoMgr.StreamType(), VideoStream_Default);
    EXPECT_EQ(list.GetPlayState(), eMediaStopped);
    const int before = kernel.Count(VideoStream_Default);
    EXPECT_TRUE(WaitUntil([&] { return kernel.Count(VideoStream_Default) > before + 2; }));
    videoMgr.UnInit();
}

}  // namespace
