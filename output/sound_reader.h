// The outputs' end of the sound channel (v_sound_packet.h): follows one
// stream of it in real time, so what an output plays at a moment is what the
// speakers play then (the player's latency is in the stream's anchor), at
// the output's own rate.
//
// Threads: one reader belongs to one output's process thread; the flags it
// sets are atomics of the shared region.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/shared_memory.h"

namespace qmout {

class SoundReader {
  public:
    SoundReader() = default;
    SoundReader(const SoundReader&) = delete;
    SoundReader& operator=(const SoundReader&) = delete;

    bool Open(std::string& error);
    void Close();
    bool IsOpen() const { return m_oRegion.IsOpen(); }

    // Adds `frames` frames at `rate` of `stream`, as heard from `nowNs`
    // (CLOCK_MONOTONIC) on, times `gain`, to `left` and `right`. The stream
    // is followed from one call to the next; a follower more than
    // kResyncSeconds off the stream's clock (a stall, a seek, sound that
    // started anew) jumps to it. Silence where the stream has no sound.
    void MixInto(uint32_t stream, int64_t nowNs, uint32_t rate, uint32_t frames, float gain,
                 float* left, float* right);
    // Sets or clears reader flags of the region (kVSoundFlag...).
    void SetFlag(uint32_t flag, bool on);

    // The monotonic clock of the anchors.
    static int64_t NowNs();

  private:
    struct Follower {
        bool started = false;
        double position = 0;  // in the stream's frames
        std::vector<int16_t> scratch;
    };
    platform::SharedMemory m_oRegion;
    Follower m_aFollowers[2];
};

}  // namespace qmout
