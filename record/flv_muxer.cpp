#include "record/flv_muxer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/log.h"
#include "platform/file_io.h"

namespace {

const char kLogFile[] = "DeDOvuzud.txt";
const char kLogModule[] = "RecordWriter";

constexpr uint8_t kTagSound = 8;
constexpr uint8_t kTagVideo = 9;
constexpr int kTagHeaderBytes = 11;
constexpr int kNalTypeSlice = 1;
constexpr int kNalTypeIdr = 5;
constexpr int kNalTypeSei = 6;
constexpr int kNalTypeSps = 7;
constexpr int kNalTypePps = 8;
constexpr int kSoundRate = 44100;  // both sound codecs run at 44.1 kHz

void PutBe16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutBe24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 16);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v);
}
void PutBe32(uint8_t* p, uint32_t v) {
    PutBe16(p, v >> 16);
    PutBe16(p + 2, v);
}

// The 11-byte tag header. The time stamp is the clock truncated to whole
// milliseconds: its low 24 bits, then the extension byte with bits 24 to 31,
// so long recordings do not wrap back to 0.
void PutTagHeader(uint8_t* p, uint8_t type, int dataSize, double stampMs) {
    // A stamp of 16777221.9 ms becomes 0x01000005, stored as 00 00 05 with 01 in the extension
    // byte. Zero and negative stamps give 0. The last three bytes are the stream id, 0 in FLV.
    const uint32_t ms = stampMs > 0 ? static_cast<uint32_t>(stampMs) : 0;
    p[0] = type;
    PutBe24(p + 1, static_cast<uint32_t>(dataSize));
    PutBe24(p + 4, ms & 0xFFFFFF);
    p[7] = static_cast<uint8_t>(ms >> 24);
    PutBe24(p + 8, 0);
}

bool HasOutput(const FlvMuxer* m) {
    return m->m_nFd >= 0 || m->m_pOut != nullptr;
}

// Writes all `size` bytes at `offset` of the output; false (errno set) on a
// failure. A caller's stream (a live sink) is written through its own seek:
// it passes on only the bytes past what it has, so a rewrite of the
// metadata slot costs it nothing.
bool WriteAt(FlvMuxer* m, const void* data, size_t size, int64_t offset) {
    if (m->m_pOut != nullptr) {
        errno = 0;
        if (::fseeko(m->m_pOut, static_cast<off_t>(offset), SEEK_SET) != 0 ||
            std::fwrite(data, 1, size, m->m_pOut) != size || std::fflush(m->m_pOut) != 0) {
            if (errno == 0) {
                errno = EIO;
            }
            return false;
        }
        return true;
    }
    return platform::WriteFullyAt(m->m_nFd, data, size, offset);
}

// The first failed write ends the writing: the bytes it left of its tag are
// cut off, so the file ends with a whole tag.
void FailWrite(FlvMuxer* m) {
    m->m_nWriteError = errno != 0 ? errno : EIO;
    Zt_Log(kLogFile, 3, kLogModule, "record file: write failed, recording ends: %s",
           std::strerror(m->m_nWriteError));
    if (m->m_nFd >= 0 && ::ftruncate(m->m_nFd, static_cast<off_t>(m->m_nFileEnd)) != 0) {
        Zt_Log(kLogFile, 2, kLogModule, "record file: cannot cut off the failed tag: %s",
               std::strerror(errno));
    }
}

// Writes the previous-tag size and `size` bytes of tag in one write; false
// when nothing more is written to the file (it failed now or before).
bool WriteTag(FlvMuxer* m, const uint8_t* tag, int size) {
    if (!HasOutput(m) || m->m_nWriteError != 0) {
        return false;
    }
    std::vector<uint8_t>& out = m->m_vWriteBuffer;
    out.resize(4 + static_cast<size_t>(size));
    PutBe32(out.data(), static_cast<uint32_t>(m->m_nPrevTagSize));
    std::memcpy(out.data() + 4, tag, static_cast<size_t>(size));
    if (!WriteAt(m, out.data(), out.size(), m->m_nFileEnd)) {
        FailWrite(m);
        return false;
    }
    m->m_nFileEnd += static_cast<int64_t>(out.size());
    m->m_nPrevTagSize = size;
    return true;
}

