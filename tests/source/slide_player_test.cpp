// The slide engine driven through time: scripted ticks of a still picture in
// each play mode, an animation with delays 100, 0 and 200 ms, entries removed
// or their files deleted while shown and during a transition, PlaySlides with
// an unknown id, the fits of 800 × 600 and 480 × 480 pictures, a resize, and
// the tick rhythm after a pause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gfx/picture.h"
#include "source/slide/slide_player.h"
#include "source/slide/slide_rhythm.h"
#include "tests/common/test_home.h"

namespace {

namespace fs = std::filesystem;

// What the engine hands out: the last frame and the dropped entries.
class Recorder : public ISlideMediaOut {
  public:
    void OnSlideFrame(const unsigned char* frame, int length) override {
        // The bytes are copied, so a check can still read the frame after the call that delivered
        // it has returned. The vector's size becomes the frame's length, which the script test
        // compares with 640 × 480 × 3 = 921600.
        m_vecLastFrame.assign(frame, frame + length);
    }
    void OnSlideAdded(int, bool, const std::string&, const std::string&, bool,
                      const std::string&) override {}
    // Ids are kept in the order of the calls, and the script test compares the whole list. A
    // report too many, too few or out of order therefore fails. Entries that the test removes
    // itself must not turn up here.
    void OnSlideRemoved(int id, const std::string&) override { m_vecRemoved.push_back(id); }

    std::vector<unsigned char> m_vecLastFrame;
    std::vector<int> m_vecRemoved;
};

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF, kWhite = 0xFFFFFF,
                   kBlack = 0x000000;

struct Ctx;
using Act = std::function<void(Ctx&)>;
using Check = std::function<std::string(Ctx&)>;

// One step of a script: run the plain ticks up to `at`, apply `act`, run the tick at `at`, then
// compare. Rows must stand in ascending order and their times must be multiples of the tick
// interval, because the ticks in between are counted up from 0. A row earlier than the one before
// it would make the clock jump back.
struct TickRow {
    uint32_t at;
    Act act;  // before the tick
    // The state expected after the tick at `at` has run, so a row at 2000 that says Switching
    // means the change happens in that very tick.
    eSlideShowState state;
    const char* current;           // "" for none, nullptr unchecked
    // Real pixels have only 24 bits, so 0xFFFFFFFF can't be mistaken for a colour; white is
    // 0x00FFFFFF.
    uint32_t centre = 0xFFFFFFFF;  // 0xRRGGBB of the render's centre; unchecked by default
    // An empty string is a real expectation here, that no next picture is chosen. Only nullptr
    // leaves it unchecked.
    const char* next = nullptr;    // unchecked by default
    // Returns an empty string when all is well and otherwise a text that says what is wrong. The
    // text shows up in the failure message because the test compares the result with "".
    Check check = nullptr;
};

// One case of the script test. Picture names are the keys for ids and paths, so a name may appear
// only once in a script, and `dropped` may only use names that are in `pictures`.
struct Script {
    std::string name;
    std::vector<std::string> pictures;  // fixture names, in list order
    int mode;
    std::vector<TickRow> ticks;
    // Holds only what the engine itself gives up and reports. An entry taken out through
    // Ctx::Remove belongs in no script's list.
    std::vector<std::string> dropped = {};  // reported entries, in order
};

// What an act or a check may touch. It refers to the fixture's player and recorder and does not
// own them; the two maps are filled while the pictures are copied, before the first tick.
struct Ctx {
    CSlidePlayer& player;
    Recorder& out;
    std::map<std::string, int> ids;  // by picture name
    std::map<std::string, std::string> paths;

