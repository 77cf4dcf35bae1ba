// qmhost as a user runs it: a process that loads the real module, with the
// product's assets, in a private home; frames read back with qmvcam.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/qmhost/command_line.h"
#include "gfx/bitmap.h"
#include "gfx/picture.h"
#include "platform/shared_memory.h"
#include "tests/app/child_process.h"
#include "tests/app/qmhost_fixture.h"
#include "tests/common/test_home.h"
#include "vcam/v_cam_frame_packet.h"

namespace {

using qmtest::ChildProcess;
using qmtest::kProcessDeadlineMs;
using qmtest::Lines;
using qmtest::RunProgram;
using qmtest::RunResult;
using qmtest::StartsWith;

// The constructor flag goes straight to the fixture. Tests made with TEST_F construct the class
// without arguments, so they get true and run with the product's assets; a derived class passes
// false when the test itself puts the files it needs into the assets folder.
class QmHostTest : public qmtest::QmHostFixture {
  protected:
    explicit QmHostTest(bool sourceAssets = true) : QmHostFixture(sourceAssets) {}

    // The body uses ASSERT_ macros, which return from this function alone and not from the test
    // that called it. Both callers therefore make it their last statement; code placed after such
    // a call would still run when the check has failed half way.
    void ExpectCameraShows(const gfx::Bitmap& picture, const gfx::Rect& logo);
};

// The picture the kernel shows with no source: default.jpg unscaled at the
// bottom left of a black 640 × 480 frame.
gfx::Bitmap ExpectedDefaultFrame(const gfx::Bitmap& picture) {
    gfx::Bitmap frame(640, 480);
    frame.Fill(gfx::MakeArgb(255, 0, 0, 0));
    // Top row of the picture within the frame. A picture 240 high gives top = 240, so its rows
    // land on frame rows 240 to 479. One 600 high gives top = -120: its first 120 rows fail the
    // range test below and the bottom 480 are kept.
    const int top = 480 - picture.Height();
    for (int y = 0; y < picture.Height(); ++y) {
        for (int x = 0; x < picture.Width() && x < 640; ++x) {
            if (top + y >= 0 && top + y < 480) {
                // Alpha is forced to 255 here, because ExpectCameraShows compares whole ARGB
                // values and a difference in alpha alone would count as a wrong pixel.
                frame.SetPixel(x, top + y, picture.Pixel(x, y) | 0xFF000000u);
            }
        }
    }
    return frame;
}

// Runs qmhost, grabs a frame with qmvcam, quits, and compares the frame with
// `picture` as the default picture, outside the rectangle `logo`.
void QmHostTest::ExpectCameraShows(const gfx::Bitmap& picture, const gfx::Rect& logo) {
    ChildProcess host;
    const std::string hostOut = m_oHome.Root() + "host.out";
    ASSERT_TRUE(host.Start({Qmhost()}, hostOut));
    const gfx::Bitmap expected = ExpectedDefaultFrame(picture);
    // The frames while the kernel starts may come before its default picture
    // is ready (a busy machine keeps the slots with what it has), so frames
    // are grabbed until one shows it, within a deadline.
    const std::string png = m_oHome.Root() + "frame.png";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    long differing = 0;
    std::string first;
    do {
        const RunResult grab =
            RunProgram({Qmvcam(), "grab", png, "--timeout-ms", "10000"}, m_oHome.Root());
        ASSERT_EQ(grab.status, 0) << grab.err;
        EXPECT_NE(grab.out.find("(640x480)"), std::string::npos) << grab.out;
        gfx::Bitmap frame;
        std::string error;
        ASSERT_TRUE(gfx::LoadPicture(png, frame, &error)) << error;
        ASSERT_EQ(frame.Width(), 640);
        ASSERT_EQ(frame.Height(), 480);
        differing = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const bool inLogo = x >= logo.x && x < logo.x + logo.width && y >= logo.y &&
                                    y < logo.y + logo.height;
                if (!inLogo && frame.Pixel(x, y) != expected.Pixel(x, y)) {
                    if (differing++ == 0) {
                        std::ostringstream text;
                        text << "(" << x << ", " << y << "): got " << std::hex << frame.Pixel(x, y)
                             << " expected " << expected.Pixel(x, y);
                        first = text.str();
                    }
                }
            }
        }
    } while (differing != 0 && std::chrono::steady_clock::now() < deadline);

    ASSERT_TRUE(host.WriteStdin("quit\n"));
    int status = -1;
    ASSERT_TRUE(host.Wait(kProcessDeadlineMs, status)) << qmtest::ReadFile(hostOut);
    EXPECT_EQ(status, 0) << qmtest::ReadFile(hostOut);
    const std::string log = m_oHome.ReadLog("DeDOvuzud.txt");
    EXPECT_NE(log.find("QmDllInit"), std::string::npos);
    EXPECT_NE(log.find("QmDllExit"), std::string::npos);
    EXPECT_EQ(differing, 0) << "first difference at " << first;
}