// Once a second of sound in the file the metadata slot gets the duration so
// far, so a file whose recording never finished still tells its length, and
// never more than it holds.
void UpdateDuration(FlvMuxer* m) {
    const int second = static_cast<int>(m->m_dWrittenSoundMs / 1000);
    if (!HasOutput(m) || m->m_nWriteError != 0 || second == m->m_nDurationSecond) {
        return;
    }
    m->m_nDurationSecond = second;
    uint8_t meta[kMetaDataTagBytes];
    BuildMetaDataTag(second * 1000.0, meta);
    // In place: the slot's bytes are in the file already.
    if (!WriteAt(m, meta + 40, 8, m->m_nMetaDataOffset + 40)) {
        FailWrite(m);
    }
}

// A sound tag (stamped `stampMs`) into the file.
void WriteSoundTag(FlvMuxer* m, const uint8_t* tag, int size, double stampMs) {
    if (WriteTag(m, tag, size)) {
        ++m->m_nMediaTags;
        // A player takes the stamp as the frame's start, so the sound in
        // the file lasts one frame past it.
        m->m_dWrittenSoundMs = stampMs + m->m_dSoundStep;
        UpdateDuration(m);
    }
}

void WriteHeldSound(FlvMuxer* m, double upToMs) {
    while (!m->m_dqHeldSound.empty() && m->m_dqHeldSound.front().dStampMs <= upToMs) {
        const FlvMuxer::HeldTag& held = m->m_dqHeldSound.front();
        WriteSoundTag(m, held.vBytes.data(), static_cast<int>(held.vBytes.size()), held.dStampMs);
        m->m_dqHeldSound.pop_front();
    }
}

// The sound tag's first byte: AAC, its rate, 16-bit, and the sound type
// the format fixes for AAC (stereo; the real channel count is in the
// stream's configuration).
uint8_t SoundByte(const AdtsHeader& adts) {
    const int rate = adts.sampling_frequency_index == 4 ? 3 : 2;
    return static_cast<uint8_t>(0xA3 | (rate << 2));
}

// Reads ue(v) MSB first from `data` at bit `bit`; false past the end.
bool ReadUe(const uint8_t* data, int bytes, int& bit, uint32_t& value) {
    const int total = bytes * 8;
    auto next = [&](uint32_t& b) {
        if (bit >= total) {
            return false;
        }
        b = (data[bit / 8] >> (7 - bit % 8)) & 1;
        ++bit;
        return true;
    };
    // Counts the zeros before the first 1, then reads as many bits after it: 00101 has two zeros,
    // then 01, so the value is 1 + 4 - 1 = 4. More than 32 zeros are refused, which bounds the
    // shift below.
    int zeros = 0;
    uint32_t b = 0;
    while (true) {
        if (!next(b)) {
            return false;
        }
        if (b == 1) {
            break;
        }
        if (++zeros > 32) {
            return false;
        }
    }
    uint64_t bits = 0;
    for (int i = 0; i < zeros; ++i) {
        if (!next(b)) {
            return false;
        }
        bits = (bits << 1) | b;
    }
    value = static_cast<uint32_t>(bits + (uint64_t{1} << zeros) - 1);
    return true;
}

// Takes null pointers and leaves null ones behind, so it serves an open that failed halfway as
// well as a normal finish.
void FreeBuffers(FlvMuxer* m) {
    std::free(m->m_pTagBuffer);
    std::free(m->m_pStreamBuffer);
    m->m_pTagBuffer = nullptr;
    m->m_pStreamBuffer = nullptr;
    FreeNALU(m->m_pCurUnit);
    FreeNALU(m->m_pSpsUnit);
    FreeNALU(m->m_pPpsUnit);
    m->m_pCurUnit = m->m_pSpsUnit = m->m_pPpsUnit = nullptr;
}

}  // namespace

FlvMuxer::~FlvMuxer() {
    FlvMuxerFinish(this);
}

