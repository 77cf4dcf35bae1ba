// FlvMuxer: the FLV side of the record writer, our own muxer. It splits the
// H.264 byte stream of the video encoder into NAL units, builds the AVC
// sequence header from the stream's SPS and PPS, takes the AAC configuration
// from the ADTS header in front of every sound frame, and writes one FLV tag
// per sound frame and per slice. Every tag, with the previous-tag size before
// it, goes to the file in one checked write, so the file on disk is complete
// up to its last tag at any moment. The first write that fails (a full disk,
// an I/O error) ends the writing: what it left of its tag is cut off again,
// the error is kept for the record's owner, and the finish still closes the
// file with the length of what it holds.
//
// Sound tags are stamped with the sound clock (the frames written so far);
// video tags with the time their frame was handed to the encoder, which the
// caller passes with each piece. The video encoder releases a frame a while
// after it was handed in, so sound tags wait in a short queue until the video
// has caught up with them: the tags are written in time order, as players
// expect, and no sound is lost while the muxer waits for the first SPS.
//
// No locking here: the record writer serialises every call.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

// One NAL unit, made by AllocNALU with a data buffer of `nCapacity` bytes.
struct NALU_t {
    uint8_t nForbiddenBit = 0;  // first byte & 0x80, not shifted
    uint8_t nRefIdc = 0;        // first byte & 0x60, not shifted
    uint8_t nType = 0;          // first byte & 0x1F
    int nStartCodeLen = 0;      // 4, set by the splitter
    int nLength = 0;            // bytes, header byte included, start code excluded
    int nCapacity = 0;
    uint8_t* pData = nullptr;  // owned
    int nSliceClass = 0;       // kSliceI/P/B, or 6, 7, 8 for SEI, SPS, PPS
};

inline constexpr int kSliceClassI = 15;  // I or SI slice
inline constexpr int kSliceClassP = 16;  // P or SP slice
inline constexpr int kSliceClassB = 17;

// The fields of an ADTS header (ISO/IEC 13818-7), in the order it holds them.
struct AdtsHeader {
    int syncword = 0;
    int id = 0;
    int layer = 0;
    int protection_absent = 0;
    int profile = 0;
    int sampling_frequency_index = 0;
    int private_bit = 0;
    int channel_configuration = 0;
    int original_copy = 0;
    int home = 0;
    int copyright_identification_bit = 0;
    int copyright_identification_start = 0;
    int aac_frame_length = 0;
    int adts_buffer_fullness = 0;
    int number_of_raw_data_blocks_in_frame = 0;
};

inline constexpr int kAdtsHeaderBytes = 7;
inline constexpr int kMuxerBufferBytes = 1 << 20;  // tag, stream and NAL unit buffers
// The metadata tag: "onMetaData" and an ECMA array of one entry, "duration".
inline constexpr int kMetaDataTagBytes = 51;
inline constexpr int kMetaDataOffset = 13;

struct FlvMuxer {
    FlvMuxer() = default;
    ~FlvMuxer();
    FlvMuxer(const FlvMuxer&) = delete;
    FlvMuxer& operator=(const FlvMuxer&) = delete;

    int m_nMetaDataSize = kMetaDataTagBytes;
    int m_nMetaDataOffset = kMetaDataOffset;
    uint8_t* m_pTagBuffer = nullptr;     // owned; also the splitter's scratch area
    uint8_t* m_pStreamBuffer = nullptr;  // owned; H.264 bytes not yet split
    int m_nStreamLength = 0;
    int m_nFd = -1;  // owned; -1 when the file could not be created (or m_pOut is used)
    std::FILE* m_pOut = nullptr;  // owned; a caller's stream (a live sink) in place of the file
    // The previous-tag size and the tag, put together so each tag reaches
    // the file in one write and a killed process leaves no half tag behind.
    std::vector<uint8_t> m_vWriteBuffer;
    int64_t m_nFileEnd = 0;        // bytes of whole tags in the file
    int m_nWriteError = 0;         // errno of the first write that failed, 0 while none has
    int m_nMediaTags = 0;          // sound frames and slices in the file (not the headers)
    double m_dWrittenSoundMs = 0;  // end of the last sound tag in the file, as players read it
    int m_nDurationSecond = 0;     // whole seconds last written into the metadata slot
    int m_nPrevTagSize = 0;
    int m_nState = 0;              // 0 closed, then 1 to 4 (see the writer's states)
    double m_dSoundClock = 0;      // ms of sound written; stamps the sound tags
    double m_dSoundStep = 0;       // ms per sound frame, exact
    AdtsHeader m_oAdts;            // the last ADTS header read
    NALU_t* m_pCurUnit = nullptr;  // owned
    NALU_t* m_pSpsUnit = nullptr;  // owned
    NALU_t* m_pPpsUnit = nullptr;  // owned