TEST_F(QmHostTest, TheCameraShowsTheProductsDefaultPicture) {
    gfx::Bitmap picture;
    std::string error;
    // A missing picture skips the test instead of failing it, as the product's assets need not be
    // present where the tests are run.
    if (!gfx::LoadPicture(m_oHome.Assets() + "default.jpg", picture, &error)) {
        GTEST_SKIP() << "the product's assets hold no default.jpg: " << error;
    }
    // The logo is drawn over the picture at its bottom left; outside its
    // rectangle the frame is the default picture exactly (same decoder).
    gfx::Rect logo;
    gfx::Bitmap logoPicture;
    if (gfx::LoadPicture(m_oHome.Assets() + "Logo.png", logoPicture)) {
        // The logo keeps a margin of five pixels from the left and the bottom. With a logo 60
        // high, y is 480 - 60 - 5 = 415 and its last row is 474, which leaves rows 475 to 479 to
        // be compared.
        logo = {5, 480 - logoPicture.Height() - 5, logoPicture.Width(), logoPicture.Height()};
    }
    ExpectCameraShows(picture, logo);
}

// Assets of the test's own: a default picture smaller than the frame and no
// logo, so the whole frame is known.
class QmHostOwnAssetsTest : public QmHostTest {
  protected:
    QmHostOwnAssetsTest() : QmHostTest(false) {}
};

TEST_F(QmHostOwnAssetsTest, TheCameraShowsTheDefaultPictureAtTheBottomLeft) {
    const std::string source = qmtest::FixturesDir() + "app/default.jpg";
    // The copy must be made before ExpectCameraShows, which is where the host is started; the
    // assets folder has to hold the picture by then.
    std::filesystem::copy_file(source, m_oHome.Assets() + "default.jpg");
    gfx::Bitmap picture;
    std::string error;
    ASSERT_TRUE(gfx::LoadPicture(source, picture, &error)) << error;
    // The width guards the point of the test: at 320 the picture leaves the right half of the
    // frame black, so a centred or stretched picture would be noticed. A fixture of the full frame
    // width could not show that.
    ASSERT_EQ(picture.Width(), 320);
    ExpectCameraShows(picture, gfx::Rect{});
}

// The name is used twice, as the trace label and as the "==" marker echoed into the output, where
// it is searched for. Names must therefore differ from each other. The error is matched as a
// substring, so a row may give just the part that matters.
struct BadCommandRow {
    const char* name;
    std::string command;
    std::string error;  // a part of the message
};