NALU_t* AllocNALU(int capacity) {
    auto* unit = static_cast<NALU_t*>(std::calloc(1, sizeof(NALU_t)));
    if (unit == nullptr) {
        Zt_Log(kLogFile, 3, kLogModule, "AllocNALU Error: Allocate Meory To NALU_t Failed ");
        return nullptr;
    }
    unit->nCapacity = capacity;
    unit->pData = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(capacity), 1));
    if (unit->pData == nullptr) {
        std::free(unit);
        Zt_Log(kLogFile, 3, kLogModule, "AllocNALU Error: Allocate Meory To NALU_t Buffer Failed ");
        return nullptr;
    }
    return unit;
}

void FreeNALU(NALU_t* unit) {
    if (unit != nullptr) {
        std::free(unit->pData);
        std::free(unit);
    }
}

namespace {

// FlvMuxerOpen on `path`, or on `given` (owned from here on) when not null.
int OpenMuxer(FlvMuxer* m, int frameSize, const std::string& path, int videoRate,
              std::FILE* given) {
    if (frameSize <= 0 || videoRate <= 0) {
        if (given != nullptr) {
            std::fclose(given);
        }
        return -1;
    }
    FlvMuxerFinish(m);
    // Every buffer first, so a failure leaves no file behind and the muxer
    // never works with a missing record.
    m->m_pCurUnit = AllocNALU(kMuxerBufferBytes);
    m->m_pSpsUnit = AllocNALU(kMuxerBufferBytes);
    m->m_pPpsUnit = AllocNALU(kMuxerBufferBytes);
    m->m_pTagBuffer = static_cast<uint8_t*>(std::calloc(kMuxerBufferBytes, 1));
    m->m_pStreamBuffer = static_cast<uint8_t*>(std::calloc(kMuxerBufferBytes, 1));
    if (!m->m_pCurUnit || !m->m_pSpsUnit || !m->m_pPpsUnit || !m->m_pTagBuffer ||
        !m->m_pStreamBuffer) {
        Zt_Log(kLogFile, 3, kLogModule, "%s: no memory for the muxer's buffers", path.c_str());
        FreeBuffers(m);
        if (given != nullptr) {
            std::fclose(given);
        }
        return -1;
    }
    m->m_nStreamLength = 0;
    m->m_dSoundStep = frameSize * 1000.0 / kSoundRate;
    m->m_dSoundClock = 0;
    m->m_oAdts = AdtsHeader{};
    m->m_dqPieces.clear();
    m->m_dqHeldSound.clear();
    m->m_dLastVideoStamp = -1;
    m->m_nMetaDataSize = kMetaDataTagBytes;
    m->m_nMetaDataOffset = kMetaDataOffset;
    m->m_nDurationSecond = 0;
    m->m_nFileEnd = 0;
    m->m_nWriteError = 0;
    m->m_nMediaTags = 0;
    m->m_dWrittenSoundMs = 0;
    m->m_pOut = given;
    m->m_nFd = given != nullptr
                   ? -1
                   : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!HasOutput(m)) {
        m->m_nWriteError = errno;
        Zt_Log(kLogFile, 3, kLogModule, "cannot create %s: %s", path.c_str(), std::strerror(errno));
    } else {
        m->m_vWriteBuffer.reserve(kMuxerBufferBytes + 64);
        // The header, the first previous-tag size (0) and a valid metadata
        // slot (duration 0), so a file whose recording never finished still
        // reads from its start.
        uint8_t head[13 + kMetaDataTagBytes] = {'F', 'L', 'V', 0x01, 0x05, 0, 0, 0, 9, 0, 0, 0, 0};
        BuildMetaDataTag(0, head + 13);
        if (!WriteAt(m, head, sizeof(head), 0)) {
            m->m_nWriteError = errno != 0 ? errno : EIO;
            Zt_Log(kLogFile, 3, kLogModule, "cannot write %s: %s", path.c_str(),
                   std::strerror(m->m_nWriteError));
            if (m->m_pOut != nullptr) {
                std::fclose(m->m_pOut);
                m->m_pOut = nullptr;
            } else {
                ::close(m->m_nFd);
                ::unlink(path.c_str());
                m->m_nFd = -1;
            }
        } else {
            m->m_nFileEnd = sizeof(head);
        }
    }
    m->m_nPrevTagSize = kMetaDataTagBytes;
    m->m_nState = 1;
    return 0;
}

}  // namespace

