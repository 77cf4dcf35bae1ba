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
    m_bOpen.store(true, std::memory_order_release);
    return true;
}

void CVCamShareMem::Write(const void* data, unsigned length) {
    WritePacket(data, length, nullptr, 0, length);
}

void CVCamShareMem::WritePacket(const void* header, unsigned headerLength, const void* pixels,
                                unsigned pixelLength, unsigned length) {
    if (!IsOpen() || header == nullptr || m_oMapping.Data() == nullptr ||
        length > m_oMapping.Size() || headerLength > length ||
        pixelLength > length - headerLength || (pixels == nullptr && pixelLength > 0)) {
        return;
    }
    auto* region = static_cast<uint8_t*>(m_oMapping.Data());
    std::memcpy(region, header, headerLength);
    if (pixelLength > 0) {
        std::memcpy(region + headerLength, pixels, pixelLength);
    }
    const unsigned filled = headerLength + pixelLength;
    if (filled < length) {
        std::memset(region + filled, 0, length - filled);
    }
    m_hReadEvent.Set();
    if (m_hOutputEvent.IsOpen()) {
        m_hOutputEvent.Set();
    }
}

void CVCamShareMem::Close() {
    if (!IsOpen()) {
        return;
    }
    m_bOpen.store(false, std::memory_order_release);
    m_hReadEvent.Close();
    m_hWriteEvent.Close();
    m_hOutputEvent.Close();
    // The names stay: like a mapping that a reader still holds, the region
    // and its last packet outlive the writer, and a writer started again
    // finds the same objects.
    m_oMapping.Close();
}