// Each wrong command is run between two "text show": it prints its error and
// the settings it would touch stay as they were.
TEST_F(QmHostTest, AWrongCommandPrintsAClearErrorAndChangesNothing) {
    const std::vector<BadCommandRow> rows = {
        {"UnknownModule", "nosuch op", "error: unknown command \"nosuch\""},
        {"UnknownOperation", "text nosuch",
         "error: text has no operation \"nosuch\"; its operations: show, enable"},
        {"MissingOperation", "text", "error: text needs an operation: show, enable"},
        {"TooManyArguments", "text size 20 30", "expected at most one argument, got 2"},
        {"NotANumber", "text size abc", "error: \"abc\" is not a whole number"},
        {"OutOfRange", "text size 300", "error: 300 is out of range 0 … 255"},
        {"NotOnOrOff", "text enable maybe", "error: expected on or off, got \"maybe\""},
        {"UnterminatedQuote", "text set \"half", "error: unterminated quote"},
        {"SleepNotANumber", "sleep soon", "error: \"soon\" is not a whole number"},
        {"WaitWithoutCode", "wait modVideoEffectText_ob", "error: wait needs <channel> <code>"},
        {"WaitBadCode", "wait modVideoEffectText_ob zero", "error: \"zero\" is not a whole number"},
        {"QuitWithArguments", "quit now", "error: quit takes no arguments"},
        {"HelpUnknownModule", "help nosuch", "error: no module \"nosuch\""},
    };
    // Each row becomes four commands: marker, listing, the wrong command, listing. With 13 rows
    // and the end marker that makes 53 commands in one run of qmhost, so a wrong command that
    // ended the process early, such as "quit now", would leave the following rows without their
    // markers.
    std::vector<std::string> commands;
    for (const BadCommandRow& row : rows) {
        commands.push_back(std::string("echo ==") + row.name);
        commands.push_back("text show");
        commands.push_back(row.command);
        commands.push_back("text show");
    }
    // The end marker closes the last row. The report of failed commands that qmhost prints at the
    // end shares this stream, and without the marker it would be taken for part of the last row's
    // second listing.
    commands.push_back("echo ==end");
    // One stream, so each error stands between the two listings it belongs to.
    std::vector<std::string> argv{Qmhost()};
    for (const std::string& command : commands) {
        argv.push_back("-c");
        argv.push_back(command);
    }
    ChildProcess host;
    const std::string out = m_oHome.Root() + "host.out";
    ASSERT_TRUE(host.Start(argv, out));
    host.CloseStdin();
    int status = -1;
    ASSERT_TRUE(host.Wait(kProcessDeadlineMs, status));
    // Exit status 1 says that commands failed while the run itself went through to its end.
    EXPECT_EQ(status, 1) << "every row's command failed";

    std::vector<std::string> lines;
    // Notifications are dropped before the output is split into rows. An event line that fell into
    // one of a row's two listings would make them differ although no setting had changed.
    for (const std::string& line : Lines(qmtest::ReadFile(out))) {
        if (!StartsWith(line, "event ")) {
            lines.push_back(line);
        }
    }
    // The position is kept from row to row, so the output is read in a single forward pass. This
    // relies on the markers being echoed in the same order as the rows stand in the table.
    size_t at = 0;
    for (const BadCommandRow& row : rows) {
        SCOPED_TRACE(row.name);
        while (at < lines.size() && lines[at] != std::string("==") + row.name) {
            ++at;
        }
        ASSERT_LT(at, lines.size()) << "no output for the row";
        std::vector<std::string> before;
        std::vector<std::string> errors;
        std::vector<std::string> after;
        bool sawError = false;
        // The first ++at steps over the row's own marker. The loop stops on the next marker
        // without passing it, so the search for the following row finds it at once.
        for (++at; at < lines.size() && !StartsWith(lines[at], "=="); ++at) {
            if (StartsWith(lines[at], "error:")) {
                errors.push_back(lines[at]);
                sawError = true;
            } else {
                (sawError ? after : before).push_back(lines[at]);
            }
        }
        // This is an ASSERT because errors[0] is read next. Two error lines would be as wrong as
        // none: one bad command owes one message.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find(row.error), std::string::npos) << errors[0];
        // Two empty listings would compare equal, so the first must be shown to hold something
        // before the comparison means anything.
        EXPECT_FALSE(before.empty());
        EXPECT_EQ(before, after);
    }
}

TEST_F(QmHostTest, HelpListsTheBuiltInAndTheRegisteredCommands) {
    const RunResult all = RunCommands({"help"});
    ASSERT_EQ(all.status, 0) << all.err;
    for (const char* entry : {"help [module]", "quit", "sleep <ms>",
                              "wait <channel> <code> [timeout-ms]", "echo [text...]"}) {
        // The blanks around the entry pin its start and end. "  quit " is found where an entry
        // begins with quit and ends there; a longer word such as "quitting" would not match.
        EXPECT_NE(all.out.find("  " + std::string(entry) + " "), std::string::npos) << entry;
    }
    bool sawTextEnable = false;
    for (const std::string& line : Lines(all.out)) {
        if (StartsWith(line, "  text enable [on|off] ")) {
            // The text "  text enable [on|off]" is 22 characters long, so index 22 is the first
            // blank after it. Searching from there skips the padding of the column, however wide
            // it is, and stops at the help text.
            const size_t help = line.find_first_not_of(' ', 22);
            EXPECT_EQ(line.substr(help), "switches the scrolling text band on or off");
            sawTextEnable = true;
        }
    }
    // The comparison inside the loop runs just for a matching line. Without this flag the test
    // would pass if the entry were absent altogether.
    EXPECT_TRUE(sawTextEnable) << all.out;

    const RunResult text = RunCommands({"help text"});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const std::string& line : Lines(text.out)) {
        if (!StartsWith(line, "event ")) {
            // Help for one module must list that module's operations and nothing of the others, so
            // a line with a different prefix fails.
            EXPECT_TRUE(StartsWith(line, "  text ")) << line;
        }
    }
    EXPECT_NE(text.out.find("  text enable [on|off]"), std::string::npos);
}