int FlvMuxerOpen(FlvMuxer* m, int frameSize, const std::string& path, int videoRate) {
    return OpenMuxer(m, frameSize, path, videoRate, nullptr);
}

int FlvMuxerOpenOn(FlvMuxer* m, int frameSize, std::FILE* out, const std::string& label,
                   int videoRate) {
    if (out == nullptr) {
        return -1;
    }
    return OpenMuxer(m, frameSize, label, videoRate, out);
}

void FlvMuxerWriteAudio(FlvMuxer* m, const uint8_t* data, int length) {
    if (m->m_nState == 0 || m->m_nWriteError != 0 || data == nullptr || length <= 0) {
        return;
    }
    const bool fresh = ReadAdtsHeader(data, length, &m->m_oAdts);
    if (m->m_nState == 1) {
        if (!fresh) {
            return;  // the configuration can only come from a real header
        }
        uint8_t* tag = m->m_pTagBuffer;
        PutTagHeader(tag, kTagSound, 4, 0);
        tag[11] = SoundByte(m->m_oAdts);
        tag[12] = 0x00;
        // AudioSpecificConfig: object type = ADTS profile + 1 (2 for AAC LC),
        // sampling frequency index, channel configuration.
        const int objectType = m->m_oAdts.profile + 1;
        const int sfi = m->m_oAdts.sampling_frequency_index;
        tag[13] = static_cast<uint8_t>((objectType << 3) | (sfi >> 1));
        tag[14] = static_cast<uint8_t>(((sfi & 1) << 7) | (m->m_oAdts.channel_configuration << 3));
        WriteTag(m, tag, 15);
        m->m_nState = 2;
        return;  // this first frame's sound is not written
    }
    const int headerBytes = m->m_oAdts.protection_absent ? kAdtsHeaderBytes : kAdtsHeaderBytes + 2;
    const int frameBytes = m->m_oAdts.aac_frame_length;
    if (frameBytes < headerBytes || frameBytes > length) {
        Zt_Log(kLogFile, 2, kLogModule, "sound frame dropped: ADTS length %d of %d bytes",
               frameBytes, length);
        return;
    }
    const int payload = frameBytes - headerBytes;
    const int dataSize = payload + 2;
    if (kTagHeaderBytes + dataSize > kMuxerBufferBytes) {
        return;
    }
    m->m_dSoundClock += m->m_dSoundStep;
    std::vector<uint8_t> tag(static_cast<size_t>(kTagHeaderBytes + dataSize));
    PutTagHeader(tag.data(), kTagSound, dataSize, m->m_dSoundClock);
    tag[11] = SoundByte(m->m_oAdts);
    tag[12] = 0x01;
    std::memcpy(tag.data() + 13, data + headerBytes, static_cast<size_t>(payload));
    if (m->m_dLastVideoStamp >= m->m_dSoundClock) {
        WriteSoundTag(m, tag.data(), static_cast<int>(tag.size()), m->m_dSoundClock);
        return;
    }
    m->m_dqHeldSound.push_back({m->m_dSoundClock, std::move(tag)});
    WriteHeldSound(m, m->m_dSoundClock - kMaxSoundHoldMs);
}

