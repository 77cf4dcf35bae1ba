/*
 * Feeds 16-bit sound into per-stream rings in named shared memory and hands the reader flags back
 * to the writer. Open must map and prepare the region first; before that and after Close, Write
 * and Flags return 0. Both only try for the shared lock, so neither waits on Open or Close.
 */
#include "vcam/v_sound_share_mem.h"

#include <time.h>

#include <mutex>
#include <vector>

#include "vcam/v_sound_packet.h"

CVSoundShareMem::~CVSoundShareMem() {
    Close();
}

bool CVSoundShareMem::Open(const std::string& namePrefix) {
    std::unique_lock<std::shared_mutex> lock(m_oUse);
    // A repeated Open keeps the current mapping, even if `namePrefix` differs.
    if (m_oRegion.IsOpen()) {
        return true;
    }
    bool created = false;
    if (!m_oRegion.CreateOrOpen(namePrefix + kVSoundShareMemName, kVSoundShareMemSize, created)) {
        m_strError = m_oRegion.Error();
        return false;
    }
    // Runs for a region found as well as one just made, before the lock admits a Write.
    VSoundInitRegion(m_oRegion.Data());
    return true;
}

void CVSoundShareMem::Close() {
    std::unique_lock<std::shared_mutex> lock(m_oUse);
    // The name stays, as the frame channel's does: a reader keeps its
    // mapping, and a writer started again finds the same rings.
    m_oRegion.Close();
}

bool CVSoundShareMem::IsOpen() {
    std::shared_lock<std::shared_mutex> lock(m_oUse);
    return m_oRegion.IsOpen();
}

uint32_t CVSoundShareMem::Flags() {
    std::shared_lock<std::shared_mutex> lock(m_oUse, std::try_to_lock);
    if (!lock.owns_lock() || !m_oRegion.IsOpen()) {
        return 0;
    }
    return VSoundFlags(m_oRegion.Data()).load(std::memory_order_relaxed);
}

int64_t CVSoundShareMem::NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds are widened before scaling: 3 s and 5 ns give 3000000005.
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

uint32_t CVSoundShareMem::Write(uint32_t stream, const int16_t* samples, uint32_t frames,
                                uint32_t channels, uint32_t rate, int64_t endNs) {
    std::shared_lock<std::shared_mutex> lock(m_oUse, std::try_to_lock);
    // A refused call also returns 0, the same value as no flags set.
    if (!lock.owns_lock() || !m_oRegion.IsOpen() || stream >= kVSoundStreams ||
        samples == nullptr || frames == 0 || rate == 0 || (channels != 1 && channels != 2)) {
        return 0;
    }
    void* region = m_oRegion.Data();
    if (channels == 2) {
        VSoundWrite(region, stream, samples, frames, rate, endNs);
    } else {
        // Each stream's writer is one thread at a time, so its scratch is its own.
        thread_local std::vector<int16_t> stereo;
        // Capacity is kept between calls, so only a block larger than this thread's earlier ones
        // allocates.
        stereo.resize(size_t(frames) * 2);
        for (uint32_t i = 0; i < frames; ++i) {
            // Mono {5, 9} becomes {5, 5, 9, 9}.
            stereo[2 * i] = stereo[2 * i + 1] = samples[i];
        }
        VSoundWrite(region, stream, stereo.data(), frames, rate, endNs);
    }
    return VSoundFlags(region).load(std::memory_order_relaxed);
}