TEST_F(QmHostTest, PrintsNotificationsAsLinesAndWaitsForThem) {
    // The first wait has to succeed, as it follows the command that causes the notification. The
    // second names a channel that does not report and must give up after 50 ms; the commands after
    // it still run, because a failed command does not stop the run by default.
    const RunResult run =
        RunCommands({"text enable on", "wait modVideoEffectText_ob 0 10000", "echo after-wait",
                     "wait modNever_ob 7 50", "text enable off", "echo end"});
    ASSERT_EQ(run.status, 1) << run.err;  // the wait for modNever_ob failed
    EXPECT_NE(run.err.find("error: wait: no modNever_ob 7 within 50 ms"), std::string::npos)
        << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Gives the index of the first line that equals the text completely, or lines.size() when
    // there is none. The checks below compare with the size to tell whether the line was printed.
    const auto find = [&lines](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) - lines.begin();
    };
    const long enabled = find("event modVideoEffectText_ob 0 true");
    const long afterWait = find("after-wait");
    // Both lines must be known to exist before their order is compared. A missing "after-wait"
    // would have the index lines.size(), which is greater than any real index, and the order check
    // would pass for the wrong reason.
    ASSERT_LT(enabled, long(lines.size())) << run.out;
    ASSERT_LT(afterWait, long(lines.size())) << run.out;
    EXPECT_LT(enabled, afterWait) << "wait returned before the notification was printed";
    // Posted by the last command, just before the end: still delivered.
    EXPECT_NE(find("event modVideoEffectText_ob 0 false"), long(lines.size())) << run.out;

    // Every event line reads back as: event, a channel, a number, words.
    for (const std::string& line : lines) {
        if (StartsWith(line, "event ")) {
            qmapp::Args words;
            std::string error;
            ASSERT_TRUE(qmapp::SplitCommandLine(line, words, error)) << line;
            // The third word is read below, so the count is asserted first; a shorter line would
            // be indexed past its end.
            ASSERT_GE(words.size(), 3u) << line;
            // The length test refuses a channel that is nothing but the suffix "_ob".
            EXPECT_TRUE(words[1].size() > 3 && words[1].ends_with("_ob")) << line;
            EXPECT_EQ(words[2].find_first_not_of("-0123456789"), std::string::npos) << line;
        }
    }
}

// Commands run in the order their -c and --script options stand; a script
// may hold comments, blank lines and CRLF endings; "quit" in a script ends
// everything after it; standard input is read only with --stdin.
TEST_F(QmHostTest, ScriptsAndCommandsRunInTheOrderGiven) {
    const std::string plain = m_oHome.Root() + "plain.qm";
    // The stream is a temporary that ends with the statement, so the file is flushed and closed
    // before qmhost opens it. The lines cover a comment, an empty line and one of blanks, all with
    // CRLF, then a quoted text with CRLF and a last line with a bare LF.
    std::ofstream(plain) << "# a comment\r\n\r\n   \r\necho \"from the script\"\r\necho two\n";
    const std::string quitting = m_oHome.Root() + "quitting.qm";
    std::ofstream(quitting) << "echo before-quit\nquit\necho after-quit\n";

    // Text is offered on standard input here although --stdin is not given. The exact comparison
    // of what was said fails if qmhost reads it all the same.
    const RunResult run =
        RunProgram({Qmhost(), "-c", "echo first", "--script", plain, "-c", "echo last"},
                   m_oHome.Root(), kProcessDeadlineMs, "echo from-stdin\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("error"), std::string::npos) << run.err;
    std::vector<std::string> said;
    for (const std::string& line : Lines(run.out)) {
        if (!StartsWith(line, "event ")) {
            said.push_back(line);
        }
    }
    EXPECT_EQ(said, (std::vector<std::string>{"first", "from the script", "two", "last"}));

    // Here --stdin is given, yet the "quit" inside the script must win over the remaining script
    // line, the later -c command and standard input alike. The three negative checks below cover
    // these in turn.
    const RunResult quit =
        RunProgram({Qmhost(), "--script", quitting, "-c", "echo after-the-script", "--stdin"},
                   m_oHome.Root(), kProcessDeadlineMs, "echo from-stdin\n");
    ASSERT_EQ(quit.status, 0) << quit.err;
    EXPECT_NE(quit.out.find("before-quit\n"), std::string::npos) << quit.out;
    EXPECT_EQ(quit.out.find("after-quit"), std::string::npos) << quit.out;
    EXPECT_EQ(quit.out.find("after-the-script"), std::string::npos) << quit.out;
    EXPECT_EQ(quit.out.find("from-stdin"), std::string::npos) << quit.out;

    // The counterpart of the first run: the same input is read once --stdin is there, and after
    // the -c command. Without this case, a host that ignored standard input altogether would pass.
    const RunResult withStdin = RunProgram({Qmhost(), "-c", "echo first", "--stdin"},
                                           m_oHome.Root(), kProcessDeadlineMs, "echo from-stdin\n");
    ASSERT_EQ(withStdin.status, 0) << withStdin.err;
    EXPECT_NE(withStdin.out.find("first\nfrom-stdin\n"), std::string::npos) << withStdin.out;

    const std::string missing = m_oHome.Root() + "missing.qm";
    const RunResult none = RunProgram({Qmhost(), "--script", missing}, m_oHome.Root());
    // An unreadable script gives 2, the status a wrong option also gives, which a caller can tell
    // from the 1 of a command that ran and failed.
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("qmhost: cannot read the script " + missing), std::string::npos)
        << none.err;
}

