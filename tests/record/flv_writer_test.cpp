// The record writer's bytes for hand-built encoder output, against expected
// bytes built here by hand: the FLV header and metadata slot, the AAC and AVC
// sequence headers, slices classified by their slice type, time stamps past
// 24 bits, ADTS frames the writer must refuse, the file kind of a path, and
// raw MP3 streams.
#include "record/record_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/common/test_home.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Samples per AAC frame, and the exact length of one at 44.1 kHz in ms.
constexpr int kAacFrame = 1024;
constexpr double kAacFrameMs = kAacFrame * 1000.0 / 44100;

void Append(Bytes& out, std::initializer_list<uint8_t> bytes) {
    out.insert(out.end(), bytes);
}
void Append(Bytes& out, const Bytes& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}
void AppendBe(Bytes& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A tag header: type, data size, 24-bit time stamp, extension, stream id 0.
void AppendTagHeader(Bytes& out, uint8_t type, int dataSize, uint32_t ms) {
    out.push_back(type);
    AppendBe(out, static_cast<uint64_t>(dataSize), 3);
    AppendBe(out, ms & 0xFFFFFF, 3);
    out.push_back(static_cast<uint8_t>(ms >> 24));
    AppendBe(out, 0, 3);
}

// The 51-byte metadata tag for a recording of `seconds`: "onMetaData" and
// an ECMA array of one entry, closed by the object end marker, no padding.
Bytes MetaDataTag(double seconds) {
    Bytes tag;
    AppendTagHeader(tag, 0x12, 40, 0);
    Append(tag, {0x02, 0x00, 0x0A, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'});
    Append(tag, {0x08, 0x00, 0x00, 0x00, 0x01});
    Append(tag, {0x00, 0x08, 'd', 'u', 'r', 'a', 't', 'i', 'o', 'n', 0x00});
    uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof(bits));
    AppendBe(tag, bits, 8);
    Append(tag, {0x00, 0x00, 0x09});
    return tag;
}

// One ADTS frame, AAC LC, 44.1 kHz (index 4), mono, with `payload` bytes.
Bytes AdtsFrame(const Bytes& payload) {
    const int length = static_cast<int>(payload.size()) + 7;
    Bytes frame = {0xFF,
                   0xF1,
                   0x50,  // profile 1 (LC), index 4, channel bit 0
                   static_cast<uint8_t>(0x40 | ((length >> 11) & 3)),
                   static_cast<uint8_t>(length >> 3),
                   static_cast<uint8_t>(((length & 7) << 5) | 0x1F),
                   0xFC};
    Append(frame, payload);
    return frame;
}

// The H.264 pieces: an SPS, a PPS, an SEI, an IDR slice (first_mb 0,
// slice_type 7 = I) and a P slice (slice_type 5).
const Bytes kSps = {0x67, 0x64, 0x00, 0x1E, 0xAC, 0xD9, 0x40, 0xA0};
const Bytes kPps = {0x68, 0xEE, 0x3C, 0x80};
const Bytes kSei = {0x06, 0x05, 0x11, 0x22};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21, 0x33, 0xFF};
const Bytes kPSlice = {0x41, 0x9A, 0x21, 0x6C};
const Bytes kBSlice = {0x01, 0x9E, 0x42, 0x11};  // slice_type 1 = B

Bytes AnnexB(std::initializer_list<const Bytes*> units) {
    Bytes out;
    bool first = true;
    for (const Bytes* unit : units) {
        // Both start code lengths, as encoders mix them.
        if (first) {
            Append(out, {0x00, 0x00, 0x00, 0x01});
        } else {
            Append(out, {0x00, 0x00, 0x01});
        }
        first = false;
        Append(out, *unit);
    }
    return out;
}

// A slice tag (with the previous-tag size before it, not included here).
Bytes SliceTag(const Bytes& nal, bool key, uint32_t ms) {
    Bytes tag;
    AppendTagHeader(tag, 9, static_cast<int>(nal.size()) + 9, ms);
    Append(tag, {static_cast<uint8_t>(key ? 0x17 : 0x27), 0x01, 0x00, 0x00, 0x00});
    AppendBe(tag, nal.size(), 4);
    Append(tag, nal);
    return tag;
}

Bytes SoundTag(const Bytes& payload, uint32_t ms) {
    Bytes tag;
    AppendTagHeader(tag, 8, static_cast<int>(payload.size()) + 2, ms);
    Append(tag, {0xAF, 0x01});  // AAC, 44.1 kHz, 16-bit, sound type 1 as for every AAC
    Append(tag, payload);
    return tag;
}

// Appends each tag after the previous-tag size of the one before it.
class TagStream {
  public:
    explicit TagStream(uint32_t prev) : m_nPrev(prev) {}
    void Add(const Bytes& tag) {
        AppendBe(m_vBytes, m_nPrev, 4);
        Append(m_vBytes, tag);
        m_nPrev = static_cast<uint32_t>(tag.size());
    }
    const Bytes& Get() const { return m_vBytes; }
    // The file's end: the size of the last tag.
    void End() { AppendBe(m_vBytes, m_nPrev, 4); }

  private:
    uint32_t m_nPrev;
    Bytes m_vBytes;
};

Bytes FileBytes(const std::string& path) {
    const std::string text = qmtest::ReadFile(path);
    return Bytes(text.begin(), text.end());
}

Bytes FlvHeader(double seconds) {
    Bytes out = {'F', 'L', 'V', 0x01, 0x05, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00};
    Append(out, MetaDataTag(seconds));
    return out;
}

class FlvWriterTest : public ::testing::Test {
  protected:
    std::string Path(const std::string& name) { return m_oHome.Root() + name; }
    void Audio(const Bytes& frame) {
        WriterWriteAudio(&m_oWriter, frame.data(), static_cast<int>(frame.size()));
    }
    int Video(const Bytes& piece, double stampMs) {
        return WriterWriteVideo(&m_oWriter, piece.data(), static_cast<int>(piece.size()), stampMs);
    }
    qmtest::TestHome m_oHome;
    RecordWriter m_oWriter;
};

TEST_F(FlvWriterTest, HandBuiltStreamGivesThePartsBytes) {
    const std::string path = Path("rec.flv");
    ASSERT_EQ(WriterOpen(&m_oWriter, kAacFrame, path, 20), 0);
    // Right after opening: the header and a valid metadata slot (duration 0),
    // so a file whose recording never finishes still reads.
    EXPECT_EQ(FileBytes(path), FlvHeader(0));

    const Bytes s1 = {0x21, 0x10, 0x05};
    const Bytes s2 = {0x21, 0x1A, 0x4C, 0x6D};
    const Bytes s3 = {0x21, 0x2B, 0x5E};
    Audio(AdtsFrame(s1));  // gives the configuration only
    // SPS, PPS, SEI and an IDR slice in one piece, arriving in state 2.
    EXPECT_EQ(Video(AnnexB({&kSps, &kPps, &kSei, &kIdr}), 0), 0);
    Audio(AdtsFrame(s2));
    EXPECT_EQ(Video(AnnexB({&kPSlice}), 50), 0);
    Audio(AdtsFrame(s3));
    // A B slice (the encoder makes none, but the class is kept) at a time
    // past 2^24 ms: the extension byte carries bit 24.
    EXPECT_EQ(Video(AnnexB({&kBSlice}), 16777216.0 + 1000.6), 0);
    EXPECT_NEAR(WriterRecordedMs(&m_oWriter), 2 * kAacFrameMs, 1e-9);
    WriterStop(&m_oWriter);

    // The duration is where the last sound frame ends as a player reads the
    // stamps: 23 ms after the last one.
    Bytes expected = FlvHeader(3 * kAacFrameMs / 1000);
    TagStream tags(51);
    Bytes aacHeader;
    AppendTagHeader(aacHeader, 8, 4, 0);
    Append(aacHeader, {0xAF, 0x00, 0x12, 0x08});  // AAC LC, 44.1 kHz, mono
    tags.Add(aacHeader);
    Bytes avcHeader;
    AppendTagHeader(avcHeader, 9, 5 + 11 + 8 + 4, 0);
    Append(avcHeader, {0x17, 0x00, 0x00, 0x00, 0x00});
    Append(avcHeader, {0x01, 0x64, 0x00, 0x1E, 0xFF, 0xE1, 0x00, 0x08});
    Append(avcHeader, kSps);
    Append(avcHeader, {0x01, 0x00, 0x04});
    Append(avcHeader, kPps);
    tags.Add(avcHeader);
    tags.Add(SliceTag(kIdr, true, 0));       // the SEI is not written
    tags.Add(SoundTag(s2, 23));              // 23.2 ms, truncated
    tags.Add(SliceTag(kPSlice, false, 50));  // sound waits for the picture before it
    tags.Add(SoundTag(s3, 46));
    tags.Add(SliceTag(kBSlice, false, 16777216 + 1000));
    tags.End();
    Append(expected, tags.Get());
    EXPECT_EQ(FileBytes(path), expected);
}

TEST_F(FlvWriterTest, SoundClockAdvancesByTheExactFrameLength) {
    const std::string path = Path("clock.flv");
    ASSERT_EQ(WriterOpen(&m_oWriter, kAacFrame, path, 20), 0);
    const Bytes payload = {0x21, 0x10, 0x05};
    Audio(AdtsFrame(payload));
    Video(AnnexB({&kSps, &kPps, &kIdr}), 1e9);  // lets every sound tag out at once
    for (int i = 0; i < 100; ++i) {
        Audio(AdtsFrame(payload));
    }
    // 100 frames are 2321.995 ms, not the 2300 of whole 23 ms steps.
    EXPECT_NEAR(WriterRecordedMs(&m_oWriter), 100 * kAacFrameMs, 1e-6);
    // Close to the 24-bit edge: the stamps go on past it.
    m_oWriter.m_oMuxer.m_dSoundClock = 16777215.0;
    Audio(AdtsFrame(payload));
    WriterStop(&m_oWriter);

    Bytes bytes = FileBytes(path);
    // The last tag, the sound tag of 16777238 ms, then its size.
    const Bytes last = SoundTag(payload, static_cast<uint32_t>(16777215.0 + kAacFrameMs));
    ASSERT_GT(bytes.size(), last.size() + 4);
    Bytes size;
    AppendBe(size, last.size(), 4);
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), size);
    bytes.resize(bytes.size() - 4);
    EXPECT_EQ(Bytes(bytes.end() - static_cast<long>(last.size()), bytes.end()), last);
    EXPECT_EQ(last[4], 0x00);
    EXPECT_EQ(last[5], 0x00);
    EXPECT_EQ(last[6], 0x16);
    EXPECT_EQ(last[7], 0x01);
}