int FlvMuxerWriteVideo(FlvMuxer* m, const uint8_t* data, int length, double stampMs) {
    if (m->m_nState == 0 || m->m_nWriteError != 0 || data == nullptr || length <= 0) {
        return 0;
    }
    if (m->m_nStreamLength + length > kMuxerBufferBytes) {
        return -1;
    }
    std::memcpy(m->m_pStreamBuffer + m->m_nStreamLength, data, static_cast<size_t>(length));
    m->m_nStreamLength += length;
    m->m_dqPieces.push_back({m->m_nStreamLength, stampMs});
    double unitStamp = stampMs;
    if (m->m_nState == 2 && ExtractNALU(m, m->m_pSpsUnit) == 0) {
        ClassifyNALU(m->m_pSpsUnit);
        // The configuration record copies bytes 1 to 3 of the SPS.
        if (m->m_pSpsUnit->nType == kNalTypeSps && m->m_pSpsUnit->nLength >= 4) {
            m->m_nState = 3;
        }
    }
    if (m->m_nState == 3 && ExtractNALU(m, m->m_pPpsUnit, &unitStamp) == 0) {
        ClassifyNALU(m->m_pPpsUnit);
        if (m->m_pPpsUnit->nType == kNalTypePps) {
            const int recordBytes = m->m_pSpsUnit->nLength + m->m_pPpsUnit->nLength + 11;
            const int dataSize = recordBytes + 5;
            if (kTagHeaderBytes + dataSize <= kMuxerBufferBytes) {
                uint8_t* tag = m->m_pTagBuffer;
                PutTagHeader(tag, kTagVideo, dataSize, unitStamp);
                tag[11] = 0x17;
                tag[12] = 0x00;
                PutBe24(tag + 13, 0);
                BuildAvcConfig(m->m_pSpsUnit, m->m_pPpsUnit, tag + 16);
                WriteTag(m, tag, kTagHeaderBytes + dataSize);
                m->m_nState = 4;
            }
        }
    }
    if (m->m_nState == 4) {
        NALU_t* unit = m->m_pCurUnit;
        while (ExtractNALU(m, unit, &unitStamp) == 0) {
            ClassifyNALU(unit);
            if (unit->nSliceClass != kSliceClassI && unit->nSliceClass != kSliceClassP &&
                unit->nSliceClass != kSliceClassB) {
                continue;
            }
            const int dataSize = unit->nLength + 9;
            if (kTagHeaderBytes + dataSize > kMuxerBufferBytes) {
                Zt_Log(kLogFile, 2, kLogModule, "slice of %d bytes too large for a tag",
                       unit->nLength);
                continue;
            }
            uint8_t* tag = m->m_pTagBuffer;
            PutTagHeader(tag, kTagVideo, dataSize, unitStamp);
            tag[11] = unit->nSliceClass == kSliceClassI ? 0x17 : 0x27;
            tag[12] = 0x01;
            PutBe24(tag + 13, 0);
            PutBe32(tag + 16, static_cast<uint32_t>(unit->nLength));
            std::memcpy(tag + 20, unit->pData, static_cast<size_t>(unit->nLength));
            WriteHeldSound(m, unitStamp);
            if (WriteTag(m, tag, kTagHeaderBytes + dataSize)) {
                ++m->m_nMediaTags;
            }
            m->m_dLastVideoStamp = unitStamp;
        }
    }
    return 0;
}

void FlvMuxerFinish(FlvMuxer* m) {
    if (m->m_nState == 0) {
        return;
    }
    WriteHeldSound(m, 1e300);
    if (HasOutput(m)) {
        // The duration of the sound the file holds, written in place; then
        // the last tag's size ends the file, as the format wants. A disk
        // that cannot take even those four bytes leaves the file ending
        // with its last whole tag, which still plays.
        uint8_t meta[kMetaDataTagBytes];
        BuildMetaDataTag(m->m_dWrittenSoundMs, meta);
        if (!WriteAt(m, meta, sizeof(meta), m->m_nMetaDataOffset) && m->m_nWriteError == 0) {
            FailWrite(m);
        }
        uint8_t last[4];
        PutBe32(last, static_cast<uint32_t>(m->m_nPrevTagSize));
        if (WriteAt(m, last, sizeof(last), m->m_nFileEnd)) {
            m->m_nFileEnd += 4;
        } else {
            if (m->m_nWriteError == 0) {
                FailWrite(m);
            }
            if (m->m_nFd >= 0 && ::ftruncate(m->m_nFd, static_cast<off_t>(m->m_nFileEnd)) != 0) {
                Zt_Log(kLogFile, 2, kLogModule, "record file: cannot cut off the last size: %s",
                       std::strerror(errno));
            }
        }
        // A file system that allocates late reports a full disk here.
        if (m->m_nFd >= 0 && ::fdatasync(m->m_nFd) != 0 && errno != EINVAL &&
            m->m_nWriteError == 0) {
            m->m_nWriteError = errno;
            Zt_Log(kLogFile, 3, kLogModule, "record file: cannot be flushed to disk: %s",
                   std::strerror(errno));
        }
        if (m->m_pOut != nullptr) {
            std::fclose(m->m_pOut);
            m->m_pOut = nullptr;
        } else {
            ::close(m->m_nFd);
            m->m_nFd = -1;
        }
        m->m_vWriteBuffer.clear();
        m->m_vWriteBuffer.shrink_to_fit();
    }
    FreeBuffers(m);
    m->m_dqPieces.clear();
    m->m_dqHeldSound.clear();
    m->m_nStreamLength = 0;
    m->m_dSoundClock = 0;
    m->m_nState = 0;
    m->m_nPrevTagSize = 0;
}