// A colour is decimal, or hexadecimal after 0x; nothing else (a leading 0
// is no octal).
TEST_F(QmHostTest, TextColoursAreDecimalOrHexadecimal) {
    const struct {
        const char* name;
        const char* text;
        const char* shown;  // "" when refused: the colour stays 0x00ABCDEF
    } rows[] = {
        {"LeadingZeroIsDecimal", "010", "0x0000000A"},
        {"Decimal", "255", "0x000000FF"},
        {"Hexadecimal", "0x10", "0x00000010"},
        {"UpperCasePrefix", "0X1f", "0x0000001F"},
        {"Largest", "4294967295", "0xFFFFFFFF"},
        {"TooLarge", "4294967296", ""},
        {"TooLargeHex", "0x100000000", ""},
        {"Negative", "-1", ""},
        {"PlusSign", "+5", ""},
        {"PrefixOnly", "0x", ""},
        {"NotHexDigits", "0x1G", ""},
        {"LeadingZeroBeforeAnEight", "08", "0x00000008"},
    };
    // Three commands a row: the marker, a reset to a known colour, then the value under test. The
    // reset makes a refused value show up as 0x00ABCDEF instead of whatever the row before had
    // set.
    std::vector<std::string> commands;
    for (const auto& row : rows) {
        commands.push_back(std::string("echo ==") + row.name);
        commands.push_back("text color 0x00ABCDEF");
        commands.push_back(std::string("text color ") + row.text);
    }
    // The exit status is not checked, because the refused rows are failed commands and make it 1
    // by design.
    const RunResult run = RunCommands(commands);
    std::map<std::string, std::string> last;  // row → the last colour it printed
    std::string row;
    for (const std::string& line : Lines(run.out)) {
        if (StartsWith(line, "==")) {
            row = line.substr(2);
        } else if (StartsWith(line, "0x")) {
            // A later line overwrites an earlier one of the same row. For "010" the reset prints
            // 0x00ABCDEF and the test value 0x0000000A, which stays; read as octal it would have
            // been 0x00000008. When the value is refused, the line of the reset remains.
            last[row] = line;
        }
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const bool refused = *r.shown == '\0';
        EXPECT_EQ(last[r.name], refused ? "0x00ABCDEF" : r.shown) << run.out;
        // The quotes on both sides belong to the search. Without the closing one, the text for
        // "0x" would also be found in the message for "0x1G".
        const size_t error = run.err.find(
            std::string("error: colour must be a number 0 … 0xFFFFFFFF (red in the low byte), "
                        "got \"") +
            r.text + "\"");
        // Checked in both directions: a refused colour must have its message, and an accepted one
        // must not be complained about.
        EXPECT_EQ(error != std::string::npos, refused) << run.err;
    }
}

