// A FIFO of demultiplexed packets between the player's demultiplexer thread
// (the producer) and one decoder thread (the consumer).
//
// Every packet carries the queue's serial at the time it was put; Flush
// discards what is queued and starts a new serial, so a consumer can tell
// packets of before a seek from those after it and reset its decoder.
// Close wakes a consumer blocked in Get for good. All fields are guarded by
// m_oLock, held only for one operation; Get waits on m_oCond.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

extern "C" {
#include <libavcodec/packet.h>
}

namespace media {

class PacketQueue {
  public:
    enum class Result { kPacket, kEmpty, kClosed };

    PacketQueue() = default;
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Takes the packet's data (the caller's packet is left blank). False when
    // the queue is closed or out of memory; the packet is then dropped.
    bool Put(AVPacket* packet);
    // Moves the oldest packet into `out` with its serial. Waits up to
    // `timeoutMs` (or until Wake or Close) for one when empty.
    Result Get(AVPacket* out, int& serial, int timeoutMs);
    // Frees every queued packet and starts a new serial.
    void Flush();
    // Wakes a waiting consumer once, e.g. when the producer reached the end.
    void Wake();
    // Frees every packet; Get returns kClosed from now on.
    void Close();
    // Opens the queue again, empty, for another file.
    void Reset();

    int Count() const;
    int64_t Bytes() const;
    int Serial() const;

  private:
    struct Node {
        AVPacket* packet;
        int serial;
    };
    void FreeAllLocked();

    mutable std::mutex m_oLock;
    std::condition_variable m_oCond;
    std::deque<Node> m_dqPackets;  // guarded by m_oLock
    int64_t m_nBytes = 0;          // guarded by m_oLock
    int m_nSerial = 0;             // guarded by m_oLock
    uint64_t m_nWakes = 0;         // guarded by m_oLock
    bool m_bClosed = false;        // guarded by m_oLock
};

}  // namespace media
