// The shared-memory sound channel beside the frame channel: the program sound
// (what the play list plays, as heard, volume applied) and the chosen sound
// input, each in a ring of 16-bit stereo samples, for the outputs that carry
// sound (the virtual microphone). Header-only, like v_cam_frame_packet.h, so
// a reader needs nothing else of the kernel.
//
// Region "VCAM_SOUND_MEM_FILE_NAME" (with QMHOST_VCAM_NAME_PREFIX before it,
// mode 0600) of kVSoundShareMemSize bytes:
//   0   u32 magic kVSoundMagic, u32 version 1, u32 streams (2), u32 ring
//       frames (kVSoundRingFrames), u32 reader flags (below), then zeros up
//       to 64.
//   64  one 64-byte stream header a stream (player, then input):
//       u32 sequence (odd while the writer changes the anchor), u32 rate,
//       u64 frames written so far, i64 when the last frame written ends, as
//       CLOCK_MONOTONIC nanoseconds at which it is heard (the player's
//       output latency added; the capture time for the input).
//   192 the player's ring, then the input's: kVSoundRingFrames stereo frames
//       each (4 bytes a frame: left, right, little-endian).
// Frame n of a stream lies at ring position n % kVSoundRingFrames. Nothing
// waits: one writer a stream stores the samples, then the count (release);
// a reader takes the count (acquire), copies, and drops what the writer
// overwrote meanwhile (frames older than count − ring). A reader that falls
// behind loses sound, never delays the writer.
// The reader flags are the one thing readers write: kVSoundFlagMuteSpeakers
// asks the player to play silence on the speakers (the sound still goes into
// the ring), and kVSoundFlagWantInput asks for the chosen input in its ring.
// Integers are little-endian; counters are 8-byte aligned for atomic access.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr char kVSoundShareMemName[] = "VCAM_SOUND_MEM_FILE_NAME";

inline constexpr uint32_t kVSoundMagic = 0x4453'4D51;  // "QMSD"
inline constexpr uint32_t kVSoundVersion = 1;
inline constexpr uint32_t kVSoundStreams = 2;
inline constexpr uint32_t kVSoundStreamPlayer = 0;
inline constexpr uint32_t kVSoundStreamInput = 1;
inline constexpr uint32_t kVSoundChannels = 2;
inline constexpr size_t kVSoundBytesPerFrame = 2 * kVSoundChannels;
// About 1.4 s at 48 kHz: far more than a reader's period, so only a reader
// that stalls loses sound.
inline constexpr uint32_t kVSoundRingFrames = 65536;

inline constexpr uint32_t kVSoundFlagMuteSpeakers = 1u << 0;
inline constexpr uint32_t kVSoundFlagWantInput = 1u << 1;

inline constexpr size_t kVSoundOffsetMagic = 0;
inline constexpr size_t kVSoundOffsetVersion = 4;
inline constexpr size_t kVSoundOffsetStreams = 8;
inline constexpr size_t kVSoundOffsetRingFrames = 12;
inline constexpr size_t kVSoundOffsetFlags = 16;
inline constexpr size_t kVSoundOffsetStreamHeaders = 64;
inline constexpr size_t kVSoundStreamHeaderSize = 64;
// Within a stream header.
inline constexpr size_t kVSoundStreamSequence = 0;
inline constexpr size_t kVSoundStreamRate = 4;
inline constexpr size_t kVSoundStreamWritten = 8;
inline constexpr size_t kVSoundStreamEndNs = 16;

inline constexpr size_t kVSoundOffsetRings =
    kVSoundOffsetStreamHeaders + kVSoundStreams * kVSoundStreamHeaderSize;
inline constexpr size_t kVSoundRingBytes = size_t(kVSoundRingFrames) * kVSoundBytesPerFrame;
inline constexpr size_t kVSoundShareMemSize =
    kVSoundOffsetRings + kVSoundStreams * kVSoundRingBytes;

inline constexpr size_t VSoundStreamHeaderOffset(uint32_t stream) {
    return kVSoundOffsetStreamHeaders + size_t(stream) * kVSoundStreamHeaderSize;
}
inline constexpr size_t VSoundRingOffset(uint32_t stream) {
    return kVSoundOffsetRings + size_t(stream) * kVSoundRingBytes;
}

// The ring's rules, for the writer and every reader alike.

// A stream's position: frames written so far, when the last of them is
// heard, and their rate (0: nothing written yet).
struct VSoundAnchor {
    uint64_t nWritten = 0;
    int64_t nEndNs = 0;
    uint32_t nRate = 0;
};

inline uint8_t* VSoundStreamHeader(void* region, uint32_t stream) {
    return static_cast<uint8_t*>(region) + VSoundStreamHeaderOffset(stream);
}

template <typename T>
inline std::atomic_ref<T> VSoundField(uint8_t* header, size_t offset) {
    return std::atomic_ref<T>(*reinterpret_cast<T*>(header + offset));
}

// The reader flags (readers set and clear them, the writer reads them).
inline std::atomic_ref<uint32_t> VSoundFlags(void* region) {
    return VSoundField<uint32_t>(static_cast<uint8_t*>(region), kVSoundOffsetFlags);
}

// Marks a region the writer made (all zeros) or found as this layout.
inline void VSoundInitRegion(void* region) {
    auto* p = static_cast<uint8_t*>(region);
    VSoundField<uint32_t>(p, kVSoundOffsetVersion).store(kVSoundVersion);
    VSoundField<uint32_t>(p, kVSoundOffsetStreams).store(kVSoundStreams);
    VSoundField<uint32_t>(p, kVSoundOffsetRingFrames).store(kVSoundRingFrames);
    VSoundField<uint32_t>(p, kVSoundOffsetMagic).store(kVSoundMagic, std::memory_order_release);
}

