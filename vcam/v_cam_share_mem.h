// The writer's end of the shared-memory frame channel: one named region and
// the two named auto-reset events (layout and names in v_cam_frame_packet.h).
//
// Threads: Create and Close run on the kernel's (host's) thread, Write on the
// video manager's frame thread. Create may run while frames already flow (the
// stage joins the chain before it opens the channel), so the open flag is an
// atomic that publishes the view and the events: Write uses them only after it
// reads the flag set. Close runs only once the stage has left the chain, so no
// Write overlaps it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "vcam/v_cam_frame_packet.h"

class CVCamShareMem {
  public:
    CVCamShareMem() = default;
    ~CVCamShareMem();
    CVCamShareMem(const CVCamShareMem&) = delete;
    CVCamShareMem& operator=(const CVCamShareMem&) = delete;

    // Creates the region `name` of `size` bytes, or opens it when another
    // process made it first (its content is then kept; a region made here is
    // all zeros), and the two events. `namePrefix` goes before the region's
    // and the events' names (see QMHOST_VCAM_NAME_PREFIX). False, leaving the
    // channel closed, when it is open already or anything cannot be made.
    bool Create(const char* name, unsigned size, const std::string& namePrefix = "");
    // Copies `length` bytes to the start of the region and signals the read
    // event; does nothing while closed, for null data, or for more bytes than
    // the region holds. Never waits.
    void Write(const void* data, unsigned length);
    // The same for a packet in two pieces, so a frame goes into the region
    // straight from where it lies: `header` at the start, `pixels` right
    // after it, then zeros up to `length` bytes in all (pixels a short frame
    // does not supply). Does nothing while closed, for a null header, or when
    // the pieces exceed `length` or `length` reaches the frame count at the
    // region's end. Then the count grows by one and every waiting reader
    // wakes. A region another process cut short is given its size back
    // first, and a cut while the packet is copied is caught (SIGBUS, under
    // platform's guard from Create to Close) instead of ending the process;
    // TakeFault says so.
    void WritePacket(const void* header, unsigned headerLength, const void* pixels,
                     unsigned pixelLength, unsigned length);
    void Close();

    bool IsOpen() const { return m_bOpen.load(std::memory_order_acquire); }
    // Why the last Create failed, for the caller's log.
    const std::string& Error() const { return m_strError; }
    // Whether Create made the region (false: it existed already).
    bool CreatedRegion() const { return m_bCreated; }
    // What went wrong with the region since the last call ("" for nothing),
    // for the caller's log. Frame thread only, like Write.
    std::string TakeFault();

  private:
    platform::SharedMemory m_oMapping;    // the mapping and its view
    platform::NamedEvent m_hReadEvent;    // signalled after every packet
    platform::NamedEvent m_hWriteEvent;   // made only so the pair exists
    platform::NamedEvent m_hOutputEvent;  // signalled after every packet, for the host's outputs
    bool m_bCreated = false;
    std::string m_strError;  // host's thread only, like Create
    // Frame thread only (Write), and Create before the open flag is set.
    uint32_t m_nSequence = 0;       // the count of packets written
    bool m_bMagicWritten = false;   // the tail's magic is in the region
    std::vector<uint8_t> m_vZeros;  // the padding of a short frame
    std::string m_strFault;
    // Set last by Create (release), read first by Write (acquire).
    std::atomic<bool> m_bOpen{false};
};
