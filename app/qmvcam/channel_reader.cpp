/*
 * Takes pictures out of a shared-memory region that another process writes, and checks each packet
 * before handing it on. Open attaches to the region and its event and notes the frame count; Next
 * waits until the count changes, or for the event when the writer does not count, and then lets
 * Current copy the packet out. Next and Current give kNoChannel until Open has succeeded.
 * IdleWatch works apart from this: it is fed frames and the time, and tells whether the picture
 * has stopped changing.
 */
#include "app/qmvcam/channel_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/bitmap_info.h"

namespace qmvcam {

// Judges the header alone. Current passes a buffer of only kVCamHeaderSize bytes together with the
// whole region's size, so nothing past the header may be read here. width and height are set
// before the last test and count only when the result is true.
bool CheckPacket(const void* region, size_t regionSize, VCamFramePacket& header, int& width,
                 int& height, std::string& error) {
    if (region == nullptr || regionSize < kVCamHeaderSize) {
        error = "the region is smaller than a packet header";
        return false;
    }
    const auto* bytes = static_cast<const uint8_t*>(region);
    if (bytes[kVCamOffsetMark1] != kVCamMark || bytes[kVCamOffsetMark2] != kVCamMark) {
        // Zero marks with a zero length are a region nobody has written to, which gets its own
        // message; other wrong marks are named.
        const bool empty = bytes[kVCamOffsetMark1] == 0 && bytes[kVCamOffsetMark2] == 0 &&
                           VCamLoadU32(bytes + kVCamOffsetDataLen) == 0;
        error = empty ? "no frame has been written to the channel yet"
                      : "bad packet: the marks are " + std::to_string(bytes[kVCamOffsetMark1]) +
                            " " + std::to_string(bytes[kVCamOffsetMark2]) + ", expected 1 1";
        return false;
    }
    // Read separately for the message, which needs the length even when the validation fails.
    const uint32_t dataLen = VCamLoadU32(bytes + kVCamOffsetDataLen);
    if (!VCamValidatePacketHeader(region, regionSize, &header)) {
        error = "bad packet: " + std::to_string(dataLen) +
                " pixel bytes do not fit the region of " + std::to_string(regionSize) + " bytes";
        return false;
    }
    const unsigned scale = header.nScale;
    if (scale == 0 || scale != VCamScaleOf(header.nDataLen)) {
        error = "bad packet: scale " + std::to_string(scale) + " does not match " +
                std::to_string(header.nDataLen) + " pixel bytes";
        return false;
    }
    // The scale counts steps of 80 x 60. Scale 8 is 640 x 480: rows of 1920 bytes, 921600 in all,
    // and nDataLen must be exactly that.
    width = static_cast<int>(80 * scale);
    height = static_cast<int>(60 * scale);
    const long long expected = platform::DibImageBytes(width, height, 24);
    if (expected != header.nDataLen) {
        error = "bad packet: " + std::to_string(header.nDataLen) +
                " pixel bytes are not a 24-bit picture of " + std::to_string(width) + " x " +
                std::to_string(height) + " (" + std::to_string(expected) + " bytes)";
        return false;
    }
    return true;
}

bool CopyPacket(const void* region, size_t regionSize, Frame& out, std::string& error) {
    VCamFramePacket header;
    int width = 0;
    int height = 0;
    if (!CheckPacket(region, regionSize, header, width, height, error)) {
        return false;
    }
    // The first check gives the size to copy. The writer may change the region during the copy, so
    // the copy is checked again on its own; a length that has grown meanwhile no longer fits. On
    // failure `out` may already be partly changed.
    std::vector<uint8_t> copy(kVCamHeaderSize + header.nDataLen);
    std::memcpy(copy.data(), region, copy.size());
    if (!CheckPacket(copy.data(), copy.size(), out.header, out.width, out.height, error)) {
        return false;
    }
    out.stride = platform::DibRowBytes(out.width, 24);
    out.pixels.assign(copy.begin() + kVCamOffsetPixels, copy.end());
    return true;
}

void IdleWatch::Saw(const Frame& frame, Clock::time_point now, uint32_t wallSeconds) {
    if (!m_bSeen) {
        // Its time stamp says how long ago it was written; one from the future
        // (the clock was set back) proves nothing until the packet changes.
        const auto age = static_cast<int32_t>(wallSeconds - frame.header.nTime);
        m_tLastChange = age >= 0 && age < 2 ? now - std::chrono::seconds(age) : now - kIdleAfter;
    } else if (frame.header.nTime != m_oLast.header.nTime ||
               frame.header.nDataLen != m_oLast.header.nDataLen || frame.pixels != m_oLast.pixels) {
        m_tLastChange = now;
    }
    m_bSeen = true;
    // Only what the comparison needs is kept; the size and stride in m_oLast are not updated.
    m_oLast.header = frame.header;
    m_oLast.pixels = frame.pixels;
}

bool IdleWatch::Idle(Clock::time_point now) const {
    return !m_bSeen || now - m_tLastChange >= kIdleAfter;
}

// Prints only when the state differs from the one last reported, so it can be called as often as
// the caller likes.
void IdleWatch::Report(Clock::time_point now, std::ostream& err) {
    if (!m_bSeen) {
        return;
    }
    const bool idle = Idle(now);
    if (idle && !m_bReportedIdle) {
        err << "qmvcam: the channel is idle (its packet has not changed for "
            << kIdleAfter.count() / 1000 << " s): the last picture stays\n"
            << std::flush;
    } else if (!idle && m_bReportedIdle) {
        err << "qmvcam: a writer publishes again\n" << std::flush;
    }
    m_bReportedIdle = idle;
}

bool ChannelReader::Open(std::string& error) {
    Close();
    std::string prefix;
    if (!VCamNamePrefixFromEnv(prefix)) {
        error = std::string(kVCamNamePrefixEnv) +
                " may hold only letters, digits, '_', '-' and '.' (at most 128)";
        return false;
    }
    m_strRegionName = prefix + kVCamShareMemName;
    if (!m_oRegion.Open(m_strRegionName, kVCamShareMemSize)) {
        error = "no frame channel \"" + m_strRegionName + "\" (is qmhost running?)";
        return false;
    }
    if (!m_oReadEvent.CreateOrOpen(prefix + kVCamReadEventName)) {
        error = "cannot open the event \"" + prefix + kVCamReadEventName + "\"";
        m_oRegion.Close();
        return false;
    }
    // The packet there now is Current's; Next waits for the one after it.
    bool counted = false;
    // With a count of 41 here, Next returns once it reads anything but 41. If the writer does not
    // count yet, the first count seen is news whatever its value.
    m_bCountSeen = ReadCount(counted, m_nCount) && counted;
    return true;
}

void ChannelReader::Close() {
    m_oReadEvent.Close();
    m_oRegion.Close();
}

// `error` is written only when the result is false, so callers also use this after a failed read
// or wait just to get the text.
bool ChannelReader::RegionWhole(std::string& error) const {
    const size_t length = m_oRegion.CurrentLength();
    if (length >= m_oRegion.Size()) {
        return true;
    }
    error = "the channel's region was cut to " + std::to_string(length) + " of " +
            std::to_string(m_oRegion.Size()) + " bytes (the writer makes it whole again)";
    return false;
}

// False means the tail could not be read. A tail without the magic gives true with `counted`
// false, and `count` then means nothing.
bool ChannelReader::ReadCount(bool& counted, uint32_t& count) const {
    uint8_t tail[kVCamTailSize];
    if (!m_oRegion.ReadAt(kVCamOffsetSequenceMagic, tail, sizeof tail)) {
        return false;
    }
    counted = VCamLoadU32(tail) == kVCamSequenceMagic;
    count = VCamLoadU32(tail + 4);
    return true;
}

ReadResult ChannelReader::Next(unsigned timeoutMs, Frame& out, std::string& error) {
    if (!IsOpen()) {
        error = "the channel is not open";
        return ReadResult::kNoChannel;
    }
    using Clock = std::chrono::steady_clock;
    // Fixed once, so all the waits below share the one timeout.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Used only as the address to wait on; the count itself is read through ReadAt.
    const auto* word = reinterpret_cast<const uint32_t*>(
        static_cast<const uint8_t*>(m_oRegion.Data()) + kVCamOffsetSequence);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const unsigned leftMs = left.count() > 0 ? static_cast<unsigned>(left.count()) : 0;
        bool counted = false;
        uint32_t count = 0;
        if (!RegionWhole(error) || !ReadCount(counted, count)) {
            // Nothing of it is touched until it is whole again; the wait
            // paces the caller meanwhile.
            m_oReadEvent.Wait(std::min(leftMs, 100u));
            RegionWhole(error);
            return ReadResult::kBadPacket;
        }
        // Compared with != so that a wrap to 0 or a restarted writer still counts as new. A jump
        // from 5 to 9 gives one frame, the latest. The count is read before the copy, so a packet
        // written in between may be returned twice but is not missed.
        if (counted && (!m_bCountSeen || count != m_nCount)) {
            m_bCountSeen = true;
            m_nCount = count;
            return Current(out, error);
        }
        // Comes after the count's test, so a timeout of 0 still returns a frame that is already
        // there.
        if (leftMs == 0) {
            error = "no frame within " + std::to_string(timeoutMs) + " ms";
            return ReadResult::kTimeout;
        }
        if (!counted) {
            // A writer that does not count (or none yet): its event, which
            // wakes one reader only.
            if (!m_oReadEvent.Wait(std::min(leftMs, 200u))) {
                continue;
            }
            // The event may come from a writer that has just begun to count; noting its count
            // keeps the next call from returning this packet again.
            if (ReadCount(counted, count) && counted) {
                m_bCountSeen = true;
                m_nCount = count;
            }
            return Current(out, error);
        }
        // Every outcome but a fault goes back to the top, where the count and the time left are
        // read anew, so an early wake does no harm.
        if (platform::WaitOnWord(word, count, leftMs) == platform::WordWait::kFault) {
            RegionWhole(error);
            return ReadResult::kBadPacket;
        }
    }
}

