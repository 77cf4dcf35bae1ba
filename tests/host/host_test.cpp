/*
 * Tests of the host library through its public calls: settings, message delivery, Variant, small
 * utilities and the log. Tests that touch settings, messages, folders or the log make a TestHome
 * first. Message tests that use posts call Flush or wait for a code before they judge what
 * arrived, since a posted message may still be on its way when PostMsg returns. Two of them put
 * the risky calls on helper threads and end the whole program at a deadline, because a deadlocked
 * host could not be torn down.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "host/config_manager.h"
#include "host/host.h"
#include "host/log.h"
#include "host/message_manager.h"
#include "host/ridiz.h"
#include "tests/common/message_recorder.h"
#include "tests/common/test_home.h"

using RiDiz::Variant;

// The starting values 7 and "kept" are sentinels: a failed get that wrote anything would change
// them. The Default forms do overwrite the variable when the key is absent, so 7 becomes 3.
TEST(Config, AbsentKeysLeaveOutUntouchedAndDefaultsApply) {
    qmtest::TestHome home;
    IConfigManager* config = AfxGetConfigManager();
    std::string text = "kept";
    EXPECT_FALSE(config->GetString("VEText", "Text", text));
    EXPECT_EQ(text, "kept");
    int number = 7;
    EXPECT_FALSE(config->GetInt("VEText", "Speed", number));
    EXPECT_EQ(number, 7);
    config->GetIntDefault("VEText", "Speed", number, 3);
    EXPECT_EQ(number, 3);
    config->GetStringDefault("VEText", "Text", text, "DeDOvuzud");
    EXPECT_EQ(text, "DeDOvuzud");
    // Starts as true because a get that cleared its output on failure would go unnoticed with
    // false.
    bool flag = true;
    EXPECT_FALSE(config->GetBool("VEText", "Enable", flag));
    EXPECT_TRUE(flag);
}

TEST(Config, ValuesPersistAcrossAFreshInstance) {
    qmtest::TestHome home;
    IConfigManager* config = AfxGetConfigManager();
    // The value holds an equals sign, a semicolon, spaces and UTF-8 text, so a reader that cut it
    // at one of them would return a shorter string.
    config->SetString("VEText", "Text", "滚动 text = with; specials", 0);
    config->SetInt("VEText", "Speed", -12);
    config->SetUInt("VEText", "Color", 0xFF00FFu);
    config->SetBool("VEText", "Enable", true);
    home.Restart();  // drops the loaded file: the next get reads from disk
    std::string text;
    // These differ from the stored values, so a get that returned true without storing anything
    // would fail below.
    int speed = 0;
    unsigned color = 0;
    bool enable = false;
    EXPECT_TRUE(config->GetString("VEText", "Text", text));
    EXPECT_TRUE(config->GetInt("VEText", "Speed", speed));
    EXPECT_TRUE(config->GetUInt("VEText", "Color", color));
    EXPECT_TRUE(config->GetBool("VEText", "Enable", enable));
    EXPECT_EQ(text, "滚动 text = with; specials");
    EXPECT_EQ(speed, -12);
    EXPECT_EQ(color, 0xFF00FFu);
    EXPECT_TRUE(enable);
}

// The whole value must be a number. A parser that stopped at the first bad character would take
// "12abc" as 12.
TEST(Config, ANonNumberIsAbsentForNumericGets) {
    qmtest::TestHome home;
    IConfigManager* config = AfxGetConfigManager();
    config->SetString("S", "N", "12abc", 0);
    int number = 5;
    EXPECT_FALSE(config->GetInt("S", "N", number));
    EXPECT_EQ(number, 5);
    unsigned u = 9;
    // -1 is a good int but out of range for GetUInt. A plain cast would wrap it to 4294967295 and
    // report success.
    config->SetInt("S", "Neg", -1);
    EXPECT_FALSE(config->GetUInt("S", "Neg", u));
    EXPECT_EQ(u, 9u);
}

TEST(Config, RewriteReplacesTheFileInsteadOfWritingIntoIt) {
    qmtest::TestHome home;
    IConfigManager* config = AfxGetConfigManager();
    config->SetInt("S", "K", 1);
    const std::string path = qmhost::SettingsFile();
    // A hard link keeps the old file's inode: an in-place rewrite would change
    // it, an atomic replacement leaves it whole with the old content.
    const std::string old = home.Root() + "old.ini";
    // The link needs an existing file, so this also proves that the first SetInt had saved by the
    // time it returned.
    ASSERT_EQ(link(path.c_str(), old.c_str()), 0);
    config->SetInt("S", "K", 2);
    EXPECT_NE(qmtest::ReadFile(old).find("K=1"), std::string::npos);
    EXPECT_NE(qmtest::ReadFile(path).find("K=2"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner may read or write the settings, and the replacement file must carry that mode
    // too.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The hard link lies in the root rather than beside the settings, so the one name expected
    // here is the settings file itself.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
        EXPECT_EQ(entry.path().filename(), "settings.ini") << "stray temporary file";
    }
}

// Settings GLib refuses whole: each line it cannot take is skipped (its
// number in the log), every other one kept.
TEST(Config, ABadLineIsSkippedAndTheOthersKept) {
    const struct {
        const char* name;
        std::string content;
        std::vector<int> skipped;
    } rows[] = {
        {"no equals sign", "[S]\nA=1\nnot a setting\nB=2\n", {3}},
        {"byte-order mark", "\xEF\xBB\xBF[S]\nA=1\nB=2\n", {}},
        {"broken group", "[S]\nA=1\n[broken\nB=2\n", {3}},
        {"key before any group", "X=0\n[S]\nA=1\nB=2\n", {1}},
        {"carriage returns", "[S]\r\nA=1\r\n=nokey\r\nB=2\r\n", {3}},
    };
    // Each row has its own TestHome, so neither loaded settings nor log lines of the row before
    // can decide its result.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qmtest::TestHome home;
        const std::string path = qmhost::SettingsFile();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The temporary stream closes at the end of this statement, so the content is in the file
        // before the first get loads it.
        std::ofstream(path, std::ios::binary) << row.content;
        IConfigManager* config = AfxGetConfigManager();
        int a = 0;
        int b = 0;
        EXPECT_TRUE(config->GetInt("S", "A", a));
        EXPECT_TRUE(config->GetInt("S", "B", b));
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 2);
        const std::string log = home.ReadLog("QmModConfig.txt");
        for (int line : row.skipped) {
            EXPECT_NE(log.find("settings.ini:" + std::to_string(line) + ": not a setting"),
                      std::string::npos)
                << log;
        }
        // Checks both directions: the message is there when a line was skipped and absent when
        // none was.
        EXPECT_EQ(log.find("not a setting") == std::string::npos, row.skipped.empty()) << log;
        // The next save keeps them, and the file as it was stays beside it.
        ASSERT_TRUE(config->SetInt("S", "C", 3));
        const std::string saved = qmtest::ReadFile(path);
        EXPECT_NE(saved.find("A=1"), std::string::npos) << saved;
        EXPECT_NE(saved.find("B=2"), std::string::npos) << saved;
        // A file taken whole, like the one with the byte-order mark, must leave no .bad copy.
        EXPECT_EQ(std::filesystem::exists(path + ".bad"), !row.skipped.empty());
    }
}

TEST(Messages, PostedAreDeliveredInOrderPerChannel) {
    qmtest::TestHome home;
    qmtest::MessageRecorder camera("modCamera_ob");
    // Made without a channel, this recorder hears both, which lets it check the order across
    // channels as well.
    qmtest::MessageRecorder all;
    for (int i = 0; i < 200; ++i) {
        AfxGetMessageManager()->PostMsg(i % 2 ? "modCamera_ob" : "modSlideList_ob", i, 0,
                                        {Variant(i)});
    }
    // Without this the snapshots could be taken while some of the 200 posts are still waiting.
    AfxGetMessageManager()->Flush();
    std::vector<qmtest::Notification> mine = camera.Snapshot();
    ASSERT_EQ(mine.size(), 100u);
    for (size_t i = 0; i < mine.size(); ++i) {
        EXPECT_EQ(mine[i].channel, "modCamera_ob");
        // The odd codes went to this channel, so index 0 holds 1, index 1 holds 3 and index 99
        // holds 199.
        EXPECT_EQ(mine[i].code, static_cast<int>(2 * i + 1));
    }
    std::vector<int> codes = all.Codes();
    ASSERT_EQ(codes.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(codes[i], i);
    }
}

TEST(Messages, SentAreDeliveredOnTheCallersThreadBeforeReturn) {
    qmtest::TestHome home;
    struct ThreadObserver : IMessageObserver {
        // Needs no lock, as the delivery must run on this thread. A default id equals no running
        // thread's, so a missing delivery fails the test too.
        std::thread::id seen;
        void OnMessage(const std::string&, int, const std::vector<Variant>&) override {
            seen = std::this_thread::get_id();
        }
    } observer;
    const int id = AfxGetMessageManager()->Subscribe("modMediaList_ob", &observer);
    AfxGetMessageManager()->SendMsg("modMediaList_ob", 4, {});
    EXPECT_EQ(observer.seen, std::this_thread::get_id());
    // The observer is a local object, so it must be unsubscribed before the test returns and its
    // storage goes.
    AfxGetMessageManager()->Unsubscribe(id);
}

TEST(Messages, FlushFromInsideASentDeliveryReturns) {
    // An observer of a sent notification posts and flushes; the posted one
    // needs the delivery in progress to end first, so the flush must not wait.
    qmtest::TestHome home;
    qmtest::MessageRecorder all;
    struct Flusher : IMessageObserver {
        void OnMessage(const std::string&, int, const std::vector<Variant>&) override {
            AfxGetMessageManager()->PostMsg("posted_ob", 1, 0, {});
            AfxGetMessageManager()->Flush();
        }
    } flusher;
    const int id = AfxGetMessageManager()->Subscribe("sent_ob", &flusher);
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The send runs on its own thread so that this one stays free to watch the deadline.
    std::thread sender([done] {
        AfxGetMessageManager()->SendMsg("sent_ob", 4, {});
        *done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!*done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!*done) {
        // Deadlocked: the host cannot even be reset, so end the program
        // rather than hang the suite.
        std::fprintf(stderr, "Flush inside a sent delivery waited for itself\n");
        // Ends at once, with no destructors or exit handlers. Returning instead would destroy a
        // thread that is still joinable, which calls std::terminate.
        std::_Exit(1);
    }
    sender.join();
    // The inner Flush may return before the posted message is delivered, so wait for it here; it
    // must still arrive once the send is over.
    EXPECT_TRUE(all.WaitForCode(1));
    AfxGetMessageManager()->Unsubscribe(id);
}

TEST(Messages, AResetRacingAPostEndsWithOneDispatcherInOrder) {
    // A post that comes while the reset stops the dispatcher must neither
    // start a second one (deliveries would overlap and lose their order) nor
    // keep the first from ending (the reset would wait for ever).
    qmtest::TestHome home;
    struct Watcher : IMessageObserver {
        std::atomic<int> inside{0};
        std::atomic<int> last{-1};
        std::atomic<bool> overlapped{false};
        std::atomic<bool> outOfOrder{false};
        void OnMessage(const std::string&, int code, const std::vector<Variant>&) override {
            // fetch_add returns the count before this call, so anything above 0 means another
            // delivery is still inside.
            if (inside.fetch_add(1) > 0) {
                overlapped = true;
            }
            // Codes must rise strictly, but gaps are allowed, as posts made between a reset and
            // the next Subscribe reach nobody. 5 after 3 passes; 5 after 5 is flagged, which would
            // also catch a subscription that outlived its reset and doubled the deliveries.
            if (last.exchange(code) >= code) {
                outOfOrder = true;
            }
            inside.fetch_sub(1);
        }
    } watcher;
    int id = AfxGetMessageManager()->Subscribe("race_ob", &watcher);
    std::atomic<bool> stop{false};
    std::thread poster([&stop] {
        // Paced so deliveries keep up even in a slow (sanitizer) build: a
        // reset waits for everything posted before it, and a poster that
        // outruns the dispatcher makes every reset wait longer.
        for (int code = 0; !stop; ++code) {
            AfxGetMessageManager()->PostMsg("race_ob", code, 0, {});
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // Writes id on each round without a lock; the main thread reads it again only after joining
    // this one.
    std::thread resetter([done, &id, &watcher] {
        for (int i = 0; i < 500; ++i) {
            qmhost::ResetHost();
            id = AfxGetMessageManager()->Subscribe("race_ob", &watcher);
        }
        *done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*done && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!*done) {
        std::fprintf(stderr, "a reset racing a post never ended\n");
        std::_Exit(1);
    }
    // The resetter is joined first, so posts keep coming through all 500 resets. Then the poster
    // stops, Flush delivers what is left, and the watcher is unsubscribed before it goes out of
    // scope.
    resetter.join();
    stop = true;
    poster.join();
    AfxGetMessageManager()->Flush();
    AfxGetMessageManager()->Unsubscribe(id);
    EXPECT_FALSE(watcher.overlapped);
    EXPECT_FALSE(watcher.outOfOrder);
    // With no delivery at all both flags would stay false, so this shows that the watcher really
    // heard something.
    EXPECT_GE(watcher.last, 0);
}

TEST(Messages, UnsubscribedObserverReceivesNothingMore) {
    qmtest::TestHome home;
    // Held by pointer so that it can be destroyed in the middle of the test, between two posts on
    // its channel.
    auto recorder = std::make_unique<qmtest::MessageRecorder>("c_ob");
    AfxGetMessageManager()->PostMsg("c_ob", 1, 0, {});
    AfxGetMessageManager()->Flush();
    recorder.reset();  // unsubscribes
    AfxGetMessageManager()->PostMsg("c_ob", 2, 0, {});
    AfxGetMessageManager()->Flush();  // would crash on a dangling observer
    SUCCEED();
}

TEST(Variant, CopiesAreIndependentAndKeepTheirType) {
    Variant text(std::string("abc"));
    Variant copy = text;
    EXPECT_EQ(copy.type(), typeid(std::string));
    // Get returns a pointer to the held value, so this compares addresses, not texts.
    EXPECT_NE(copy.Get<std::string>(), text.Get<std::string>());  // cloned holder
    EXPECT_EQ(*copy.Get<std::string>(), "abc");
    // Asking for another type gives null; Get does not convert.
    EXPECT_EQ(copy.Get<int>(), nullptr);
    Variant moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    EXPECT_EQ(moved.ToString(), "abc");
}

TEST(Variant, TextAndNumberFormsOfEachCarriedType) {
    struct Row {
        const char* name;
        Variant value;
        // A reference, because type_info cannot be copied; the objects that typeid names last as
        // long as the program.
        const std::type_info& type;
        std::string text;
        double number;
    };
    // Enums give their numeric value in both forms. Text gives the number it starts with, so "7.5
    // fps" is 7.5, and an empty Variant gives void, no text and 0.
    const Row rows[] = {
        {"bool", Variant(true), typeid(bool), "true", 1},
        {"int", Variant(-42), typeid(int), "-42", -42},
        {"double", Variant(2.5), typeid(double), "2.5", 2.5},
        {"string", Variant("7.5 fps"), typeid(std::string), "7.5 fps", 7.5},
        {"stream", Variant(VideoStream_Camera), typeid(eVideoStreamType), "3", 3},
        {"play", Variant(eMediaPaused), typeid(eMediaFileListPlayState), "1", 1},
        {"record type", Variant(RecordType_Image), typeid(eRUROrezuzType), "2", 2},
        {"record state", Variant(RecordState_Stopped), typeid(eRUROrezuzState), "1", 1},
        {"empty", Variant(), typeid(void), "", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.value.type(), row.type);
        EXPECT_EQ(row.value.ToString(), row.text);
        EXPECT_DOUBLE_EQ(row.value.ToDouble(), row.number);
    }
}

// Only the carried types make a Variant: a holder of another type would live
// in the module that made it.
static_assert(std::is_constructible_v<Variant, int>);
// Held as std::string, as the "string" row above shows, and not as bool, to which a pointer would
// also convert.
static_assert(std::is_constructible_v<Variant, const char*>);
static_assert(std::is_constructible_v<Variant, eRUROrezuzState>);
static_assert(!std::is_constructible_v<Variant, unsigned>);
static_assert(!std::is_constructible_v<Variant, long long>);
// A plain constructor taking double would accept a float by promotion, so this fails if the limit
// on types is loosened that way.
static_assert(!std::is_constructible_v<Variant, float>);

TEST(Variant, HoldersLiveInTheHostLibrary) {
    // A Variant made here (as in a module) must use the holder code of
    // libqmhost.so, so it outlives the module that made it.
    Variant value(VideoStream_MediaFile);
    // Follow the placeholder's vtable to its type() entry (after the two
    // destructor entries): that code must be the library's own.
    const void* holder = *reinterpret_cast<void* const*>(&value);  // Variant holds one pointer
    // Relies on the Itanium C++ ABI, where an object with virtual functions starts with its vtable
    // pointer. Index 2 is right only while the destructor is declared first and type() directly
    // after it.
    void* const* vtable = *reinterpret_cast<void* const* const*>(holder);
    Dl_info info{};
    ASSERT_NE(dladdr(vtable[2], &info), 0);
    EXPECT_NE(std::string(info.dli_fname).find("libqmhost.so"), std::string::npos)
        << info.dli_fname;
}

TEST(Utilities, Md5KnownVectors) {
    // The 62-byte row needs 62 + 1 + 8 = 71 bytes with its padding mark and length, more than one
    // 64-byte block. The 80-byte row fills a block with data and leaves 16 bytes over.
    const std::pair<std::string, std::string> rows[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
        // Where the length no longer fits the first block, and two blocks.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"1234567890123456789012345678901234567890"
         "1234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : rows) {
        EXPECT_EQ(RiDiz::Entrypt::GenerateMD5(reinterpret_cast<const unsigned char*>(input.data()),
                                              int(input.size())),
                  digest)
            << input;
    }
}

TEST(Utilities, StringsAndCharsets) {
    std::vector<std::string> parts;
    // Each character of "; " separates by itself, and empty pieces are dropped, so the doubled and
    // outer semicolons add nothing to the count.
    EXPECT_EQ(RiDiz::StringUtility::Tokenize(";a;;bc; d;", "; ", parts), 3);
    EXPECT_EQ(parts, (std::vector<std::string>{"a", "bc", "d"}));
    EXPECT_EQ(RiDiz::StringUtility::Str2Upper("abc 红润 x1"), "ABC 红润 X1");
    // Long enough to show a Format that cuts its result at a modest fixed buffer.
    const std::string longText(5000, 'x');
    EXPECT_EQ(RiDiz::StringUtility::Format("%s-%d", longText.c_str(), 7), longText + "-7");
    const std::string chinese = "怀旧 photo";
    std::wstring wide = RiDiz::Charset::String2WString(chinese);
    // Two Chinese characters, a space and five letters: characters are counted, not the 12 bytes
    // of UTF-8.
    EXPECT_EQ(wide.size(), 8u);
    EXPECT_EQ(wide[0], L'\u6000');
    EXPECT_EQ(RiDiz::Charset::WString2String(wide), chinese);
    // The byte 0xFF cannot occur in UTF-8, so it becomes U+FFFD and its neighbours survive. The
    // literal is split because b is a hex digit and would otherwise join the escape.
    EXPECT_EQ(RiDiz::Charset::String2WString("a\xff"
                                             "b"),
              L"a\uFFFDb");
}

TEST(Utilities, FoldersAndFiles) {
    qmtest::TestHome home;
    const std::string deep = home.Root() + "a/b/c/";
    EXPECT_NE(RiDiz::Dir::MakeDir(deep), 0);
    EXPECT_NE(RiDiz::Dir::IsDirectory(deep), 0);
    for (const char* name : {"b.gif", "a.GIF", "c.jpg"}) {
        std::ofstream(deep + name) << "x";
    }
    std::vector<std::string> found;
    RiDiz::Dir::FindAllFiles(found, deep, "*.gif", 1);
    // The pattern ignores case, and the result is sorted by name: b.gif was created first but
    // comes second.
    EXPECT_EQ(found, (std::vector<std::string>{deep + "a.GIF", deep + "b.gif"}));
    EXPECT_NE(RiDiz::Dir::IsExistFile(deep + "c.jpg"), 0);
    EXPECT_EQ(RiDiz::Dir::IsExistFile(deep), 0);
    EXPECT_NE(RiDiz::Dir::RemoveFile(deep + "c.jpg"), 0);
    EXPECT_EQ(RiDiz::Dir::IsExistFile(deep + "c.jpg"), 0);
    // Only the last extension goes, so the inner dot of "clip.final" stays.
    std::string stem;
    RiDiz::Dir::GetFileNameWithoutExtension("/x/y/clip.final.mp4", stem);
    EXPECT_EQ(stem, "clip.final");
    for (int type :
         {RiDiz::Dir::QmPath_Picture, RiDiz::Dir::QmPath_List, RiDiz::Dir::QmPath_Thumbnail}) {
        const std::string dir = RiDiz::Dir::GetQmPath(type);
        // The closing slash lets a file name be appended directly, as this test does with its own
        // folder.
        EXPECT_EQ(dir.back(), '/');
        EXPECT_NE(RiDiz::Dir::IsDirectory(dir), 0) << dir;
    }
    EXPECT_EQ(RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_List), home.Root() + "home/data/");
    EXPECT_EQ(RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_Picture), home.Assets());
}

TEST(Log, OneCompleteLinePerCallFromManyThreads) {
    qmtest::TestHome home;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value, since the loop changes it while the threads run.
        writers.emplace_back([t] {
            for (int i = 0; i < 200; ++i) {
                Zt_Log("QmVVideoSrc.txt", 2, "CVideoMgr", "加载默认背景(%s)失败 %d-%d", "/x", t, i);
            }
        });
    }
    for (std::thread& w : writers) {
        w.join();
    }
    const std::string text = home.ReadLog("QmVVideoSrc.txt");
    int lines = 0;
    size_t start = 0;
    // Counts only lines closed by a newline, so a cut-off last line makes the total fall short of
    // 4 * 200 = 800.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        // Text from two calls mixed into one line would break this unbroken run from the level to
        // the message.
        EXPECT_NE(line.find(" [2] CVideoMgr: 加载默认背景(/x)失败 "), std::string::npos) << line;
        ++lines;
    }
    EXPECT_EQ(lines, 800);
}
