// The frame channel's wire format: the shared-memory channel between the
// kernel (writer) and its readers (qmvcam, the panel's preview, the outputs):
// names, the region's size and the layout of the one packet the region holds.
// Header-only, and a build target of its own (qm_channel_wire), so a reader
// needs nothing else of the kernel.
//
// Region "VCAM_SHARE_MEM_FILE_NAME" of kVCamShareMemSize bytes holds, from its
// start, one packet: a 12-byte header and nDataLen pixel bytes (a bottom-up
// BGR24 frame, rows padded to 4 bytes). Integers are little-endian. After each
// packet the writer signals "ZADEDI_READEVENT_INFORM" (auto-reset, at most one
// pending signal); "ZADEDI_WRITEEVENT_INFORM" exists only so the pair does.
// "ZADEDI_OUTPUTEVENT_INFORM" is signalled after each packet too, for the
// host's own outputs (the PipeWire camera, the loopback feed), so they never
// take the read event's signal from a device reader.
// Nothing locks the region between processes: a reader copying while a packet
// is written can see a mixed frame.
//
// Every reader sees every frame: the auto-reset event wakes only one
// waiter, so the writer also counts its packets in the region's last eight
// bytes, past anything a packet reaches: kVCamSequenceMagic at
// kVCamOffsetSequenceMagic says the count is kept, and the 32-bit count at
// kVCamOffsetSequence grows by one after each packet is whole. A reader
// waits on the count (a futex: the writer wakes all of them) and copies when
// it moved. A reader that finds no magic (an older writer) waits on the
// event as before. The 12-byte header keeps its layout.
//
// Isolation: when the environment variable QMHOST_VCAM_NAME_PREFIX is set, it
// is put before each of the three names, so a test (or a second instance) has
// a channel of its own. Writer and reader must see the same value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

inline constexpr char kVCamShareMemName[] = "VCAM_SHARE_MEM_FILE_NAME";
inline constexpr char kVCamWriteEventName[] = "ZADEDI_WRITEEVENT_INFORM";
inline constexpr char kVCamReadEventName[] = "ZADEDI_READEVENT_INFORM";
inline constexpr char kVCamOutputEventName[] = "ZADEDI_OUTPUTEVENT_INFORM";
inline constexpr char kVCamNamePrefixEnv[] = "QMHOST_VCAM_NAME_PREFIX";
// One writer per channel: the host holds an exclusive flock on this
// shared-memory object (holding its process id) while it runs. Readers never
// take it.
inline constexpr char kVCamWriterLockName[] = "VCAM_SHARE_MEM_FILE_NAME.lock";

// 4,915,200 (a 1280 × 1280 × 24-bit picture) plus 100 bytes of slack.
inline constexpr unsigned kVCamShareMemSize = 4915300;

// Offsets of the header fields from the region's start.
inline constexpr size_t kVCamOffsetReserved = 0;  // always 0
inline constexpr size_t kVCamOffsetMark1 = 1;     // 1
inline constexpr size_t kVCamOffsetMark2 = 2;     // 1
inline constexpr size_t kVCamOffsetScale = 3;     // floor(sqrt(nDataLen / 14400))
inline constexpr size_t kVCamOffsetTime = 4;      // Unix seconds, low 32 bits
inline constexpr size_t kVCamOffsetDataLen = 8;   // pixel bytes that follow
inline constexpr size_t kVCamHeaderSize = 12;
inline constexpr size_t kVCamOffsetPixels = kVCamHeaderSize;

inline constexpr uint8_t kVCamMark = 1;
// The byte size of an 80 × 60 picture of 24 bits: nScale is the width / 80 of
// a 4:3 frame.
inline constexpr unsigned kVCamScaleUnit = 14400;
// The frame count at the region's end (4-byte aligned: futexes need it).
inline constexpr size_t kVCamTailSize = 8;
inline constexpr size_t kVCamOffsetSequenceMagic = kVCamShareMemSize - kVCamTailSize;
inline constexpr size_t kVCamOffsetSequence = kVCamShareMemSize - 4;
inline constexpr uint32_t kVCamSequenceMagic = 0x51455351;  // "QSEQ" little-endian
static_assert(kVCamOffsetSequence % 4 == 0, "a futex word is aligned");
// The most pixel bytes a packet can carry: up to the frame count.
inline constexpr unsigned kVCamMaxDataLen = kVCamShareMemSize - kVCamHeaderSize - kVCamTailSize;

// The packet's header as values (the region holds it little-endian, packed).
struct VCamFramePacket {
    uint8_t nReserved = 0;
    uint8_t nMark1 = 0;
    uint8_t nMark2 = 0;
    uint8_t nScale = 0;
    uint32_t nTime = 0;
    uint32_t nDataLen = 0;
};

inline uint32_t VCamLoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void VCamStoreU32(uint8_t* p, uint32_t value) {
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
    p[2] = uint8_t(value >> 16);
    p[3] = uint8_t(value >> 24);
}

// floor(sqrt(dataLen / 14400)), in integers so no rounding can move it.
inline unsigned VCamScaleOf(uint32_t dataLen) {
    const uint32_t units = dataLen / kVCamScaleUnit;
    uint32_t root = 0;
    while ((root + 1) * (root + 1) <= units) {
        ++root;
    }
    return root;
}

// Reads the header at the start of a region of `regionSize` bytes. True when
// it is a packet a reader may use: both marks 1 and the pixels inside the
// region. A region the writer has not written yet (all zeros) is refused.
inline bool VCamValidatePacketHeader(const void* region, size_t regionSize,
                                     VCamFramePacket* out = nullptr) {
    if (region == nullptr || regionSize < kVCamHeaderSize) {
        return false;
    }
    const auto* p = static_cast<const uint8_t*>(region);
    VCamFramePacket packet;
    packet.nReserved = p[kVCamOffsetReserved];
    packet.nMark1 = p[kVCamOffsetMark1];
    packet.nMark2 = p[kVCamOffsetMark2];
    packet.nScale = p[kVCamOffsetScale];
    packet.nTime = VCamLoadU32(p + kVCamOffsetTime);
    packet.nDataLen = VCamLoadU32(p + kVCamOffsetDataLen);
    if (packet.nMark1 != kVCamMark || packet.nMark2 != kVCamMark ||
        packet.nDataLen > regionSize - kVCamHeaderSize) {
        return false;
    }
    if (out != nullptr) {
        *out = packet;
    }
    return true;
}

// A prefix becomes part of POSIX object names ("/" + prefix + name): only
// letters, digits, '_', '-' and '.' are accepted, and at most 128 of them, so
// no value can reach outside the flat name space or exceed NAME_MAX.
inline bool VCamIsValidNamePrefix(std::string_view prefix) {
    constexpr size_t kMaxPrefix = 128;
    if (prefix.size() > kMaxPrefix) {
        return false;
    }
    for (char c : prefix) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The prefix from QMHOST_VCAM_NAME_PREFIX ("" when unset). False when it is
// set but not a valid prefix: the caller then opens no channel at all rather
// than fall back to the product's names.
inline bool VCamNamePrefixFromEnv(std::string& prefix) {
    const char* value = std::getenv(kVCamNamePrefixEnv);
    prefix = value != nullptr ? value : "";
    return VCamIsValidNamePrefix(prefix);
}