// A failed command of -c or --script makes the exit status 1, named at the
// end with where it stood; the rest runs unless --stop-on-error.
TEST_F(QmHostTest, AFailedCommandMakesTheExitStatusOneAndIsNamed) {
    const std::string script = m_oHome.Root() + "failing.qm";
    std::ofstream(script) << "echo in-the-script\r\ntext size 300\r\necho script-goes-on\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::vector<std::string> said;    // what echo printed, in order
        std::vector<std::string> failed;  // the lines of the closing report
    } rows[] = {
        {"AllGood", {"-c", "echo one", "-c", "sleep 1"}, 0, {"one"}, {}},
        {"ACommandFails",
         {"-c", "nosuch op", "-c", "echo goes-on"},
         1,
         {"goes-on"},
         {"qmhost: 1 command failed:", "  -c nosuch op"}},
        {"AScriptLineAndABuiltinFail",
         {"--script", script, "-c", "wait modVideoEffectText_ob 99 50"},
         1,
         {"in-the-script", "script-goes-on"},
         {"qmhost: 2 commands failed:", "  " + script + ":2: text size 300",
          "  -c wait modVideoEffectText_ob 99 50"}},
        {"StopOnError",
         {"--stop-on-error", "-c", "echo first", "--script", script, "-c", "echo never", "--stdin"},
         1,
         {"first", "in-the-script"},
         {"qmhost: 1 command failed (--stop-on-error: nothing ran after it):",
          "  " + script + ":2: text size 300"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> argv{Qmhost()};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        // Every row is offered the same standard input, but StopOnError alone asks for it with
        // --stdin. As its script fails first, "from-stdin" must be missing there too.
        const RunResult run =
            RunProgram(argv, m_oHome.Root(), kProcessDeadlineMs, "echo from-stdin\n");
        EXPECT_EQ(run.status, row.status) << run.err;
        std::vector<std::string> said;
        for (const std::string& line : Lines(run.out)) {
            if (!StartsWith(line, "event ")) {
                said.push_back(line);
            }
        }
        EXPECT_EQ(said, row.said) << run.out;
        std::vector<std::string> report;
        bool inReport = false;
        for (const std::string& line : Lines(run.err)) {
            // Once a line starts with "qmhost: " the flag stays set, since the indented lines that
            // name the commands lack this prefix. The "error:" lines printed while the commands
            // ran come earlier and are left out. For AllGood the report must be empty.
            inReport = inReport || StartsWith(line, "qmhost: ");
            if (inReport) {
                report.push_back(line);
            }
        }
        EXPECT_EQ(report, row.failed) << run.err;
    }
}

struct LoadFailureRow {
    const char* name;
    std::string module;   // a file name in the test's folder
    std::string content;  // written there first unless empty
    std::string error;
};

TEST_F(QmHostTest, AModuleThatCannotBeLoadedEndsWithAnErrorAndAFailureStatus) {
    const std::vector<LoadFailureRow> rows = {
        {"Missing", "missing.so", "", "No such file"},
        {"NotALibrary", "text.so", "plain text, not a library\n", "text.so"},
    };
    for (const LoadFailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = m_oHome.Root() + row.module;
        // Empty content leaves the path without a file, which is what the Missing row needs.
        if (!row.content.empty()) {
            std::ofstream(path) << row.content;
        }
        const RunResult run = RunProgram({Qmhost(), "--module", path, "-c", "echo loaded"},
                                         m_oHome.Root(), kProcessDeadlineMs);
        EXPECT_TRUE(run.exited);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("qmhost: cannot load the module " + path + ": "), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find(row.error), std::string::npos) << run.err;
        // The echo command must not run when there is no module, so its text must be absent from
        // the output.
        EXPECT_EQ(run.out.find("loaded"), std::string::npos);
    }
    // A wrong option ends with 2, a module that cannot be loaded with 1.
    const RunResult usage = RunProgram({Qmhost(), "--bogus"}, m_oHome.Root());
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("unknown or incomplete option \"--bogus\""), std::string::npos);
}

struct StopRow {
    const char* name;
    std::vector<std::string> args;  // after qmhost; each prints "ready" first
    int signal;                     // 0: close standard input instead
};

// Each way of ending shuts the module down (QmDllExit runs) and exits 0, also
// while qmhost blocks on standard input or in a long sleep.
TEST_F(QmHostTest, EndOfInputAndSignalsShutTheModuleDown) {
    // The two blocking commands would outlast the test by themselves: the sleep is ten minutes
    // long, and the wait names a channel that does not report and gives no timeout. They can end
    // in time just by being interrupted.
    const std::vector<StopRow> rows = {
        {"EndOfInput", {"-c", "echo ready", "--stdin"}, 0},
        {"TermWhileReading", {"-c", "echo ready", "--stdin"}, SIGTERM},
        {"IntWhileReading", {"-c", "echo ready", "--stdin"}, SIGINT},
        {"TermWhileSleeping", {"-c", "echo ready", "-c", "sleep 600000"}, SIGTERM},
        {"TermWhileWaiting", {"-c", "echo ready", "-c", "wait modNever_ob 1"}, SIGTERM},
    };
    int run = 0;
    for (const StopRow& row : rows) {
        SCOPED_TRACE(row.name);
        m_oHome.Restart();
        const std::string logPath = m_oHome.Root() + "home/state/log/DeDOvuzud.txt";
        // An old log is removed so that the QmDllExit found below comes from this run. The result
        // of remove is ignored, as there may be no file yet.
        std::remove(logPath.c_str());
        std::vector<std::string> argv{Qmhost()};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        ChildProcess host;
        // Each run writes to a file of its own, stop0.out, stop1.out and so on. With a shared
        // name, the "ready" of an earlier run could be taken for that of the new one.
        const std::string out = m_oHome.Root() + "stop" + std::to_string(run++) + ".out";
        ASSERT_TRUE(host.Start(argv, out));
        // The signal or the end of input must come after qmhost has started on its commands. Sent
        // at once, it could strike while the process is still starting, and the row would not test
        // what its name says.
        ASSERT_TRUE(qmtest::WaitForFileText(out, "ready\n", kProcessDeadlineMs));
        if (row.signal == 0) {
            host.CloseStdin();
        } else {
            host.Signal(row.signal);
        }
        int status = -1;
        ASSERT_TRUE(host.Wait(kProcessDeadlineMs, status)) << qmtest::ReadFile(out);
        // Status 0 after a signal means that the process caught it and left in order; dying from
        // the signal would not give a normal exit with 0.
        EXPECT_EQ(status, 0) << qmtest::ReadFile(out);
        EXPECT_NE(qmtest::ReadFile(logPath).find("QmDllExit"), std::string::npos);
    }
}

