/*
 * Gives an output access, in place, to the picture the frame channel holds. Open attaches the
 * shared region and the event, Wait sleeps until the writer signals, and Peek checks the packet
 * header before handing out a pointer into the region. That pointer must not be used after Close.
 */
#include "output/frame_reader.h"

#include "platform/bitmap_info.h"
#include "vcam/v_cam_frame_packet.h"

namespace qmout {

bool FrameReader::Open(std::string& error) {
    Close();
    std::string prefix;
    if (!VCamNamePrefixFromEnv(prefix)) {
        error = std::string(kVCamNamePrefixEnv) + " is not a usable name prefix";
        return false;
    }
    if (!m_oRegion.Open(prefix + kVCamShareMemName, kVCamShareMemSize)) {
        error = "no frame channel " + prefix + kVCamShareMemName;
        return false;
    }
    if (!m_oEvent.CreateOrOpen(prefix + kVCamOutputEventName)) {
        error = "cannot open the event " + prefix + kVCamOutputEventName;
        // IsOpen looks at the region alone, so a region left open here would pass for a working
        // reader and the feed threads would not try Open again.
        m_oRegion.Close();
        return false;
    }
    return true;
}

void FrameReader::Close() {
    m_oEvent.Close();
    m_oRegion.Close();
}

bool FrameReader::Wait(unsigned timeoutMs) {
    return m_oEvent.IsOpen() && m_oEvent.Wait(timeoutMs);
}

bool FrameReader::Peek(const uint8_t*& pixels, int& width, int& height, int& stride,
                       std::string& error) {
    VCamFramePacket header;
    if (!m_oRegion.IsOpen() ||
        !VCamValidatePacketHeader(m_oRegion.Data(), m_oRegion.Size(), &header)) {
        error = "no frame in the channel yet";
        return false;
    }
    const unsigned scale = header.nScale;
    width = static_cast<int>(80 * scale);
    height = static_cast<int>(60 * scale);
    // Scale 8, for example, means 640 × 480: rows of 1920 bytes and 921600 in all, which nDataLen
    // must equal.
    if (scale == 0 || scale != VCamScaleOf(header.nDataLen) ||
        static_cast<uint32_t>(platform::DibImageBytes(width, height, 24)) != header.nDataLen) {
        error = "a packet of " + std::to_string(header.nDataLen) + " bytes is no 24-bit picture";
        return false;
    }
    stride = platform::DibRowBytes(width, 24);
    pixels = static_cast<const uint8_t*>(m_oRegion.Data()) + kVCamOffsetPixels;
    return true;
}

}  // namespace qmout