int ExtractNALU(FlvMuxer* m, NALU_t* unit, double* stampMs) {
    while (true) {
        const uint8_t* s = m->m_pStreamBuffer;
        const int len = m->m_nStreamLength;
        if (unit == nullptr || s == nullptr || len <= 3) {
            return -1;
        }
        int start = -1;
        int end = len;
        for (int i = 0; i + 3 < len; ++i) {
            int code = 0;
            if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 0 && s[i + 3] == 1) {
                code = 4;
            } else if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
                code = 3;
            }
            if (code == 0) {
                continue;
            }
            if (start < 0) {
                start = i + code;
                i += code - 1;
            } else {
                end = i;
                break;
            }
        }
        if (start < 0) {
            return -1;
        }
        const int length = end - start;
        double stamp = 0;
        for (const FlvMuxer::Piece& piece : m->m_dqPieces) {
            stamp = piece.dStampMs;
            if (piece.nEnd > start) {
                break;
            }
        }
        const bool fits = length > 0 && length <= unit->nCapacity;
        if (fits) {
            std::memcpy(unit->pData, s + start, static_cast<size_t>(length));
            unit->nLength = length;
            unit->nStartCodeLen = 4;
            unit->nForbiddenBit = unit->pData[0] & 0x80;
            unit->nRefIdc = unit->pData[0] & 0x60;
            unit->nType = unit->pData[0] & 0x1F;
        } else if (length > 0) {
            Zt_Log(kLogFile, 2, kLogModule, "NAL unit of %d bytes dropped: its buffer holds %d",
                   length, unit->nCapacity);
        }
        // Everything up to the unit's end leaves the stream buffer.
        std::memmove(m->m_pStreamBuffer, s + end, static_cast<size_t>(len - end));
        m->m_nStreamLength = len - end;
        while (!m->m_dqPieces.empty() && m->m_dqPieces.front().nEnd <= end) {
            m->m_dqPieces.pop_front();
        }
        for (FlvMuxer::Piece& piece : m->m_dqPieces) {
            piece.nEnd -= end;
        }
        if (fits) {
            if (stampMs != nullptr) {
                *stampMs = stamp;
            }
            return 0;
        }
    }
}

void ClassifyNALU(NALU_t* unit) {
    if (unit == nullptr || unit->nLength <= 0) {
        return;
    }
    if (unit->nStartCodeLen != 3 && unit->nStartCodeLen != 4) {
        Zt_Log(kLogFile, 2, kLogModule, "H264读取错误！");
    }
    switch (unit->nType) {
        case kNalTypeSlice:
        case kNalTypeIdr: {
            int bit = 0;
            uint32_t firstMb = 0;
            uint32_t sliceType = 0;
            const uint8_t* body = unit->pData + 1;
            const int bytes = unit->nLength - 1;
            if (!ReadUe(body, bytes, bit, firstMb) || !ReadUe(body, bytes, bit, sliceType)) {
                return;
            }
            // Types 5 to 9 repeat 0 to 4; the switching types SP (3) and SI (4) count as P and I.
            switch (sliceType) {
                case 0:
                case 3:
                case 5:
                case 8:
                    unit->nSliceClass = kSliceClassP;
                    break;
                case 1:
                case 6:
                    unit->nSliceClass = kSliceClassB;
                    break;
                case 2:
                case 4:
                case 7:
                case 9:
                    unit->nSliceClass = kSliceClassI;
                    break;
                default:
                    break;
            }
            break;
        }
        case kNalTypeSei:
        case kNalTypeSps:
        case kNalTypePps:
            unit->nSliceClass = unit->nType;
            break;
        default:
            break;
    }
}