// Whether the play list stretches its pictures: on by default, set by
// "media stretch on|off", kept in the settings for the next start.
TEST_F(QmHostTest, MediaStretchIsOnByDefaultAndKeptInTheSettings) {
    const struct {
        const char* input;
        const char* printed;
    } runs[] = {{"media stretch\necho a\nmedia stretch off\necho b\n", "on\na\noff\nb\n"},
                {"media stretch\necho c\nmedia stretch on\necho d\n", "off\nc\non\nd\n"}};
    int run = 0;
    for (const auto& row : runs) {
        ChildProcess host;
        const std::string out = m_oHome.Root() + "stretch" + std::to_string(run++) + ".out";
        ASSERT_TRUE(host.Start({Qmhost()}, out));
        ASSERT_TRUE(host.WriteStdin(std::string(row.input) + "quit\n"));
        int status = -1;
        ASSERT_TRUE(host.Wait(kProcessDeadlineMs, status)) << qmtest::ReadFile(out);
        EXPECT_EQ(status, 0) << qmtest::ReadFile(out);
        const std::string printed = qmtest::ReadFile(out);
        EXPECT_NE(printed.find(row.printed), std::string::npos) << printed;
    }
}

// When a file has played to its end the media list reports a stall (code 4,
// sent); the host answers with PlayNextInterval, which in order mode starts
// the next entry (code 2 with its id).
TEST_F(QmHostTest, TheHostMovesToTheNextFileWhenThePlayingOneStalls) {
    const std::string first = qmtest::FixturesDir() + "media/av.mp4";
    const std::string second = qmtest::FixturesDir() + "media/video.mp4";
    ChildProcess host;
    const std::string out = m_oHome.Root() + "host.out";
    ASSERT_TRUE(host.Start({Qmhost()}, out));
    ASSERT_TRUE(
        host.WriteStdin("media mode order\nmedia add " + first + " " + second + "\necho added\n"));
    // The echo stands behind the two media commands in the same write. Once its text is in the
    // file those commands have been carried out, and the entry lines can be looked for.
    ASSERT_TRUE(qmtest::WaitForFileText(out, "added\n", kProcessDeadlineMs));
    // Entry lines: "event modMediaList_ob 0 <id> <path> <thumbnail> true".
    std::string firstId;
    std::string secondId;
    for (const std::string& line : Lines(qmtest::ReadFile(out))) {
        qmapp::Args words;
        std::string error;
        // The operands are in order of need: the line is split if the prefix fits, and the words
        // are indexed if there are at least five. Words 0 to 4 are event, the channel, the code 0,
        // the id and the path.
        if (StartsWith(line, "event modMediaList_ob 0 ") &&
            qmapp::SplitCommandLine(line, words, error) && words.size() >= 5) {
            (words[4] == first ? firstId : secondId) = words[3];
        }
    }
    ASSERT_FALSE(firstId.empty()) << qmtest::ReadFile(out);
    ASSERT_FALSE(secondId.empty()) << qmtest::ReadFile(out);

    // Play is given for the first entry alone. The test sends no command for the second, so its
    // start further down has to come from the host's answer to the stall.
    ASSERT_TRUE(host.WriteStdin("media play " + firstId + "\n"));
    // Two seconds of clip and three of standing still, with room to spare.
    EXPECT_TRUE(qmtest::WaitForFileText(out, "event modMediaList_ob 4\n", kProcessDeadlineMs))
        << qmtest::ReadFile(out);
    EXPECT_TRUE(qmtest::WaitForFileText(out, "event modMediaList_ob 2 " + secondId + "\n",
                                        kProcessDeadlineMs))
        << qmtest::ReadFile(out);
    ASSERT_TRUE(host.WriteStdin("quit\n"));
    int status = -1;
    ASSERT_TRUE(host.Wait(kProcessDeadlineMs, status));
    EXPECT_EQ(status, 0);
}