    // Where each piece of the stream buffer ends and the time its frame was
    // handed in, so a NAL unit is stamped with the time of its own frame.
    struct Piece {
        int nEnd;
        double dStampMs;
    };
    std::deque<Piece> m_dqPieces;
    // Sound tags (whole, header included) not yet written, oldest first.
    struct HeldTag {
        double dStampMs;
        std::vector<uint8_t> vBytes;
    };
    std::deque<HeldTag> m_dqHeldSound;
    double m_dLastVideoStamp = -1;  // stamp of the last video tag written, -1 before any
};

// How long a sound tag may wait for the video to catch up before it is
// written anyway: more than the encoder's look-ahead plus the video queue's
// bound, so the wait ends early only when the video has stopped.
inline constexpr double kMaxSoundHoldMs = 4000;

// Opens the muxer on `path`: `frameSize` samples per sound frame at 44.1 kHz,
// `videoRate` frames per second. Nothing is created unless both are above 0.
// 0 when the muxer is open (even if the file could not be created), -1 when
// it could not be; a file whose header cannot be written is removed again
// and leaves m_nFd at -1 and m_nWriteError set.
int FlvMuxerOpen(FlvMuxer* muxer, int frameSize, const std::string& path, int videoRate);
// The same on a stream the caller opened (the live stream's byte sink): the
// muxer owns `out` from here on, and closes it at the finish. `label` names
// it in the log.
int FlvMuxerOpenOn(FlvMuxer* muxer, int frameSize, std::FILE* out, const std::string& label,
                   int videoRate);
// One ADTS frame of `length` bytes.
void FlvMuxerWriteAudio(FlvMuxer* muxer, const uint8_t* data, int length);
// One piece of H.264 byte stream of the frame handed in at `stampMs`; -1 when
// it does not fit the stream buffer (it is dropped), else 0.
int FlvMuxerWriteVideo(FlvMuxer* muxer, const uint8_t* data, int length, double stampMs);
// Writes what is held, the metadata tag with the duration of the sound in
// the file and the last tag's size, and closes.
void FlvMuxerFinish(FlvMuxer* muxer);

// A zero-filled record with a zero-filled buffer of `capacity` bytes; null
// (after logging) when either cannot be allocated.
NALU_t* AllocNALU(int capacity);
void FreeNALU(NALU_t* unit);
// Takes the next NAL unit of the stream buffer into `unit`: 0, or -1 when the
// buffer holds no start code (or too few bytes). `stampMs`, when given, gets
// the time of the piece the unit began in.
int ExtractNALU(FlvMuxer* muxer, NALU_t* unit, double* stampMs = nullptr);
// Sets the slice class of `unit` from its type and, for slices, its
// slice_type.
void ClassifyNALU(NALU_t* unit);
// The AVCDecoderConfigurationRecord of `sps` and `pps` into `out` (room for
// sps + pps lengths + 11 bytes); returns its length.
int BuildAvcConfig(const NALU_t* sps, const NALU_t* pps, uint8_t* out);
// The metadata tag for a recording of `soundClockMs`.
void BuildMetaDataTag(double soundClockMs, uint8_t* out);
// Reads the ADTS header at `data` into `out`; false (and `out` untouched)
// when `data` does not start with one.
bool ReadAdtsHeader(const uint8_t* data, int length, AdtsHeader* out);
// Writes a 7-byte ADTS header for a raw frame of `payloadBytes`.
void WriteAdtsHeader(int profile, int samplingFrequencyIndex, int channelConfiguration,
                     int payloadBytes, uint8_t* out);
