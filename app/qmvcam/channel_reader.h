// The reading end of the shared-memory frame channel, as a virtual camera
// device reads it: open the region the kernel made, wait for the read event,
// copy one packet and check it before anything uses its pixels.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ostream>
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

// Whether a writer still publishes. The region and its events outlive the
// writer, so a reader started later finds the last packet (and perhaps its
// signal) as if a writer ran. A writer rewrites the packet's time stamp every
// second, so a packet that has not changed for kIdleAfter has none.
class IdleWatch {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kIdleAfter{2000};

    // Notes a packet read at `now`; `wallSeconds` is the Unix time then, by
    // which the first packet seen tells how long ago it was written.
    void Saw(const Frame& frame, Clock::time_point now, uint32_t wallSeconds);
    // True when no packet was seen yet, or none changed for kIdleAfter.
    bool Idle(Clock::time_point now) const;
    bool Seen() const { return m_bSeen; }
    // For readers that keep showing the last picture: once a packet was seen,
    // says on `err` once when the channel goes idle and once when a writer
    // publishes again.
    void Report(Clock::time_point now, std::ostream& err);

  private:
    bool m_bSeen = false;
    Frame m_oLast;
    Clock::time_point m_tLastChange;
    bool m_bReportedIdle = false;
};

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

    // Waits up to `timeoutMs` for the next packet, then copies it. Every
    // reader sees every packet: it waits on the writer's frame count (see
    // v_cam_frame_packet.h), or on the event where the writer keeps none.
    // A region cut short (another process shrank it) is not touched:
    // kBadPacket with a reason, after a short wait so a caller's loop
    // does not spin.
    ReadResult Next(unsigned timeoutMs, Frame& out, std::string& error);
    // Copies the packet the region holds now, without waiting. The region
    // is read through its file, so a cut cannot raise SIGBUS.
    ReadResult Current(Frame& out, std::string& error);

    // The names in use, for messages.
    const std::string& RegionName() const { return m_strRegionName; }

  private:
    // False with the reason when the region is shorter than it should be.
    bool RegionWhole(std::string& error) const;
    // The tail: whether the writer counts, and its count.
    bool ReadCount(bool& counted, uint32_t& count) const;

    platform::SharedMemory m_oRegion;
    platform::NamedEvent m_oReadEvent;
    std::string m_strRegionName;
    bool m_bCountSeen = false;     // m_nCount holds a count of a counting writer
    uint32_t m_nCount = 0;         // the writer's count at the last packet taken
    std::vector<uint8_t> m_vCopy;  // the packet as read, before it is checked
};

}  // namespace qmvcam