// ADTS frames whose length field does not fit what was handed in are
// dropped without moving the clock; the tag is never built from them.
TEST_F(FlvWriterTest, RefusesAdtsFramesOfImpossibleLength) {
    struct Row {
        const char* name;
        Bytes frame;
    };
    Bytes tooShort = AdtsFrame({0x21});
    tooShort[4] = 0x00;  // aac_frame_length 6
    tooShort[5] = 0xDF;
    Bytes tooLong = AdtsFrame({0x21, 0x10, 0x05});
    tooLong[4] = 0x20;  // aac_frame_length 258 of 10 bytes
    const Row rows[] = {{"LengthBelowHeader", tooShort}, {"LengthBeyondBytes", tooLong}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = Path(std::string(row.name) + ".flv");
        RecordWriter writer;
        WriterOpen(&writer, kAacFrame, path, 20);
        const Bytes good = AdtsFrame({0x21, 0x10, 0x05});
        WriterWriteAudio(&writer, good.data(), static_cast<int>(good.size()));
        const Bytes piece = AnnexB({&kSps, &kPps, &kIdr});
        WriterWriteVideo(&writer, piece.data(), static_cast<int>(piece.size()), 1e6);
        const size_t before = FileBytes(path).size();
        WriterWriteAudio(&writer, row.frame.data(), static_cast<int>(row.frame.size()));
        EXPECT_EQ(WriterRecordedMs(&writer), 0);
        WriterStop(&writer);
        EXPECT_EQ(FileBytes(path).size(), before + 4);  // the last tag's size only
    }
}