// Puts profile, compatibility and level from the SPS after the version byte, so the SPS needs at
// least 4 bytes. 0xFF announces 4-byte unit lengths, which the PutBe32 before each slice must
// match; 0xE1 announces one SPS. `out` needs room for both units plus 11 bytes.
int BuildAvcConfig(const NALU_t* sps, const NALU_t* pps, uint8_t* out) {
    uint8_t* p = out;
    *p++ = 0x01;
    *p++ = sps->pData[1];
    *p++ = sps->pData[2];
    *p++ = sps->pData[3];
    *p++ = 0xFF;
    *p++ = 0xE1;
    PutBe16(p, static_cast<uint32_t>(sps->nLength));
    p += 2;
    std::memcpy(p, sps->pData, static_cast<size_t>(sps->nLength));
    p += sps->nLength;
    *p++ = 0x01;
    PutBe16(p, static_cast<uint32_t>(pps->nLength));
    p += 2;
    std::memcpy(p, pps->pData, static_cast<size_t>(pps->nLength));
    p += pps->nLength;
    return static_cast<int>(p - out);
}

void BuildMetaDataTag(double soundClockMs, uint8_t* out) {
    static const uint8_t kHead[40] = {
        0x12, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // tag header
        0x02, 0x00, 0x0A, 'o',  'n',  'M',  'e',  't',  'a',  'D',  'a',
        't',  'a',  0x08, 0x00, 0x00, 0x00, 0x01,                           // ECMA array of 1
        0x00, 0x08, 'd',  'u',  'r',  'a',  't',  'i',  'o',  'n',  0x00};  // number
    std::memcpy(out, kHead, sizeof(kHead));
    const double seconds = soundClockMs / 1000.0;
    uint64_t bits = 0;
    std::memcpy(&bits, &seconds, sizeof(bits));
    for (int i = 0; i < 8; ++i) {
        out[40 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    }
    // The object end marker closes the array and the tag.
    out[48] = 0x00;
    out[49] = 0x00;
    out[50] = 0x09;
}

// Fills `out` only when the sync bits are there, so a failed read leaves the last good header in
// place.
bool ReadAdtsHeader(const uint8_t* d, int length, AdtsHeader* out) {
    if (d == nullptr || length < kAdtsHeaderBytes || d[0] != 0xFF || (d[1] & 0xF0) != 0xF0) {
        return false;
    }
    out->syncword = (d[0] << 4) | (d[1] >> 4);
    out->id = (d[1] >> 3) & 1;
    out->layer = (d[1] >> 1) & 3;
    out->protection_absent = d[1] & 1;
    out->profile = d[2] >> 6;
    out->sampling_frequency_index = (d[2] >> 2) & 0x0F;
    out->private_bit = (d[2] >> 1) & 1;
    out->channel_configuration = ((d[2] & 1) << 2) | (d[3] >> 6);
    out->original_copy = (d[3] >> 5) & 1;
    out->home = (d[3] >> 4) & 1;
    out->copyright_identification_bit = (d[3] >> 3) & 1;
    out->copyright_identification_start = (d[3] >> 2) & 1;
    // The length has 13 bits spread over three bytes as 2, 8 and 3.
    out->aac_frame_length = ((d[3] & 3) << 11) | (d[4] << 3) | (d[5] >> 5);
    out->adts_buffer_fullness = ((d[5] & 0x1F) << 6) | (d[6] >> 2);
    out->number_of_raw_data_blocks_in_frame = d[6] & 3;
    return true;
}

// A payload of 200 makes a frame of 207 bytes, so out[4] is 0x19 and out[5] 0xFF. The 13-bit
// length field limits header and payload together to 8191 bytes.
void WriteAdtsHeader(int profile, int sfi, int channels, int payloadBytes, uint8_t* out) {
    const int frameLength = payloadBytes + kAdtsHeaderBytes;
    out[0] = 0xFF;
    out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
    out[2] = static_cast<uint8_t>((profile << 6) | (sfi << 2) | (channels >> 2));
    out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((frameLength >> 11) & 3));
    out[4] = static_cast<uint8_t>(frameLength >> 3);
    out[5] = static_cast<uint8_t>(((frameLength & 7) << 5) | 0x1F);  // fullness 0x7FF: VBR
    out[6] = 0xFC;
}