// A slide show through the real module: the pictures reach a reader of the
// channel in another process.
TEST_F(QmHostTest, AForeignReaderSeesTheSlidePicturesInTheChannel) {
    const std::string red = qmtest::FixturesDir() + "slide/red.png";
    ChildProcess host;
    const std::string out = m_oHome.Root() + "host.out";
    ASSERT_TRUE(host.Start({Qmhost()}, out));
    ASSERT_TRUE(host.WriteStdin("slide add " + red + "\n"));
    ASSERT_TRUE(qmtest::WaitForFileText(out, "event modSlideList_ob 0 234881023 true " + red,
                                        kProcessDeadlineMs))
        << qmtest::ReadFile(out);
    // A refused picture's answer says why.
    const std::string text = qmtest::FixturesDir() + "slide/notpicture.png";
    ASSERT_TRUE(host.WriteStdin("slide add " + text + "\n"));
    EXPECT_TRUE(
        qmtest::WaitForFileText(out, "is not a picture of a known format", kProcessDeadlineMs))
        << qmtest::ReadFile(out);
    ASSERT_TRUE(host.WriteStdin("slide play\n"));

    // The first frames may still be the default picture: grab until the show
    // is on screen, with a deadline.
    const std::string png = m_oHome.Root() + "slide.png";
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kProcessDeadlineMs);
    uint32_t centre = 0;
    long redPixels = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        const RunResult grab =
            RunProgram({Qmvcam(), "grab", png, "--timeout-ms", "10000"}, m_oHome.Root());
        ASSERT_EQ(grab.status, 0) << grab.err;
        gfx::Bitmap frame;
        ASSERT_TRUE(gfx::LoadPicture(png, frame));
        ASSERT_EQ(frame.Width(), 640);
        ASSERT_EQ(frame.Height(), 480);
        centre = frame.Pixel(320, 240) & 0xFFFFFFu;
        redPixels = 0;
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                redPixels += (frame.Pixel(x, y) & 0xFFFFFFu) == 0xFF0000u;
            }
        }
        if (centre == 0xFF0000u) {
            break;
        }
    }
    EXPECT_EQ(centre, 0xFF0000u) << qmtest::ReadFile(out);
    // The whole frame but the logo's corner shows the picture.
    EXPECT_GT(redPixels, 640L * 480 * 9 / 10);

    ASSERT_TRUE(host.WriteStdin("slide state\nquit\n"));
    int status = -1;
    ASSERT_TRUE(host.Wait(kProcessDeadlineMs, status)) << qmtest::ReadFile(out);
    EXPECT_EQ(status, 0) << qmtest::ReadFile(out);
    EXPECT_NE(qmtest::ReadFile(out).find("playing\n"), std::string::npos) << qmtest::ReadFile(out);
}

}  // namespace

// The children the tests start run with LeakSanitizer off (its exit-time
// tracer crashed in a qmhost child on a loaded machine) and every other
// sanitizer option of the test's own.
TEST(ChildProcessTest, ChildrenKeepTheTestsSanitizerOptionsWithoutLeakChecks) {
    const struct {
        const char* name;
        const char* options;  // the test's ASAN_OPTIONS; null: unset
        const char* child;
    } rows[] = {
        {"Unset", nullptr, "detect_leaks=0"},
        {"LeaksOnAndAbort", "detect_leaks=1:abort_on_error=1",
         "detect_leaks=1:abort_on_error=1:detect_leaks=0"},
    };
    qmtest::TestHome home;
    const char* before = std::getenv("ASAN_OPTIONS");
    const std::string saved = before != nullptr ? before : "";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.options != nullptr) {
            setenv("ASAN_OPTIONS", row.options, 1);
        } else {
            unsetenv("ASAN_OPTIONS");
        }
        const std::string out = home.Root() + row.name + ".out";
        qmtest::ChildProcess child;
        ASSERT_TRUE(child.Start({"/bin/sh", "-c", "printf %s \"$ASAN_OPTIONS\""}, out, ""));
        child.CloseStdin();
        int status = -1;
        ASSERT_TRUE(child.Wait(10000, status));
        EXPECT_EQ(status, 0);
        EXPECT_EQ(qmtest::ReadFile(out), row.child);
    }
    if (before != nullptr) {
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    } else {
        unsetenv("ASAN_OPTIONS");
    }
}