TEST_F(FlvWriterTest, VideoWithoutSoundWaitsAndOverflowsTheStreamBuffer) {
    const std::string path = Path("nosound.flv");
    ASSERT_EQ(WriterOpen(&m_oWriter, kAacFrame, path, 20), 0);
    const Bytes piece(600 * 1024, 0x11);
    EXPECT_EQ(Video(piece, 0), 0);
    EXPECT_EQ(Video(piece, 50), -1);  // beyond the 1 MiB stream buffer: dropped
    WriterStop(&m_oWriter);
    Bytes expected = FlvHeader(0);
    AppendBe(expected, 51, 4);
    EXPECT_EQ(FileBytes(path), expected);
}

// The kind comes from the extension at the very end of the whole path, in
// any case; nothing is created for a path of no known kind.
TEST_F(FlvWriterTest, FileKindFromTheEndOfThePath) {
    struct Row {
        const char* name;
        std::string path;
        int kind;
    };
    const std::string longFolder =
        std::string(100, 'd') + "/" + std::string(100, 'e') + "/" + std::string(100, 'f') + "/";
    const Row rows[] = {
        {"FlvInCapitals", "A.FLV", RecordKind_Flv},
        {"Mp3", "a.mp3", RecordKind_Mp3},
        {"Mp3NotAtTheEnd", "a.mp3.flv", RecordKind_Flv},
        {"FolderNamedLikeMp3", "a.mp3s/", RecordKind_None},
        {"Mp4", "a.mp4", RecordKind_Mp4},
        {"NoExtension", "a", RecordKind_None},
        {"PathLongerThan255", longFolder + "a.Mp3", RecordKind_Mp3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RecordKindOfPath(row.path), row.kind);
        std::filesystem::create_directories(Path(longFolder));
        const std::string path = Path(row.path);
        RecordWriter writer;
        const bool writes = row.kind == RecordKind_Flv || row.kind == RecordKind_Mp3;
        EXPECT_EQ(WriterOpen(&writer, 1152, path, row.kind == RecordKind_Flv ? 20 : 0),
                  writes ? 0 : -1);
        WriterStop(&writer);
        const bool file = std::filesystem::is_regular_file(path) ||
                          (!path.empty() && path.back() == '/' &&
                           std::filesystem::is_regular_file(path.substr(0, path.size() - 1)));
        EXPECT_EQ(file, writes);
    }
}