    // Takes the entry out of the store directly, as a host would. The file stays on disk, and the
    // engine has to notice that its current or next picture is no longer listed.
    void Remove(const std::string& name) { player.m_oStore.Remove({ids.at(name)}); }
    // Removes only the file. The entry is still in the store, so the engine has to find the loss
    // on its own, drop the entry and report it.
    void Delete(const std::string& name) { fs::remove(paths.at(name)); }
    // Only leaves a request behind. Nothing changes on screen until the next tick, which in a
    // script is the one of the same row.
    void Play(int id) { player.m_nRequestId = id; }
    // 0xRRGGBB at column x, row y counted from the top of the render.
    uint32_t Pixel(int x, int y) const {
        const auto& header = player.RenderHeader();
        const int stride = platform::DibRowBytes(header.biWidth, 24);
        // The buffer holds its rows bottom up, so the top row is the last one stored. At 640 × 480
        // a row takes 1920 bytes, and Pixel(320, 240) starts at (480 - 1 - 240) · 1920 + 3 · 320 =
        // 459840.
        const unsigned char* p =
            player.RenderBuffer().data() + size_t(header.biHeight - 1 - y) * stride + 3 * x;
        // Bytes lie in the order blue, green, red, and are turned round here to give 0xRRGGBB.
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

std::string Name(const SlidePicture* picture) {
    // A null picture gives "", which lets a row write "" for no picture. The directory is cut off
    // because it belongs to the test's own home and the scripts only know the file names.
    return picture == nullptr ? "" : fs::path(picture->strFilePath).filename().string();
}

std::string Hex(uint32_t rgb) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", rgb);
    return text;
}

// Columns at row 240 that must have the colours given.
Check Columns(std::vector<std::pair<int, uint32_t>> columns) {
    // The list is captured by value, since the check is stored in kScripts and runs long after the
    // call to Columns has ended. All wrong columns are gathered into one message.
    return [columns](Ctx& c) {
        std::string problems;
        for (auto [x, rgb] : columns) {
            if (c.Pixel(x, 240) != rgb) {
                problems += "column " + std::to_string(x) + " is " + Hex(c.Pixel(x, 240)) + "; ";
            }
        }
        return problems;
    };
}

// Every pixel of the render has this colour.
Check Uniform(uint32_t rgb) {
    return [rgb](Ctx& c) {
        const auto& header = c.player.RenderHeader();
        for (int y = 0; y < header.biHeight; ++y) {
            // Stops at the first pixel that differs, so a failure names one place and not
            // thousands.
            for (int x = 0; x < header.biWidth; ++x) {
                if (c.Pixel(x, y) != rgb) {
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                           Hex(c.Pixel(x, y));
                }
            }
        }
        // Written as std::string() because the lambda has no declared return type: both returns
        // must have the same type, and a plain "" would not compile beside the string above.
        return std::string();
    };
}

// The times follow from a 2000 ms hold and a 1500 ms transition. A still shown at 0 starts to
// change at 2000, the new one stands alone at 3500, and the next change starts at 5500. For
// anim3.gif the frames start at 0, 100 and 150: the frame with delay 0 still gets one tick. The
// last one runs 200 ms to 350, where a transition begins if another picture follows. It then ends
// at 350 + 1500 = 1850.
const Script kScripts[] = {
    {"StillLoopListChangesToItselfEveryHoldPlusTransition",
     {"red.png"},
     ePlayModeLoopList,
     {{0, nullptr, SlideShow_Holding, "red.png", kRed},
      {1950, nullptr, SlideShow_Holding, "red.png", kRed},
      {2000, nullptr, SlideShow_Switching, "red.png", 0xFFFFFFFF, "red.png"},
      {3450, nullptr, SlideShow_Switching, "red.png"},
      {3500, nullptr, SlideShow_Holding, "red.png", kRed},
      {5500, nullptr, SlideShow_Switching, "red.png"}}},
    {"TwoStillsLoopListComeBackToTheFirst",
     {"red.png", "blue.png"},
     ePlayModeLoopList,
     {{0, nullptr, SlideShow_Holding, "red.png", kRed},
      {2000, nullptr, SlideShow_Switching, "red.png", 0xFFFFFFFF, "blue.png"},
      {3500, nullptr, SlideShow_Holding, "blue.png", kBlue, ""},
      {5500, nullptr, SlideShow_Switching, "blue.png", 0xFFFFFFFF, "red.png"},
      {7000, nullptr, SlideShow_Holding, "red.png", kRed}}},
    {"OrderKeepsTheLastStill",
     {"red.png", "blue.png"},
     ePlayModeOrder,
     {{3500, nullptr, SlideShow_Holding, "blue.png", kBlue},
      {5500, nullptr, SlideShow_Holding, "blue.png", kBlue, ""},
      {9000, nullptr, SlideShow_Holding, "blue.png", kBlue, ""}}},
    {"RandomHoldsThenChangesByTransition",
     {"red.png", "blue.png"},
     ePlayModeRandom,
     {{0, nullptr, SlideShow_Holding, nullptr},
      {2000, nullptr, SlideShow_Switching, nullptr},
      {3500, nullptr, SlideShow_Holding, nullptr}}},
    // The fixed calendar second draws 7723: the middle one of three, then
    // the second of the two left.
    {"RandomDropsAnUndecodableDrawAndDrawsAgain",
     {"red.png", "broken.png", "blue.png"},
     ePlayModeRandom,
     {{0, [](Ctx& c) { std::ofstream(c.paths.at("broken.png")) << "no longer a picture"; },
       SlideShow_Holding, "blue.png", kBlue}},
     {"broken.png"}},
    {"RandomDropsAVanishedDrawAndDrawsAgain",
     {"red.png", "wide.png", "blue.png"},
     ePlayModeRandom,
     {{0, [](Ctx& c) { c.Delete("wide.png"); }, SlideShow_Holding, "blue.png", kBlue}},
     {"wide.png"}},
    {"LoopOneFromIdleShowsNothingUntilAskedThenKeepsIt",
     {"red.png", "blue.png"},
     ePlayModeLoopOne,
     {{0, nullptr, SlideShow_Idle, ""},
      {100, [](Ctx& c) { c.Play(c.ids.at("blue.png")); }, SlideShow_Holding, "blue.png", kBlue},
      {2150, nullptr, SlideShow_Holding, "blue.png", kBlue},
      {6000, nullptr, SlideShow_Holding, "blue.png", kBlue, ""}}},
    {"AnimationDelays100_0_200ThenItPlaysAgain",
     {"anim3.gif"},
     ePlayModeOrder,
     {{0, nullptr, SlideShow_Animating, "anim3.gif", kRed},
      {50, nullptr, SlideShow_Animating, "anim3.gif", kRed},
      {100, nullptr, SlideShow_Animating, "anim3.gif", kGreen},
      {150, nullptr, SlideShow_Animating, "anim3.gif", kBlue},
      {300, nullptr, SlideShow_Animating, "anim3.gif", kBlue},
      {350, nullptr, SlideShow_Animating, "anim3.gif", kBlue},
      {400, nullptr, SlideShow_Animating, "anim3.gif", kRed}}},
    {"AnimationCompleteChangesByTransitionFromItsLastFrame",
     {"anim3.gif", "red.png"},
     ePlayModeLoopList,
     {{300, nullptr, SlideShow_Animating, "anim3.gif", kBlue},
      {350, nullptr, SlideShow_Switching, "anim3.gif", kBlue, "red.png"},
      {1800, nullptr, SlideShow_Switching, "anim3.gif"},
      {1850, nullptr, SlideShow_Holding, "red.png", kRed, "", Uniform(kRed)}}},
    {"AnimationRemovedWhilePlayingCutsToTheNext",
     {"anim3.gif", "red.png"},
     ePlayModeLoopList,
     {{100, nullptr, SlideShow_Animating, "anim3.gif", kGreen},
      {150, [](Ctx& c) { c.Remove("anim3.gif"); }, SlideShow_Holding, "red.png", kRed}}},
    {"CurrentRemovedByTheHostCutsToTheNextUnreported",
     {"red.png", "blue.png"},
     ePlayModeLoopList,
     {{500, [](Ctx& c) { c.Remove("red.png"); }, SlideShow_Holding, "blue.png", kBlue}}},
    {"CurrentFileDeletedIsDroppedAndTheShowCutsToTheNext",
     {"red.png", "blue.png"},
     ePlayModeLoopList,
     {{500, [](Ctx& c) { c.Delete("red.png"); }, SlideShow_Holding, "blue.png", kBlue}},
     {"red.png"}},
    {"NextFileDeletedDuringATransitionChoosesAgain",
     {"red.png", "blue.png", "wide.png"},
     ePlayModeLoopList,
     {{2000, nullptr, SlideShow_Switching, "red.png", 0xFFFFFFFF, "blue.png"},
      {2100, [](Ctx& c) { c.Delete("blue.png"); }, SlideShow_Switching, "red.png", 0xFFFFFFFF,
       "wide.png"},
      {3550, nullptr, SlideShow_Switching, "red.png"},
      {3600, nullptr, SlideShow_Holding, "wide.png", kGreen}},
     {"blue.png"}},
    {"NextGoneWithNothingElseShowsTheCurrentWholeAgain",
     {"red.png", "blue.png"},
     ePlayModeOrder,
     {{2000, nullptr, SlideShow_Switching, "red.png"},
      {2300, [](Ctx& c) { c.Delete("blue.png"); }, SlideShow_Holding, "red.png", kRed, "",
       Uniform(kRed)},
      {4300, nullptr, SlideShow_Holding, "red.png", kRed}},
     {"blue.png"}},
    {"CurrentRemovedDuringATransitionCutsToTheNext",
     {"red.png", "blue.png", "wide.png"},
     ePlayModeLoopList,
     {{2000, nullptr, SlideShow_Switching, "red.png"},
      {2100, [](Ctx& c) { c.Remove("red.png"); }, SlideShow_Holding, "blue.png", kBlue, "",
       Uniform(kBlue)}}},
    {"BothGoneDuringATransitionGoesOnAfterTheNext",
     {"red.png", "blue.png", "wide.png"},
     ePlayModeLoopList,
     {{2000, nullptr, SlideShow_Switching, "red.png"},
      {2100,
       [](Ctx& c) {
           // Both losses happen before the same tick, so neither picture is left to cut to. Only
           // blue.png is expected in the reports, because red.png was removed by the host and
           // blue.png lost its file.
           c.Remove("red.png");
           c.Delete("blue.png");
       },
       SlideShow_Holding, "wide.png", kGreen}},
     {"blue.png"}},
    {"PlayWithAnUnknownIdShowsTheFirstGreaterOneElseTheFirst",
     {"red.png", "blue.png", "wide.png"},
     ePlayModeLoopList,
     {{0, nullptr, SlideShow_Holding, "red.png"},
      {100,
       [](Ctx& c) {
           // The id is removed first so that the request names an entry that no longer exists. Ids
           // run 0x0E000000, 0x0E000001, 0x0E000002; with the middle one gone, the first greater
           // is that of wide.png. The row after this one asks for 0x0E00000C, which has nothing
           // above it, and expects the first entry.
           c.Remove("blue.png");
           c.Play(c.ids.at("blue.png"));
       },
       SlideShow_Holding, "wide.png", kGreen},
      {200, [](Ctx& c) { c.Play(c.ids.at("wide.png") + 10); }, SlideShow_Holding, "red.png",
       kRed}}},
    {"AnUndecodableEntryIsDroppedOnTheWay",
     {"broken.png", "red.png"},
     ePlayModeLoopList,
     {{0, [](Ctx& c) { std::ofstream(c.paths.at("broken.png")) << "no longer a picture"; },
       SlideShow_Holding, "red.png", kRed}},
     {"broken.png"}},
    {"Fit800x600FillsTheFrame",
     {"wide.png"},
     ePlayModeLoopList,
     {{0, nullptr, SlideShow_Holding, "wide.png", kGreen, nullptr, Uniform(kGreen)}}},
    {"Fit480x480StandsBetweenBarsLeftAndRight",
     {"square.png"},
     ePlayModeLoopList,
     {{0, nullptr, SlideShow_Holding, "square.png", kWhite, nullptr,
       Columns({{0, kBlack},
                {79, kBlack},
                {80, kWhite},
                {559, kWhite},
                {560, kBlack},
                {639, kBlack}})}}},
    {"Fit480x480StretchedFillsTheFrame",
     {"square.png"},
     ePlayModeLoopList,
     {{0, [](Ctx& c) { c.player.m_oStore.m_bStretch = true; }, SlideShow_Holding, "square.png",
       kWhite, nullptr, Uniform(kWhite)}}},
    {"Fit480x480BarsTakeTheBarColour",
     {"square.png"},
     ePlayModeLoopList,
     {{0, [](Ctx& c) { c.player.m_oStore.m_nBackColor = 0xFF0000FFu; }, SlideShow_Holding,
       "square.png", kWhite, nullptr,
       Columns(
           {{0, kBlue}, {79, kBlue}, {80, kWhite}, {559, kWhite}, {560, kBlue}, {639, kBlue}})}}},
    {"ResizeRendersSmallerAndStretchesIntoTheOutput",
     {"red.png"},
     ePlayModeLoopList,
     {{100,
       [](Ctx& c) {
           // The new size is set in the two fields first and taken over by ApplyResize. It
           // concerns the render only: the output keeps the 640 × 480 given to Attach.
           c.player.m_nWidth = 320;
           c.player.m_nHeight = 240;
           c.player.ApplyResize();
       },
       SlideShow_Holding, "red.png", kRed, nullptr,
       [](Ctx& c) -> std::string {
           // Both the render header and the picture already loaded must follow the new size. A
           // picture still fitted to 640 columns would not match the smaller render.
           if (c.player.RenderHeader().biWidth != 320 || c.player.Current()->nWidth != 320) {
               return "not rendered at 320 × 240";
           }
           const auto& frame = c.out.m_vecLastFrame;
           // 640 × 480 × 3 bytes, which shows that the handed-out frame did not shrink with the
           // render.
           if (frame.size() != 921600u) {
               return "output of " + std::to_string(frame.size()) + " bytes";
           }
           // The output is bottom up too, so row 479 is the top one and column 639 the rightmost.
           // The offset 479 · 1920 + 1917 = 921597 is the last pixel of the frame, which stays
           // unpainted if the small render is copied without stretching.
           const unsigned char* top = &frame[size_t(479) * 1920 + 3 * 639];
           return top[2] == 255 && top[0] == 0 ? "" : "the output's top right is not red";
       }}}},
    // A huge render size once kept its buffer after a smaller one.
    {"AHugeSizeGivesItsMemoryBackWhenItShrinks",
     {"red.png"},
     ePlayModeLoopList,
     {{100,
       [](Ctx& c) {
           // No tick runs between the two resizes, so giving the memory back has to be the work of
           // ApplyResize. At 4000 × 3000 the render needs 36,000,000 bytes, at 320 × 240 only
           // 230,400.
           c.player.m_nWidth = 4000;
           c.player.m_nHeight = 3000;
           c.player.ApplyResize();
           c.player.m_nWidth = 320;
           c.player.m_nHeight = 240;
           c.player.ApplyResize();
       },
       SlideShow_Holding, "red.png", kRed, nullptr,
       [](Ctx& c) -> std::string {
           const auto& buffer = c.player.RenderBuffer();
           // A vector that is merely resized to fewer bytes keeps its old capacity, which would be
           // far above the 460,800 bytes allowed here. The factor 2 leaves room for an allocation
           // that is somewhat larger than needed.
           return buffer.capacity() <= 2 * buffer.size()
                      ? ""
                      : "kept " + std::to_string(buffer.capacity()) + " bytes for " +
                            std::to_string(buffer.size());
       }}}},
};

std::string ScriptName(const testing::TestParamInfo<Script>& info) {
    // GoogleTest accepts only letters, digits and underscores in these names and wants each one
    // unique, so a new script's name must keep to that.
    return info.param.name;
}

// GoogleTest finds this function by argument lookup and prints the name for a failing parameter.
// Without it the message would hold a dump of the object's bytes.
void PrintTo(const Script& script, std::ostream* os) {
    *os << script.name;
}

// Members are destroyed in reverse order, so the player goes first, while the recorder it was
// given and the home with its pictures still exist. Keep m_oPlayer last.
class SlidePlayerScript : public testing::TestWithParam<Script> {
  protected:
    qmtest::TestHome m_oHome;
    Recorder m_oOut;
    CSlidePlayer m_oPlayer;
};

// The player is attached and not started, and the test calls RunTick itself with made-up times.
// Seconds of slide show therefore pass without waiting, and every run sees the same ticks.
TEST_P(SlidePlayerScript, TicksAsScripted) {
    const Script& script = GetParam();
    m_oPlayer.Attach(&m_oOut, 640, 480);
    // Random play draws from the calendar time. A fixed second makes the draws repeat, which the
    // Random scripts that name an expected picture depend on.
    m_oPlayer.m_fnCalendarSeconds = [] { return std::time_t(1700000000); };
    m_oPlayer.m_nPlayMode = script.mode;
    Ctx ctx{m_oPlayer, m_oOut, {}, {}};

    // A list, and in script order, because it is compared as a whole with the store's Paths()
    // below.
    std::list<std::string> paths;
    for (const std::string& name : script.pictures) {
        // broken.png starts as a good copy of red.png so that the store accepts it. The script's
        // first act then overwrites it with text, and the engine meets the damage only when it
        // loads the picture.
        const std::string source = name == "broken.png" ? "red.png" : name;
        const std::string path = m_oHome.Root() + "pictures/" + name;
        fs::create_directories(fs::path(path).parent_path());
        // Works on copies in the test's home, since scripts delete and overwrite their pictures
        // and the fixtures must survive.
        fs::copy_file(qmtest::FixturesDir() + "slide/" + source, path);
        paths.push_back(path);
        ctx.paths[name] = path;
        // Foretells the ids the store will give: 0x0E000000 for the first entry, then one more for
        // each. In C++17 the right side of an assignment is evaluated first, so size() does not
        // yet count the new name and the first picture gets + 0.
        ctx.ids[name] = 0x0E000000 + int(ctx.ids.size());
    }
    m_oPlayer.m_oStore.AddBatch(paths, true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Adding goes on after AddBatch has returned, so the test polls until it is done. The limit of
    // 10 s turns an add that never ends into a failed assertion and not a hanging run.
    while (m_oPlayer.m_oStore.IsAdding() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Stops the test if an entry is missing or out of order, because the foretold ids would then
    // belong to other pictures and every later comparison would mislead.
    ASSERT_EQ(m_oPlayer.m_oStore.Paths(), paths);

    uint32_t now = 0;
    for (const TickRow& row : script.ticks) {
        // `now` is the time of the next tick not yet run. All ticks before the row's own are run
        // here, so the engine sees an even rhythm however far apart the rows are. A first row at
        // 3500 still gets its ticks from 0 on.
        for (; now < row.at; now += CSlidePlayer::kIntervalMs) {
            m_oPlayer.RunTick(now);
        }
        if (row.act) {
            // Comes after the earlier ticks and directly before the row's own, which makes that
            // tick the first to see the change.
            row.act(ctx);
        }
        m_oPlayer.RunTick(row.at);
        now = row.at + CSlidePlayer::kIntervalMs;
        SCOPED_TRACE("tick at " + std::to_string(row.at) + " ms");
        EXPECT_EQ(m_oPlayer.ShowState(), row.state);
        // Random scripts that don't foresee the draw leave `current` null and check only the
        // state.
        if (row.current != nullptr) {
            EXPECT_EQ(Name(m_oPlayer.Current()), row.current);
        }
        if (row.next != nullptr) {
            EXPECT_EQ(Name(m_oPlayer.Next()), row.next);
        }
        if (row.centre != 0xFFFFFFFF) {
            EXPECT_EQ(Hex(ctx.Pixel(320, 240)), Hex(row.centre));
        }
        // An empty std::function counts as false, so rows without a check skip this.
        if (row.check) {
            EXPECT_EQ(row.check(ctx), "");
        }
        EXPECT_EQ(m_oOut.m_vecLastFrame.size(), 921600u) << "a frame handed over every tick";
    }
    std::vector<int> dropped;
    for (const std::string& name : script.dropped) {
        // at() throws for a name that the script doesn't list among its pictures, so a typing
        // error can't pass as an expectation.
        dropped.push_back(ctx.ids.at(name));
    }
    EXPECT_EQ(m_oOut.m_vecRemoved, dropped);
    for (const std::string& name : script.dropped) {
        // A report alone is not enough: the store must have forgotten the entry as well, or the
        // show would come upon it again in the next round.
        EXPECT_TRUE(m_oPlayer.m_oStore.GetPath(ctx.ids.at(name)).empty())
            << name << " still listed";
    }
}

INSTANTIATE_TEST_SUITE_P(Scripts, SlidePlayerScript, testing::ValuesIn(kScripts), ScriptName);

TEST(SlideRhythm, StartsAfreshAndCatchesUpOnlyTicksMissedWhilePlaying) {
    struct Case {
        const char* name;
        uint32_t start;
    };
    // The second start lies 16 ms before the 32-bit clock wraps. Its start + 50 is 34, a smaller
    // number than the start, so only a comparison by unsigned difference passes.
    for (const Case& c : {Case{"Plain", 100000u}, Case{"AcrossTheWrap", 0xFFFFFFF0u}}) {
        SCOPED_TRACE(c.name);
        CSlideRhythm rhythm(50);
        // After a pause of any length the first tick is due at once, alone.
        rhythm.Restart(c.start);
        EXPECT_TRUE(rhythm.TakeTick(c.start));
        EXPECT_FALSE(rhythm.TakeTick(c.start));
        EXPECT_FALSE(rhythm.TakeTick(c.start + 49));
        EXPECT_TRUE(rhythm.TakeTick(c.start + 50));
        // A slow tick of 200 ms while playing: the four missed run back to back.
        int due = 0;
        while (rhythm.TakeTick(c.start + 300)) {
            ++due;
        }
        // The last tick taken was at + 50. Those of + 100, + 150, + 200 and + 250 were missed and
        // + 300 is due now, which makes five; the next, at + 350, is not due yet and ends the
        // loop.
        EXPECT_EQ(due, 5);
    }
}

// Timing bounds hold only where the product's own speed is measured: the
// optimised build without sanitizers.
#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
constexpr bool kTimingHolds = true;
#else
constexpr bool kTimingHolds = false;
#endif

// Each handed-out frame told apart by its colours: the red picture, the
// blue photo, a mix of the two (a transition), or anything else.
class TimedRecorder : public ISlideMediaOut {
  public:
    enum Kind { kRedFrame, kPhotoFrame, kMixFrame, kOtherFrame };
    struct Seen {
        std::chrono::steady_clock::time_point at;
        Kind kind;
    };
    // Called while the test thread polls Snapshot(), so the list is shared. The pixels are counted
    // before the lock is taken, which keeps the time under it short.
    void OnSlideFrame(const unsigned char* frame, int length) override {
        int red = 0, photo = 0, all = 0;
        for (int offset = 0; offset + 3 <= length; offset += 3) {
            const int b = frame[offset], g = frame[offset + 1], r = frame[offset + 2];
            // Ranges and not exact values, since a JPEG and its scaling shift the colours a
            // little. Each comparison adds 0 or 1.
            red += r > 200 && g < 60 && b < 60;
            photo += b > 140 && r < 100 && g < 120;
            ++all;
        }
        Kind kind = kOtherFrame;
        if (red == all) {
            kind = kRedFrame;
        } else if (photo > all * 8 / 10) {  // a 3:2 photo leaves bars above and below
            // A 3:2 photo at 640 columns is about 426 rows high and covers some 89 % of the frame,
            // so the limit of 80 % leaves a margin. A late transition frame that is already over
            // 80 % photo counts as the photo too, so the measured transition may end slightly
            // early.
            kind = kPhotoFrame;
        } else if (red > 0 && photo > 0) {
            kind = kMixFrame;
        }
        std::lock_guard<std::mutex> lock(m_oLock);
        // A hold sends the same picture tick after tick, and only its first frame is kept. The
        // first entry of a kind therefore tells when that kind first appeared.
        if (m_vecSeen.empty() || m_vecSeen.back().kind != kind || kind == kMixFrame) {
            m_vecSeen.push_back({std::chrono::steady_clock::now(), kind});
        }
    }
    void OnSlideAdded(int, bool, const std::string&, const std::string&, bool,
                      const std::string&) override {}
    void OnSlideRemoved(int, const std::string&) override {}
    std::vector<Seen> Snapshot() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_vecSeen;
    }

  private:
    std::mutex m_oLock;
    std::vector<Seen> m_vecSeen;  // guarded by m_oLock; changes of kind, every mix frame
};

struct TimingRow {
    const char* name;
    int mode;
};

void PrintTo(const TimingRow& row, std::ostream* out) {
    *out << row.name;
}

class SlideShowTiming : public testing::TestWithParam<TimingRow> {};

TEST_P(SlideShowTiming, A24MegapixelPhotoTakesItsTurnWithItsTransition) {
    // Declared before the player so that they outlive it: the player hands frames to `out` for as
    // long as it runs.
    qmtest::TestHome home;
    TimedRecorder out;
    CSlidePlayer player;
    // Random play: the first draw gives the red picture (the first entry),
    // every later one the photo.
    auto calls = std::make_shared<std::atomic<int>>(0);
    // The counter is atomic and held by a shared pointer because the player keeps the function and
    // may call it outside the test's thread. Only the first call gets the different second.
    player.m_fnCalendarSeconds = [calls] {
        return std::time_t(calls->fetch_add(1) == 0 ? 1700000001 : 1700000000);
    };
    player.Start(&out, 640, 480);
    player.m_nPlayMode = GetParam().mode;
    const std::string dir = qmtest::FixturesDir() + "slide/";
    player.m_oStore.AddBatch({dir + "red.png", dir + "photo24.jpg"}, true);
    const auto addDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (player.m_oStore.IsAdding() && std::chrono::steady_clock::now() < addDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Both entries must be listed before play begins. With only one there, the first draw would
    // have a single picture to choose from.
    ASSERT_EQ(player.m_oStore.Paths().size(), 2u);
    // The state is set before the event, so that whoever the event wakes already finds the show
    // playing.
    player.m_nPlayState = eSlidePlaying;
    player.m_hPlayEvent.Set();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    std::vector<TimedRecorder::Seen> seen;
    // Gives the index of the first frame of a kind in the latest snapshot, or -1. It captures
    // `seen` by reference and so follows each new copy.
    const auto find = [&seen](TimedRecorder::Kind kind) {
        for (size_t i = 0; i < seen.size(); ++i) {
            if (seen[i].kind == kind) {
                return int(i);
            }
        }
        return -1;
    };
    while (Clock::now() < deadline) {
        seen = out.Snapshot();
        if (find(TimedRecorder::kPhotoFrame) >= 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Playing ends before the assertions, so a failure that leaves the test early doesn't leave
    // the show running.
    player.Stop();
    const int red = find(TimedRecorder::kRedFrame);
    const int mix = find(TimedRecorder::kMixFrame);
    const int photo = find(TimedRecorder::kPhotoFrame);
    ASSERT_GE(red, 0) << "the red picture was never shown";
    ASSERT_GE(photo, 0) << "the photo was never shown whole";
    ASSERT_GE(mix, 0) << "no transition to the photo";
    // Indices stand in order of time, so these two lines demand red, then transition, then photo.
    ASSERT_LT(red, mix);
    ASSERT_LT(mix, photo);
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    // The red picture's turn ends after its 2 s hold; the photo's transition
    // starts then and runs in real time (not in a burst of late ticks).
    const double startMs = ms(seen[size_t(mix)].at - seen[size_t(red)].at);
    const double transitionMs = ms(seen[size_t(photo)].at - seen[size_t(mix)].at);
    std::printf(
        "%s: 24 MP photo's transition began %.0f ms after the picture before it, ran %.0f "
        "ms\n",
        GetParam().name, startMs, transitionMs);
    // Elsewhere only the order above is checked and the printed times are for reading. The first
    // bound grants 200 ms beyond the 2000 ms hold for a photo that isn't ready; the second fails
    // if the steps run off in a burst.
    if (kTimingHolds) {
        EXPECT_LT(startMs, 2200.0);
        EXPECT_GT(transitionMs, 250.0);
    }
}

const TimingRow kTimingRows[] = {{"Order", ePlayModeOrder}, {"Random", ePlayModeRandom}};
INSTANTIATE_TEST_SUITE_P(Modes, SlideShowTiming, testing::ValuesIn(kTimingRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SlidePicture, APhonesTurnedPhotoIsShownAndThumbnailedUpright) {
    // Stored a quarter turn anticlockwise with EXIF orientation 6: shown
    // 64 x 48, top half red, bottom half blue, in the show and its tile.
    qmtest::TestHome home;
    const std::string path = qmtest::FixturesDir() + "slide/orient6.jpg";
    SlideFitting fitting;
    // Stretching leaves no bars, so both sample points below fall inside the picture.
    fitting.bStretch = true;
    const auto picture = LoadSlidePicture(path, 3, "", fitting);
    ASSERT_NE(picture, nullptr);
    const gfx::Bitmap& shown = ShownFrame(*picture, 0);
    std::string thumbPath;
    ASSERT_TRUE(CSlideStore::MakeSlideThumbnail(path, thumbPath));
    gfx::Bitmap thumb;
    ASSERT_TRUE(gfx::LoadPicture(thumbPath, thumb));
    // The cast gives both list elements the same type, without which the loop's initializer list
    // can't be deduced.
    for (const gfx::Bitmap* bitmap : {&shown, static_cast<const gfx::Bitmap*>(&thumb)}) {
        const int w = bitmap->Width(), h = bitmap->Height();
        // Samples the middle of the upper and of the lower half, (320, 120) and (320, 360) at 640
        // × 480. A picture left unturned would have its colours side by side and fail.
        const gfx::Argb top = bitmap->Pixel(w / 2, h / 4);
        const gfx::Argb bottom = bitmap->Pixel(w / 2, 3 * h / 4);
        EXPECT_GT((top >> 16) & 0xFF, 200u) << w << "x" << h;
        EXPECT_LT(top & 0xFF, 60u) << w << "x" << h;
        EXPECT_GT(bottom & 0xFF, 200u) << w << "x" << h;
        EXPECT_LT((bottom >> 16) & 0xFF, 60u) << w << "x" << h;
    }
}

TEST(SlidePicture, LongAnimationsAnimateWithinTheBound) {
    // Frames kept packed at their own size: 230 frames that would fill the
    // bound at 640 x 480, and 1,000 frames of 320 x 240 (1.2 GB as whole
    // frames at the render size) all play.
    qmtest::TestHome home;
    const SlideFitting fitting;
    const auto many = LoadSlidePicture(qmtest::FixturesDir() + "slide/many.gif", 7, "", fitting);
    ASSERT_NE(many, nullptr);
    EXPECT_EQ(many->vecFrames.size(), 230u);
    const auto start = std::chrono::steady_clock::now();
    const auto picture = LoadSlidePicture(qmtest::FixturesDir() + "slide/long.gif", 9, "", fitting);
    const double loadMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_NE(picture, nullptr);
    ASSERT_EQ(picture->vecFrames.size(), 1000u);
    // The bound applies to the packed size. Whole frames of 640 × 480 × 4 bytes would come to 1.23
    // GB for the 1,000.
    EXPECT_LT(picture->nPackedBytes, kMaxPreparedBytes);
    std::printf("1,000 frames of 320x240: %.1f MB kept, loaded in %.0f ms\n",
                double(picture->nPackedBytes) / 1e6, loadMs);
    // Delays are in milliseconds, while a GIF stores hundredths of a second, so the file holds 4
    // here.
    EXPECT_EQ(picture->vecFrames[500].nDelay, 40);
    // Each frame is fitted as it is shown: the 4:3 card fills the frame,
    // and the moving card makes frames differ.
    const gfx::Bitmap first = ShownFrame(*picture, 0);
    const gfx::Bitmap middle = ShownFrame(*picture, 500);
    ASSERT_EQ(first.Width(), 640);
    ASSERT_EQ(middle.Height(), 480);
    int differing = 0;
    for (int y = 0; y < 480; y += 4) {
        for (int x = 0; x < 640; x += 4) {
            differing += first.Pixel(x, y) != middle.Pixel(x, y);
        }
    }
    // Every fourth pixel both ways gives 160 × 120 = 19,200 samples, of which more than 100 must
    // differ. Showing the same frame twice would give 0.
    EXPECT_GT(differing, 100);
    const auto small = LoadSlidePicture(qmtest::FixturesDir() + "slide/anim3.gif", 8, "", fitting);
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(small->vecFrames.size(), 3u);
    // The loader must pass the 0 on and not replace it by a default, because the animation script
    // expects that frame to last a single tick.
    EXPECT_EQ(small->vecFrames[1].nDelay, 0) << "the file's own delay of 0";
    EXPECT_EQ(small->vecFrames[2].nDelay, 200);
}

}  // namespace
