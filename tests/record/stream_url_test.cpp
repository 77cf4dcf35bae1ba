// The live stream's URLs: how a URL splits into the server's part and the
// stream key, and how the key is masked for every output.
#include <gtest/gtest.h>

#include <string>

#include "kernel/i_data_stream.h"
#include "record/stream_out.h"

namespace {

// On a refused URL only the start of the error is compared, so `key` stays empty in those rows and
// is never checked.
struct SplitRow {
    const char* name;
    std::string url;
    bool ok;
    std::string base;  // or the start of the error when not ok
    std::string key;
};

// Found by argument-dependent lookup, so it has to stay in the namespace of SplitRow; without it
// gtest would print a failing row as raw bytes.
void PrintTo(const SplitRow& row, std::ostream* os) {
    *os << row.name;
}

class StreamUrlSplit : public testing::TestWithParam<SplitRow> {};

TEST_P(StreamUrlSplit, GivesTheServerPartAndTheKey) {
    const SplitRow& row = GetParam();
    std::string base;
    std::string key;
    std::string error;
    // An assertion, since the outputs are worth comparing only once the verdict is the expected
    // one.
    ASSERT_EQ(CStreamOut::SplitUrl(row.url, base, key, error), row.ok) << error;
    if (row.ok) {
        EXPECT_EQ(base, row.base);
        EXPECT_EQ(key, row.key);
    } else {
        // rfind from position 0 can match only there, which makes this a starts-with test; the
        // rest of the message may vary.
        EXPECT_EQ(error.rfind(row.base, 0), 0u) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, StreamUrlSplit,
    testing::Values(
        SplitRow{"WithKey", "rtmp://h:1935/live/abc", true, "rtmp://h:1935/live", "abc"},
        SplitRow{"Tls", "rtmps://h/app/k", true, "rtmps://h/app", "k"},
        SplitRow{"SchemeInCapitals", "RTMP://h/app/k", true, "RTMP://h/app", "k"},
        SplitRow{"KeyIsTheLastPart", "rtmp://h/app/inst/k?x=1", true, "rtmp://h/app/inst", "k?x=1"},
        SplitRow{"NoKey", "rtmp://h/app", true, "rtmp://h/app", ""},
        SplitRow{"TrailingSlash", "rtmp://h/app/", true, "rtmp://h/app", ""},
        SplitRow{"Http", "http://h/app/k", false, "the URL must start with", ""},
        SplitRow{"NoApplication", "rtmp://h", false, "the URL names no application", ""},
        SplitRow{"OnlySlash", "rtmp://h/", false, "the URL names no application", ""},
        SplitRow{"NoServer", "rtmp:///app/k", false, "the URL names no server", ""},
        SplitRow{"Blank", "rtmp://h/app/a b", false, "the URL holds a blank", ""}),
    [](const testing::TestParamInfo<SplitRow>& info) { return std::string(info.param.name); });

TEST(StreamUrlMask, HidesTheKeyAQueryAndAPassword) {
    // Masking hides more than the key: "inst", which SplitUrl leaves in the server's part,
    // disappears too. Text without a scheme is masked whole, and empty text stays empty.
    const std::pair<std::string, std::string> rows[] = {
        {"rtmp://h:1935/live/s3cret", "rtmp://h:1935/live/****"},
        {"rtmps://h/app/inst/s3cret", "rtmps://h/app/****"},
        {"rtmp://h/app", "rtmp://h/app"},
        {"rtmp://h/app/k?token=s3cret", "rtmp://h/app/****?****"},
        {"rtmp://user:s3cret@h/app/k", "rtmp://user:****@h/app/****"},
        {"s3cret", "****"},
        {"", ""},
    };
    for (const auto& [url, masked] : rows) {
        EXPECT_EQ(MaskStreamUrl(url), masked) << url;
    }
}

}  // namespace