// A NAL unit longer than the record it is taken into is dropped, not copied
// past the record's buffer; the splitter goes on with the next unit.
TEST_F(FlvWriterTest, UnitLargerThanItsRecordIsDropped) {
    FlvMuxer muxer;
    ASSERT_EQ(FlvMuxerOpen(&muxer, kAacFrame, Path("units.flv"), 20), 0);
    const Bytes big = {0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const Bytes small = {0x41, 0x9A, 0x21};
    const Bytes piece = AnnexB({&big, &small});
    // In state 1 the piece only waits in the stream buffer.
    ASSERT_EQ(FlvMuxerWriteVideo(&muxer, piece.data(), static_cast<int>(piece.size()), 0), 0);
    NALU_t* unit = AllocNALU(4);
    ASSERT_NE(unit, nullptr);
    ASSERT_EQ(ExtractNALU(&muxer, unit), 0);
    EXPECT_EQ(Bytes(unit->pData, unit->pData + unit->nLength), small);
    EXPECT_EQ(unit->nType, 1);
    EXPECT_EQ(ExtractNALU(&muxer, unit), -1);
    FreeNALU(unit);
    FlvMuxerFinish(&muxer);
}

// An MP3 record is an Info frame, then the encoder's frames as they came:
// the Info frame (filled in at the stop) holds their count and the file's
// size, so players know the length without guessing it from the bit rate.
TEST_F(FlvWriterTest, Mp3StreamIsAnInfoFrameAndTheEncodersBytes) {
    const std::string path = Path("sound.mp3");
    ASSERT_EQ(WriterOpen(&m_oWriter, 1152, path, 0), 0);
    Bytes frames;
    for (int i = 0; i < 10; ++i) {
        const Bytes piece(417, static_cast<uint8_t>(i));
        WriterWriteAudio(&m_oWriter, piece.data(), static_cast<int>(piece.size()));
        Append(frames, piece);
    }
    // 10 frames of 1152 samples: 261.22 ms, not the 260 of whole 26 ms steps.
    EXPECT_NEAR(WriterRecordedMs(&m_oWriter), 10 * 1152 * 1000.0 / 44100, 1e-9);
    // Video pieces go nowhere in a sound record.
    const Bytes piece = AnnexB({&kSps});
    EXPECT_EQ(WriterWriteVideo(&m_oWriter, piece.data(), static_cast<int>(piece.size()), 0), 0);
    WriterStop(&m_oWriter);
    EXPECT_EQ(WriterRecordedMs(&m_oWriter), 0);
    EXPECT_EQ(WriterError(&m_oWriter), 0);
    EXPECT_TRUE(WriterHasMedia(&m_oWriter));

    const Bytes bytes = FileBytes(path);
    ASSERT_GT(bytes.size(), frames.size());
    const size_t info = bytes.size() - frames.size();
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<long>(info), bytes.end()), frames);
    // An MPEG-1 layer III frame header (64 kbit/s, 44.1 kHz, mono), "Info"
    // after its side information, then the flags, the frame count and the
    // byte count, big-endian.
    ASSERT_GT(info, 36u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1] & 0xFE, 0xFA);
    const std::string head(bytes.begin(), bytes.begin() + static_cast<long>(info));
    const size_t tag = head.find("Info");
    ASSERT_NE(tag, std::string::npos);
    auto be32 = [&](size_t at) {
        return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 |
               uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
    };
    ASSERT_EQ(be32(tag + 4) & 3u, 3u);  // frame and byte counts present
    EXPECT_EQ(be32(tag + 8), 10u);
    EXPECT_EQ(be32(tag + 12), bytes.size());
}

}  // namespace