ReadResult ChannelReader::Current(Frame& out, std::string& error) {
    if (!IsOpen()) {
        error = "the channel is not open";
        return ReadResult::kNoChannel;
    }
    if (!RegionWhole(error)) {
        return ReadResult::kBadPacket;
    }
    // Through the file, not the mapping: a region cut short while it is
    // read ends the read instead of raising SIGBUS.
    uint8_t header[kVCamHeaderSize];
    VCamFramePacket packet;
    int width = 0;
    int height = 0;
    // The header is read first to learn the length; the second read takes header and pixels
    // together.
    if (!m_oRegion.ReadAt(0, header, sizeof header)) {
        RegionWhole(error);
        return ReadResult::kBadPacket;
    }
    if (!CheckPacket(header, m_oRegion.Size(), packet, width, height, error)) {
        return ReadResult::kBadPacket;
    }
    // A member, so its memory is reused from frame to frame.
    m_vCopy.resize(kVCamHeaderSize + packet.nDataLen);
    if (!m_oRegion.ReadAt(0, m_vCopy.data(), m_vCopy.size())) {
        if (RegionWhole(error)) {
            error = "the channel's region could not be read";
        }
        return ReadResult::kBadPacket;
    }
    // The writer may have replaced the packet between the two reads, so the copy's own header is
    // checked and handed out, not the first one.
    if (!CheckPacket(m_vCopy.data(), m_vCopy.size(), out.header, out.width, out.height, error)) {
        return ReadResult::kBadPacket;
    }
    out.stride = platform::DibRowBytes(out.width, 24);
    out.pixels.assign(m_vCopy.begin() + kVCamOffsetPixels, m_vCopy.end());
    return ReadResult::kFrame;
}

}  // namespace qmvcam