inline bool VSoundRegionValid(void* region, size_t size) {
    if (region == nullptr || size < kVSoundShareMemSize) {
        return false;
    }
    auto* p = static_cast<uint8_t*>(region);
    return VSoundField<uint32_t>(p, kVSoundOffsetMagic).load(std::memory_order_acquire) ==
               kVSoundMagic &&
           VSoundField<uint32_t>(p, kVSoundOffsetVersion).load() == kVSoundVersion &&
           VSoundField<uint32_t>(p, kVSoundOffsetRingFrames).load() == kVSoundRingFrames;
}

// The writer of `stream` (one thread a stream) appends `frames` stereo
// frames at `rate`, the last of them heard at `endNs`. Never waits.
inline void VSoundWrite(void* region, uint32_t stream, const int16_t* stereo, uint32_t frames,
                        uint32_t rate, int64_t endNs) {
    uint8_t* header = VSoundStreamHeader(region, stream);
    uint8_t* ring = static_cast<uint8_t*>(region) + VSoundRingOffset(stream);
    auto written = VSoundField<uint64_t>(header, kVSoundStreamWritten);
    const uint64_t start = written.load(std::memory_order_relaxed);
    // More than a ring holds: only its last ring's worth can be read anyway.
    const uint32_t skip = frames > kVSoundRingFrames ? frames - kVSoundRingFrames : 0;
    uint64_t at = start + skip;
    const auto* from =
        reinterpret_cast<const uint8_t*>(stereo) + size_t(skip) * kVSoundBytesPerFrame;
    uint32_t left = frames - skip;
    while (left > 0) {
        const uint32_t pos = static_cast<uint32_t>(at % kVSoundRingFrames);
        const uint32_t run = std::min(left, kVSoundRingFrames - pos);
        std::memcpy(ring + size_t(pos) * kVSoundBytesPerFrame, from,
                    size_t(run) * kVSoundBytesPerFrame);
        from += size_t(run) * kVSoundBytesPerFrame;
        at += run;
        left -= run;
    }
    auto sequence = VSoundField<uint32_t>(header, kVSoundStreamSequence);
    const uint32_t seq = sequence.load(std::memory_order_relaxed);
    sequence.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    VSoundField<uint32_t>(header, kVSoundStreamRate).store(rate, std::memory_order_relaxed);
    VSoundField<int64_t>(header, kVSoundStreamEndNs).store(endNs, std::memory_order_relaxed);
    written.store(start + frames, std::memory_order_release);
    sequence.store(seq + 2, std::memory_order_release);
}

// A consistent anchor of `stream`; false when the writer kept changing it.
inline bool VSoundReadAnchor(void* region, uint32_t stream, VSoundAnchor& out) {
    uint8_t* header = VSoundStreamHeader(region, stream);
    auto sequence = VSoundField<uint32_t>(header, kVSoundStreamSequence);
    for (int tries = 0; tries < 64; ++tries) {
        const uint32_t before = sequence.load(std::memory_order_acquire);
        if (before % 2 != 0) {
            continue;
        }
        VSoundAnchor anchor;
        anchor.nWritten =
            VSoundField<uint64_t>(header, kVSoundStreamWritten).load(std::memory_order_acquire);
        anchor.nEndNs =
            VSoundField<int64_t>(header, kVSoundStreamEndNs).load(std::memory_order_relaxed);
        anchor.nRate =
            VSoundField<uint32_t>(header, kVSoundStreamRate).load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (sequence.load(std::memory_order_relaxed) == before) {
            out = anchor;
            return true;
        }
    }
    return false;
}

// Copies frames [from, from + frames) of `stream` into `out` (stereo). Frames
// the writer has not written yet, or overwrote before or while they were
// copied, are silence; returns how many of the frames were good.
inline uint32_t VSoundCopy(void* region, uint32_t stream, uint64_t from, uint32_t frames,
                           int16_t* out) {
    uint8_t* header = VSoundStreamHeader(region, stream);
    const uint8_t* ring = static_cast<uint8_t*>(region) + VSoundRingOffset(stream);
    auto written = VSoundField<uint64_t>(header, kVSoundStreamWritten);
    const uint64_t end = from + frames;
    const uint64_t before = written.load(std::memory_order_acquire);
    auto* dst = reinterpret_cast<uint8_t*>(out);
    std::memset(dst, 0, size_t(frames) * kVSoundBytesPerFrame);
    const uint64_t last = std::min(end, before);
    for (uint64_t at = from; at < last;) {
        const uint32_t pos = static_cast<uint32_t>(at % kVSoundRingFrames);
        const uint32_t run =
            static_cast<uint32_t>(std::min<uint64_t>(last - at, kVSoundRingFrames - pos));
        std::memcpy(dst + size_t(at - from) * kVSoundBytesPerFrame,
                    ring + size_t(pos) * kVSoundBytesPerFrame, size_t(run) * kVSoundBytesPerFrame);
        at += run;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    const uint64_t after = written.load(std::memory_order_relaxed);
    // Everything before after − ring may have been overwritten while copied.
    const uint64_t oldest = after > kVSoundRingFrames ? after - kVSoundRingFrames : 0;
    uint32_t good = last > from ? static_cast<uint32_t>(last - from) : 0;
    if (from < oldest) {
        const uint64_t lost = std::min<uint64_t>(oldest - from, frames);
        std::memset(dst, 0, size_t(lost) * kVSoundBytesPerFrame);
        good = good > lost ? good - static_cast<uint32_t>(lost) : 0;
    }
    return good;
}
