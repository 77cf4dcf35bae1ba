// The host's outputs' end of the frame channel: the region the kernel writes
// and the output event it signals after each packet (v_cam_frame_packet.h).
// The packet is read in place, so an output's conversion is its only copy.
//
// Threads: one reader belongs to one output thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/shared_memory.h"

namespace qmout {

class FrameReader {
  public:
    FrameReader() = default;
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Opens the region and the output event under QMHOST_VCAM_NAME_PREFIX;
    // false with a reason while no kernel has made them.
    bool Open(std::string& error);
    void Close();
    bool IsOpen() const { return m_oRegion.IsOpen(); }

    // Waits up to `timeoutMs` for the writer's next packet.
    bool Wait(unsigned timeoutMs);
    // The packet the region holds now, checked: a bottom-up BGR24 picture of
    // `width` × `height` with rows of `stride` bytes at `pixels`. False with a
    // reason for an empty region or a packet no picture fits.
    bool Peek(const uint8_t*& pixels, int& width, int& height, int& stride, std::string& error);

  private:
    platform::SharedMemory m_oRegion;
    platform::NamedEvent m_oEvent;
};

}  // namespace qmout
