/*
 * Passes packets from Put to Get through heap-allocated nodes, each stamped with the serial
 * current when it was queued. Put allocates and copies before it takes the lock, so the consumer
 * waits only for the push. After Close, Put and Get both refuse until Reset.
 */
#include "source/media/packet_queue.h"

#include <chrono>

namespace media {

PacketQueue::~PacketQueue() {
    std::lock_guard<std::mutex> lock(m_oLock);
    FreeAllLocked();
}

bool PacketQueue::Put(AVPacket* packet) {
    AVPacket* node = av_packet_alloc();
    if (!node) {
        av_packet_unref(packet);
        return false;
    }
    // A packet that does not own its data (some demuxers hand out views into
    // their own buffers) gets a copy of its own, as it outlives the next read.
    if (av_packet_make_refcounted(packet) < 0) {
        av_packet_unref(packet);
        av_packet_free(&node);
        return false;
    }
    av_packet_move_ref(node, packet);
    std::lock_guard<std::mutex> lock(m_oLock);
    if (m_bClosed) {
        av_packet_free(&node);
        return false;
    }
    m_nBytes += node->size;
    m_dqPackets.push_back({node, m_nSerial});
    m_oCond.notify_one();
    return true;
}

PacketQueue::Result PacketQueue::Get(AVPacket* out, int& serial, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_oLock);
    // Only a Wake during this call counts: with 4 on entry, a Wake makes it 5 and the wait ends as
    // kEmpty.
    const uint64_t wakes = m_nWakes;
    m_oCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [&] { return m_bClosed || !m_dqPackets.empty() || m_nWakes != wakes; });
    if (m_bClosed) {
        return Result::kClosed;
    }
    if (m_dqPackets.empty()) {
        return Result::kEmpty;
    }
    Node node = m_dqPackets.front();
    m_dqPackets.pop_front();
    // Subtracted before the move below, which blanks the node's packet and its size.
    m_nBytes -= node.packet->size;
    serial = node.serial;
    // The move overwrites `out` without freeing it, so data left from an earlier call would leak.
    av_packet_unref(out);
    av_packet_move_ref(out, node.packet);
    av_packet_free(&node.packet);
    return Result::kPacket;
}

void PacketQueue::Flush() {
    std::lock_guard<std::mutex> lock(m_oLock);
    FreeAllLocked();
    ++m_nSerial;
}

void PacketQueue::Wake() {
    std::lock_guard<std::mutex> lock(m_oLock);
    ++m_nWakes;
    m_oCond.notify_all();
}

void PacketQueue::Close() {
    std::lock_guard<std::mutex> lock(m_oLock);
    FreeAllLocked();
    m_bClosed = true;
    m_oCond.notify_all();
}

void PacketQueue::Reset() {
    std::lock_guard<std::mutex> lock(m_oLock);
    FreeAllLocked();
    m_bClosed = false;
    // Counts on instead of restarting at 0, so a serial remembered from the previous file cannot
    // match.
    ++m_nSerial;
}

int PacketQueue::Count() const {
    std::lock_guard<std::mutex> lock(m_oLock);
    return static_cast<int>(m_dqPackets.size());
}

int64_t PacketQueue::Bytes() const {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nBytes;
}

int PacketQueue::Serial() const {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nSerial;
}

// The caller holds m_oLock, which is not recursive, so locking here would deadlock.
void PacketQueue::FreeAllLocked() {
    for (Node& node : m_dqPackets) {
        av_packet_free(&node.packet);
    }
    m_dqPackets.clear();
    m_nBytes = 0;
}

}  // namespace media
