// The writer's end of the sound channel (layout and rules in
// v_sound_packet.h): the player's sound as it goes to the speakers, and the
// chosen sound input, each appended to its ring.
//
// Threads: Open and Close run on the kernel's thread. Write runs on the
// thread of its stream (the player's audio thread, the capture's callback)
// and never waits: it takes m_oUse shared with try_lock, so a Write that
// meets a Close in progress drops its samples instead; Close takes it
// exclusively, so no Write uses the mapping while it goes.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>

#include "platform/shared_memory.h"

class CVSoundShareMem {
  public:
    CVSoundShareMem() = default;
    ~CVSoundShareMem();
    CVSoundShareMem(const CVSoundShareMem&) = delete;
    CVSoundShareMem& operator=(const CVSoundShareMem&) = delete;

    // Makes (or opens) the region under `namePrefix`; false, closed, when it
    // cannot be made (Error() says why).
    bool Open(const std::string& namePrefix);
    void Close();
    bool IsOpen();
    const std::string& Error() const { return m_strError; }

    // Appends `frames` frames of `channels` (1 or 2) 16-bit channels at
    // `rate` to `stream`, the last heard at CLOCK_MONOTONIC `endNs`. Mono is
    // written to both channels. Returns the reader flags (0 while closed).
    uint32_t Write(uint32_t stream, const int16_t* samples, uint32_t frames, uint32_t channels,
                   uint32_t rate, int64_t endNs);

    // The reader flags (0 while closed).
    uint32_t Flags();

    // CLOCK_MONOTONIC now, in nanoseconds: the clock of the anchors.
    static int64_t NowNs();

  private:
    std::shared_mutex m_oUse;          // shared by Write, exclusive for Open and Close
    platform::SharedMemory m_oRegion;  // guarded by m_oUse
    std::string m_strError;            // the kernel's thread only
};
