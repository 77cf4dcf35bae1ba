// The reading end of the shared-memory frame channel, as a virtual camera
// device reads it: open the region the kernel made, wait for the read event,
// copy one packet and check it before anything uses its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "vcam/v_cam_frame_packet.h"

namespace qmvcam {

// One packet copied out of the region.
struct Frame {
    VCamFramePacket header;
    int width = 0;   // from nScale: 80 × nScale
    int height = 0;  // 60 × nScale
    int stride = 0;  // bytes per bottom-up BGR24 row, padded to 4
    std::vector<uint8_t> pixels;
};

// Checks the packet at the start of a region of `regionSize` bytes: both
// marks, the pixels inside the region, and a 4:3 picture of 24 bits whose
// size nScale gives and nDataLen matches, since a reader has nothing else to
// tell the picture's size by. False with a one-line reason.
bool CheckPacket(const void* region, size_t regionSize, VCamFramePacket& header, int& width,
                 int& height, std::string& error);

// Copies and checks the packet of a region (the copy is checked, so a packet
// rewritten while it is read cannot pass with a length the copy lacks).
bool CopyPacket(const void* region, size_t regionSize, Frame& out, std::string& error);

enum class ReadResult { kFrame, kTimeout, kBadPacket, kNoChannel };

class ChannelReader {
  public:
    ChannelReader() = default;
    ChannelReader(const ChannelReader&) = delete;
    ChannelReader& operator=(const ChannelReader&) = delete;

    // Opens the region and the read event under the names the kernel uses,
    // honouring QMHOST_VCAM_NAME_PREFIX. False with a reason when there is no
    // region yet (no kernel has run) or the prefix is not acceptable.
    bool Open(std::string& error);
    bool IsOpen() const { return m_oRegion.IsOpen(); }
    void Close();

    // Waits up to `timeoutMs` for the writer's signal, then copies the packet.
    ReadResult Next(unsigned timeoutMs, Frame& out, std::string& error);
    // Copies the packet the region holds now, without waiting.
    ReadResult Current(Frame& out, std::string& error);

    // The names in use, for messages.
    const std::string& RegionName() const { return m_strRegionName; }

  private:
    platform::SharedMemory m_oRegion;
    platform::NamedEvent m_oReadEvent;
    std::string m_strRegionName;
};

}  // namespace qmvcam
