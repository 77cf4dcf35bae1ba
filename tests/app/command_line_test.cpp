// qmhost's text forms: command lines split into words, notifications printed
// as lines, and the argument parsers every module's commands share.
#include <gtest/gtest.h>

#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/qmhost/command_line.h"
#include "app/qmhost/command_registry.h"
#include "host/variant_types.h"
#include "tests/common/test_home.h"

namespace {

// One case: `line` goes in and `words` must come out. The name becomes part of the test's name, so
// it has to be unique within the suite and made of letters and digits.
struct SplitRow {
    const char* name;
    std::string line;
    std::vector<std::string> words;
};

// Rows print as their names, so a test's listed name stays short.
void PrintTo(const SplitRow& row, std::ostream* os) {
    *os << row.name;
}

class SplitTest : public testing::TestWithParam<SplitRow> {};

TEST_P(SplitTest, GivesTheWords) {
    qmapp::Args words;
    std::string error;
    // Stops here on a refusal and prints the splitter's own message, since comparing the words
    // would then say nothing useful.
    ASSERT_TRUE(qmapp::SplitCommandLine(GetParam().line, words, error)) << error;
    EXPECT_EQ(words, GetParam().words);
}

// Quotes group characters without ending a word, so ab"c d"e is the single word "abc de", and ""
// still counts as a word. A backslash escapes only inside quotes, which leaves C:\x whole. The
// trailing \r stands for a line with Windows line ends, and the # row shows that blanks may come
// before a comment.
INSTANTIATE_TEST_SUITE_P(
    Lines, SplitTest,
    testing::Values(
        SplitRow{"Empty", "", {}}, SplitRow{"Blank", "  \t ", {}},
        SplitRow{"Comment", "  # text set x", {}},
        SplitRow{"Plain", "text enable on", {"text", "enable", "on"}},
        SplitRow{"RunsOfBlanks", "\t text   size\t\t20  ", {"text", "size", "20"}},
        SplitRow{"QuotedBlanks", "text set \"hello  world\"", {"text", "set", "hello  world"}},
        SplitRow{"EmptyQuoted", "text set \"\"", {"text", "set", ""}},
        SplitRow{"Escapes", R"(echo "a \"b\" c\\d")", {"echo", R"(a "b" c\d)"}},
        SplitRow{"BackslashOutsideQuotes", R"(media add C:\x)", {"media", "add", R"(C:\x)"}},
        SplitRow{"QuoteJoinsWord", "echo ab\"c d\"e", {"echo", "abc de"}},
        SplitRow{"CarriageReturn", "text size 20\r", {"text", "size", "20"}},
        SplitRow{"Utf8", "text set \"你好 世界\"", {"text", "set", "你好 世界"}}),
    [](const testing::TestParamInfo<SplitRow>& info) { return std::string(info.param.name); });

TEST(SplitCommandLine, RefusesAnUnterminatedQuote) {
    // Filled beforehand so the check below proves that a refusal empties the list instead of
    // leaving the caller's old words in it.
    qmapp::Args words{"left", "over"};
    std::string error;
    EXPECT_FALSE(qmapp::SplitCommandLine("text set \"open", words, error));
    EXPECT_TRUE(words.empty());
    EXPECT_EQ(error, "unterminated quote");
}

// `args` are the values a notification carries and `line` is the whole expected text, including
// the channel and code that the test keeps fixed.
struct FormatRow {
    const char* name;
    std::vector<RiDiz::Variant> args;
    std::string line;
};

// Rows print as their names, so a test's listed name stays short.
void PrintTo(const FormatRow& row, std::ostream* os) {
    *os << row.name;
}

class FormatTest : public testing::TestWithParam<FormatRow> {};

TEST_P(FormatTest, PrintsOneLine) {
    EXPECT_EQ(qmapp::FormatNotification("modMediaList_ob", 0, GetParam().args), GetParam().line);
}

// A string is quoted only where it would not read back as one plain word: with blanks, quotes or a
// newline in it, or when empty. A path such as /v/a.mp4 stays bare. In the raw string of
// QuotesAndNewline, \n is a backslash and an n, so the event still takes one line. The Enumeration
// row builds its number from the constant and so follows a change of its value.
INSTANTIATE_TEST_SUITE_P(
    Arguments, FormatTest,
    testing::Values(
        FormatRow{"None", {}, "event modMediaList_ob 0"},
        FormatRow{"Entry",
                  {RiDiz::Variant(3), RiDiz::Variant(std::string("/v/a.mp4")),
                   RiDiz::Variant(std::string("/t/a.bmp")), RiDiz::Variant(true)},
                  "event modMediaList_ob 0 3 /v/a.mp4 /t/a.bmp true"},
        FormatRow{"StringWithBlanks",
                  {RiDiz::Variant(std::string("/my videos/a b.mp4"))},
                  "event modMediaList_ob 0 \"/my videos/a b.mp4\""},
        FormatRow{"EmptyString", {RiDiz::Variant(std::string())}, "event modMediaList_ob 0 \"\""},
        FormatRow{"QuotesAndNewline",
                  {RiDiz::Variant(std::string("say \"hi\"\nnow\\"))},
                  R"(event modMediaList_ob 0 "say \"hi\"\nnow\\")"},
        FormatRow{"Enumeration",
                  {RiDiz::Variant(eMediaPaused)},
                  "event modMediaList_ob 0 " + std::to_string(int(eMediaPaused))},
        FormatRow{"Numbers",
                  {RiDiz::Variant(-1), RiDiz::Variant(12.25), RiDiz::Variant(false)},
                  "event modMediaList_ob 0 -1 12.25 false"}),
    [](const testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

// `value` counts only in rows with `ok` true and `error` only in the others; the unused one is a
// filler.
struct ParseRow {
    const char* name;
    std::string text;
    bool ok;
    int value;
    std::string error;  // a part of the message
};

// Rows print as their names, so a test's listed name stays short.
void PrintTo(const ParseRow& row, std::ostream* os) {
    *os << row.name;
}

class ParseIntTest : public testing::TestWithParam<ParseRow> {};

// Range 0 … 255, as a byte-sized property.
TEST_P(ParseIntTest, AcceptsOnlyAWholeNumberInRange) {
    std::ostringstream out;
    std::ostringstream err;
    qmapp::CommandContext ctx{out, err};
    // 77 lies within the range but is no row's expected result, so an untouched target can be told
    // from a written one in both branches.
    int value = 77;
    EXPECT_EQ(qmapp::ParseInt(GetParam().text, 0, 255, value, ctx), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(value, GetParam().value);
        EXPECT_EQ(err.str(), "");
    } else {
        EXPECT_EQ(value, 77) << "a refused number must leave the target alone";
        EXPECT_NE(err.str().find(GetParam().error), std::string::npos) << err.str();
    }
}

// The two messages separate text that gives no number from a number outside the limits: 256 and -1
// are read and then found out of range. The twenty nines exceed even 64 bits, so no value exists
// to compare and the row expects the first message. Hex and a leading blank are refused too,
// though C's strtol can take both.
INSTANTIATE_TEST_SUITE_P(
    Numbers, ParseIntTest,
    testing::Values(ParseRow{"Zero", "0", true, 0, ""}, ParseRow{"Top", "255", true, 255, ""},
                    ParseRow{"Plus", "+12", true, 12, ""},
                    ParseRow{"Empty", "", false, 0, "is not a whole number"},
                    ParseRow{"Word", "abc", false, 0, "\"abc\" is not a whole number"},
                    ParseRow{"TrailingText", "12px", false, 0, "is not a whole number"},
                    ParseRow{"LeadingBlank", " 12", false, 0, "is not a whole number"},
                    ParseRow{"Fraction", "1.5", false, 0, "is not a whole number"},
                    ParseRow{"Hex", "0x10", false, 0, "is not a whole number"},
                    ParseRow{"AboveRange", "256", false, 0, "out of range 0 … 255"},
                    ParseRow{"BelowRange", "-1", false, 0, "out of range 0 … 255"},
                    ParseRow{"Overflow", "99999999999999999999", false, 0,
                             "is not a whole number"}),
    [](const testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

TEST(ParseDouble, RefusesTextInfinityAndOutOfRange) {
    std::ostringstream out;
    std::ostringstream err;
    qmapp::CommandContext ctx{out, err};
    double value = 7;
    EXPECT_TRUE(qmapp::ParseDouble("12.5", 0, 100, value, ctx));
    EXPECT_EQ(value, 12.5);
    // Besides plain garbage, the list has forms that C's strtod accepts: 1e999 overflows to
    // infinity, and nan compares false with both limits, so a bare range check would let it pass.
    // -0.5 and 100.1 fall just outside the limits.
    for (const char* bad : {"", "x", "1e999", "inf", "nan", "3s", "-0.5", "100.1"}) {
        value = 7;
        EXPECT_FALSE(qmapp::ParseDouble(bad, 0, 100, value, ctx)) << bad;
        EXPECT_EQ(value, 7) << bad;
    }
}

TEST(ParseOnOff, KnowsTheSixWordsOnly) {
    std::ostringstream out;
    std::ostringstream err;
    qmapp::CommandContext ctx{out, err};
    bool on = false;
    for (const char* word : {"on", "1", "true"}) {
        // Each word starts from the opposite state, so a parser that returns true without storing
        // anything fails.
        on = false;
        EXPECT_TRUE(qmapp::ParseOnOff(word, on, ctx)) << word;
        EXPECT_TRUE(on) << word;
    }
    for (const char* word : {"off", "0", "false"}) {
        on = true;
        EXPECT_TRUE(qmapp::ParseOnOff(word, on, ctx)) << word;
        EXPECT_FALSE(on) << word;
    }
    on = true;
    EXPECT_FALSE(qmapp::ParseOnOff("yes", on, ctx));
    EXPECT_TRUE(on);
    EXPECT_NE(err.str().find("expected on or off, got \"yes\""), std::string::npos);
}

TEST(ExpectArgs, NamesTheCounts) {
    std::ostringstream out;
    std::ostringstream err;
    qmapp::CommandContext ctx{out, err};
    EXPECT_TRUE(qmapp::ExpectArgs({"a"}, 1, ctx));
    EXPECT_FALSE(qmapp::ExpectArgs({"a", "b"}, 1, ctx));
    // Comparing the whole text also proves that the accepted call before it printed nothing.
    EXPECT_EQ(err.str(), "error: expected 1 argument, got 2\n");
}

TEST(CommandRegistry, ALaterRegistrationOfTheSameCommandReplacesIt) {
    // Other commands may already be registered, so the count and the positions below are taken
    // relative to this size.
    const size_t before = qmapp::Commands().size();
    qmapp::RegisterCommand({"registrytest", "op", "", "first", nullptr});
    qmapp::RegisterCommand({"registrytest", "other", "", "second", nullptr});
    qmapp::RegisterCommand({"registrytest", "op", "<n>", "third", nullptr});
    // Three registrations leave two entries: the third overwrote "op" in its old place, at index
    // `before`, and "other" stays right behind it.
    ASSERT_EQ(qmapp::Commands().size(), before + 2);
    const qmapp::Command& op = qmapp::Commands()[before];
    EXPECT_EQ(op.operation, "op");
    EXPECT_EQ(op.help, "third");
    EXPECT_EQ(op.usage, "<n>");
    EXPECT_EQ(qmapp::Commands()[before + 1].operation, "other");
}

// Two unrelated types that both fit the data manager, so a lookup can find an object under the
// name and still have to refuse its type.
struct LookupTarget : IData {};
struct OtherInterface : IData {};

// A command needs the interface it was written for; anything else under the
// name (or nothing) is an error the user sees, not a silent failure.
TEST(Lookup, NamesAMissingOrForeignModule) {
    qmtest::TestHome home;
    LookupTarget target;
    OtherInterface other;
    std::ostringstream out;
    std::ostringstream err;
    qmapp::CommandContext ctx{out, err};

    EXPECT_EQ(qmapp::Lookup<LookupTarget>("modLookupTest", ctx), nullptr);
    EXPECT_EQ(err.str(), "error: module modLookupTest is not loaded\n");

    // Emptied before each step, so the comparison sees only the message of the lookup that
    // follows.
    err.str("");
    ASSERT_TRUE(AfxGetDataManager()->AddData("modLookupTest", &other));
    EXPECT_EQ(qmapp::Lookup<LookupTarget>("modLookupTest", ctx), nullptr);
    EXPECT_EQ(err.str(), "error: modLookupTest does not offer the interface these commands use\n");

    err.str("");
    // No RemoveData comes between: the second object takes over the name, as the lookup below
    // shows by returning `target`.
    ASSERT_TRUE(AfxGetDataManager()->AddData("modLookupTest", &target));
    EXPECT_EQ(qmapp::Lookup<LookupTarget>("modLookupTest", ctx), &target);
    EXPECT_EQ(err.str(), "");
    // The manager still holds the address of a local object, so the name has to go before the test
    // returns.
    AfxGetDataManager()->RemoveData("modLookupTest");
}

// The stream key never shows again where a command is repeated: in the
// words the panel is told of, and in a line shown as typed.
TEST(MaskCommand, HidesTheStreamKey) {
    using qmapp::Args;
    // Pairs of the words given and the words shown. A stream address loses only what follows its
    // last slash, while after "stream key" each further word is masked, stray ones included. The
    // last pair holds the same text under another module and must come back unchanged.
    const std::pair<Args, Args> words[] = {
        {{"stream", "start", "rtmp://h/live/s3cret"}, {"stream", "start", "rtmp://h/live/****"}},
        {{"stream", "key", "s3cret"}, {"stream", "key", "****"}},
        {{"stream", "key", "s3cret", "more"}, {"stream", "key", "****", "****"}},
        {{"stream", "status"}, {"stream", "status"}},
        {{"text", "text", "s3cret"}, {"text", "text", "s3cret"}},
    };
    for (const auto& [given, shown] : words) {
        EXPECT_EQ(qmapp::MaskCommandWords(given), shown);
    }
    // The open quote makes this a line SplitCommandLine refuses, yet it may still be shown, so
    // masking must not depend on a successful split.
    EXPECT_EQ(qmapp::MaskCommandLine("stream key \"s3cret"), "stream key ****");
    // With the quote open, the whole rest after "start" is masked, address included, unlike the
    // word form above; the leading blanks stay.
    EXPECT_EQ(qmapp::MaskCommandLine("  stream start rtmp://h/live/s3cret \""),
              "  stream start ****");
    EXPECT_EQ(qmapp::MaskCommandLine("text text \"open"), "text text \"open");
}

}  // namespace
