#include "vcam/v_cam_share_mem.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "vcam/v_cam_frame_packet.h"

CVCamShareMem::~CVCamShareMem() {
    Close();
}

bool CVCamShareMem::Create(const char* name, unsigned size, const std::string& namePrefix) {
    if (IsOpen() || name == nullptr || size == 0) {
        return false;
    }
    m_strError.clear();
    bool created = false;
    if (!m_oMapping.CreateOrOpen(namePrefix + name, size, created)) {
        m_strError = m_oMapping.Error();
        return false;
    }
    // A region made here is all zeros already: a new shared-memory object is
    // extended with zero pages. Not writing them keeps the pages no packet
    // reaches unallocated, and an existing region keeps its content.
    // A channel whose reader can never be woken would report success for a
    // feature that cannot work, so a missing event fails the whole channel.
    if (!m_hWriteEvent.CreateOrOpen(namePrefix + kVCamWriteEventName) ||
        !m_hReadEvent.CreateOrOpen(namePrefix + kVCamReadEventName)) {
        m_strError = std::string("an event cannot be made: ") + std::strerror(errno);
        m_hWriteEvent.Close();
        m_hReadEvent.Close();
        m_oMapping.Close();
        return false;
    }
    // The host's outputs wake on it; without it they wait out their timeout.
    m_hOutputEvent.CreateOrOpen(namePrefix + kVCamOutputEventName);
    m_bCreated = created;
    // A writer started again goes on from the count readers last saw, so
    // none of them mistakes the first new packet for an old one.
    uint8_t tail[kVCamTailSize] = {};
    if (m_oMapping.ReadAt(kVCamOffsetSequenceMagic, tail, sizeof tail) &&
        VCamLoadU32(tail) == kVCamSequenceMagic) {
        m_nSequence = VCamLoadU32(tail + 4);
    }
    m_bMagicWritten = false;
    platform::AddSigbusGuard();
    m_bOpen.store(true, std::memory_order_release);
    return true;
}

void CVCamShareMem::Write(const void* data, unsigned length) {
    WritePacket(data, length, nullptr, 0, length);
}

void CVCamShareMem::WritePacket(const void* header, unsigned headerLength, const void* pixels,
                                unsigned pixelLength, unsigned length) {
    if (!IsOpen() || header == nullptr || m_oMapping.Data() == nullptr ||
        length > kVCamOffsetSequenceMagic || length > m_oMapping.Size() || headerLength > length ||
        pixelLength > length - headerLength || (pixels == nullptr && pixelLength > 0)) {
        return;
    }
    // Another process of the user may have cut the region short: touching
    // the pages past its end would raise SIGBUS here. It is given its size
    // back, and the packet goes through the file, which cannot fault.
    if (m_oMapping.CurrentLength() < m_oMapping.Size()) {
        if (!m_oMapping.Regrow()) {
            m_strFault = std::string(
                             "the channel's region was cut short and cannot be made "
                             "whole again: ") +
                         std::strerror(errno);
            return;
        }
        m_strFault = "the channel's region was cut short; it was made whole again";
        m_bMagicWritten = false;
    }
    // Copied straight into the mapping (a copy through the file costs twice
    // as much), under the SIGBUS guard for a cut that comes while it runs.
    auto* region = static_cast<uint8_t*>(m_oMapping.Data());
    const unsigned filled = headerLength + pixelLength;
    if (m_vZeros.size() < length - filled) {
        m_vZeros.resize(length - filled);
    }
    if (!platform::GuardedCopy(region, header, headerLength) ||
        !platform::GuardedCopy(region + headerLength, pixels, pixelLength) ||
        !platform::GuardedCopy(region + filled, m_vZeros.data(), length - filled)) {
        m_strFault = "the channel's region was cut short while a packet was written";
        return;
    }
    // The count moves only once the packet is whole; every reader waiting
    // on it wakes. The magic says a counting writer is here.
    uint8_t tail[kVCamTailSize];
    VCamStoreU32(tail, kVCamSequenceMagic);
    VCamStoreU32(tail + 4, ++m_nSequence);
    iovec count[1] = {{m_bMagicWritten ? tail + 4 : tail, m_bMagicWritten ? 4u : 8u}};
    if (m_oMapping.WriteAt(m_bMagicWritten ? kVCamOffsetSequence : kVCamOffsetSequenceMagic, count,
                           1)) {
        m_bMagicWritten = true;
        platform::WakeAllOnWord(reinterpret_cast<const uint32_t*>(
            static_cast<const uint8_t*>(m_oMapping.Data()) + kVCamOffsetSequence));
    }
    m_hReadEvent.Set();
    if (m_hOutputEvent.IsOpen()) {
        m_hOutputEvent.Set();
    }
}

std::string CVCamShareMem::TakeFault() {
    std::string fault;
    fault.swap(m_strFault);
    return fault;
}

void CVCamShareMem::Close() {
    if (!IsOpen()) {
        return;
    }
    m_bOpen.store(false, std::memory_order_release);
    platform::RemoveSigbusGuard();
    m_hReadEvent.Close();
    m_hWriteEvent.Close();
    m_hOutputEvent.Close();
    // The names stay: like a mapping that a reader still holds, the region
    // and its last packet outlive the writer, and a writer started again
    // finds the same objects.
    m_oMapping.Close();
}
