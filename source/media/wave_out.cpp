#include "source/media/wave_out.h"

#include <SDL.h>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// How much sound may wait in the device queue before PlaySamples holds the
// caller back: short enough that pause and seek are heard promptly, long
// enough that a busy decoder never lets the device run dry.
constexpr unsigned kQueueAheadMs = 150;
// A device whose queue does not shrink for this long has stopped consuming;
// the output then paces itself so the caller is never stuck.
constexpr auto kStallLimit = std::chrono::seconds(1);
// The self-paced output lets its caller run this far ahead of real time, the
// same head start the device queue gives.
constexpr auto kSelfPacedLead = std::chrono::milliseconds(kQueueAheadMs);
// Falling further behind than this (the caller paused) restarts the clock
// instead of letting the caller race to catch up.
constexpr auto kSelfPacedResync = std::chrono::milliseconds(250);
constexpr auto kPollPeriod = std::chrono::milliseconds(5);

bool IsOfflineDriver(const char* driver) {
    // "dummy" consumes at no fixed pace (instantly or never) and "disk"
    // writes a file; neither plays in real time by itself.
    return driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0);
}

std::atomic<LibWaveOut::Tap> g_pTap{nullptr};  // process-wide, see SetTap

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void LibWaveOut::SetTap(Tap tap) {
    g_pTap.store(tap, std::memory_order_release);
}

LibWaveOut::LibWaveOut() = default;

LibWaveOut::~LibWaveOut() {
    Uint();
}

int LibWaveOut::Init(unsigned device, unsigned rate, unsigned bits, unsigned channels) {
    (void)device;  // the default output, whatever id the caller names
    Uint();
    if (bits != 16 || channels == 0 || channels > 8 || rate == 0 || rate > 384000) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_oLock);
    m_nBytesPerSecond = rate * channels * 2;
    m_nRate = rate;
    m_nChannels = channels;
    m_bInit = true;
    m_bSelfPaced = true;
    m_bFeedDevice = false;
    m_bStalled = false;
    m_bPaused = false;
    m_nDeviceBufferBytes = 0;
    m_nSeenQueued = 0;
    m_oLastTake = {};
    RestartPace();

    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "LibWaveOut: no sound output (%s), playing silently\n",
                     SDL_GetError());
        return 0;
    }
    m_bOwnsAudioSubsystem = true;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    want.samples = 1024;
    SDL_AudioSpec have{};
    m_nDevice = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (m_nDevice == 0) {
        std::fprintf(stderr, "LibWaveOut: cannot open the sound output (%s), playing silently\n",
                     SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_bOwnsAudioSubsystem = false;
        return 0;
    }
    const char* driver = SDL_GetCurrentAudioDriver();
    m_bSelfPaced = IsOfflineDriver(driver);
    // Nothing listens to the dummy driver; its queue is never fed.
    m_bFeedDevice = !(driver && std::strcmp(driver, "dummy") == 0);
    m_nDeviceBufferBytes = have.size;
    SDL_PauseAudioDevice(m_nDevice, 0);
    return 0;
}

int LibWaveOut::PlaySamples(const unsigned char* data, unsigned bytes) {
    if (Tap tap = g_pTap.load(std::memory_order_acquire); tap != nullptr && data && bytes > 0) {
        unsigned rate = 0;
        unsigned channels = 0;
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            rate = m_nRate;
            channels = m_nChannels;
        }
        if (rate != 0 && channels != 0) {
            const unsigned frames = bytes / (2 * channels);
            const double ahead = Latency() + static_cast<double>(frames) / rate;
            const int64_t endNs = MonotonicNs() + static_cast<int64_t>(ahead * 1e9);
            if (tap(reinterpret_cast<const int16_t*>(data), frames, channels, rate, endNs)) {
                // The speakers play silence at the same pace.
                thread_local std::vector<unsigned char> silence;
                silence.assign(bytes, 0);
                data = silence.data();
            }
        }
    }
    std::unique_lock<std::mutex> lock(m_oLock);
    if (!m_bInit) {
        return -1;
    }
    if (!data || bytes == 0) {
        return 0;
    }
    if (m_nDevice != 0 && m_bStalled && SDL_GetQueuedAudioSize(m_nDevice) <= m_nStalledQueue / 2) {
        // The device takes samples again: it played half of what waited in
        // its queue through the stall (a device that takes a buffer now and
        // then stays stalled). The rest is stale; the sound goes on from here.
        std::fprintf(stderr, "LibWaveOut: the sound output plays again\n");
        SDL_ClearQueuedAudio(m_nDevice);
        m_bStalled = false;
        m_nSeenQueued = 0;
        m_oLastTake = {};
        RestartPace();
    }
    const bool fed = m_nDevice != 0 && m_bFeedDevice && !m_bStalled;
    if (fed) {
        ObserveQueue(Clock::now());
    }
    if (fed && SDL_QueueAudio(m_nDevice, data, bytes) == 0) {
        m_nSeenQueued += bytes;
    } else if (fed) {
        std::fprintf(stderr, "LibWaveOut: sound output failed (%s), playing silently\n",
                     SDL_GetError());
        const uint32_t device = m_nDevice;
        m_nDevice = 0;
        m_bSelfPaced = true;
        RestartPace();
        lock.unlock();
        SDL_CloseAudioDevice(device);
        lock.lock();
    }
    if (m_bSelfPaced || m_bStalled || !m_bFeedDevice || m_nDevice == 0) {
        PaceBySamples(lock, bytes);
    }
    if (m_nDevice != 0 && m_bFeedDevice && !m_bStalled) {
        WaitForDevice(lock);
    }
    return 0;
}

void LibWaveOut::WaitForDevice(std::unique_lock<std::mutex>& lock) {
    const Uint32 limit = m_nBytesPerSecond * kQueueAheadMs / 1000;
    Uint32 queued = SDL_GetQueuedAudioSize(m_nDevice);
    auto lastProgress = Clock::now();
    while (queued > limit && !m_bPaused) {
        lock.unlock();
        std::this_thread::sleep_for(kPollPeriod);
        lock.lock();
        if (m_nDevice == 0 || m_bPaused) {
            return;
        }
        const Uint32 now = ObserveQueue(Clock::now());
        if (now < queued) {
            lastProgress = Clock::now();
        } else if (Clock::now() - lastProgress > kStallLimit) {
            // Fed on, it would hold every later call back for the whole stall
            // limit. It stays open and its queue stays as it is, so the next
            // call sees when it takes samples again; closing could wait as
            // long as the device is stuck.
            std::fprintf(stderr, "LibWaveOut: the sound output stopped, playing silently\n");
            m_bStalled = true;
            m_nStalledQueue = now;
            RestartPace();
            return;
        }
        queued = now;
    }
}

uint32_t LibWaveOut::ObserveQueue(Clock::time_point now) {
    const Uint32 queued = SDL_GetQueuedAudioSize(m_nDevice);
    if (queued < m_nSeenQueued) {
        m_oLastTake = now;
    }
    m_nSeenQueued = queued;
    return queued;
}

LibWaveOut::Clock::time_point LibWaveOut::EndOfGiven() const {
    return m_oStart + std::chrono::microseconds(m_nBytesGiven * 1000000 / m_nBytesPerSecond);
}

void LibWaveOut::RestartPace() {
    m_oStart = {};
    m_nBytesGiven = 0;
}

void LibWaveOut::PaceBySamples(std::unique_lock<std::mutex>& lock, unsigned bytes) {
    const auto now = Clock::now();
    if (m_oStart == Clock::time_point{} || now - EndOfGiven() > kSelfPacedResync) {
        m_oStart = now;
        m_nBytesGiven = 0;
    }
    m_nBytesGiven += bytes;
    if (m_bPaused) {
        return;
    }
    const auto until = EndOfGiven() - kSelfPacedLead;
    lock.unlock();
    std::this_thread::sleep_until(until);
    lock.lock();
}

double LibWaveOut::Latency() {
    std::lock_guard<std::mutex> lock(m_oLock);
    if (!m_bInit || m_nBytesPerSecond == 0) {
        return 0;
    }
    const auto now = Clock::now();
    if (m_nDevice != 0 && m_bFeedDevice && !m_bStalled) {
        const double queued = static_cast<double>(ObserveQueue(now)) / m_nBytesPerSecond;
        // The device takes a buffer from its queue at a time and plays it
        // in one buffer period, so what it took last is partly still to be
        // heard; until it was seen taking one, it holds none of these
        // samples. A take is seen within the audio thread's poll period,
        // so this errs by a few milliseconds at most, on the late side.
        double inBuffer = 0;
        if (m_oLastTake != Clock::time_point{}) {
            const double buffer = static_cast<double>(m_nDeviceBufferBytes) / m_nBytesPerSecond;
            const double since = std::chrono::duration<double>(now - m_oLastTake).count();
            inBuffer = std::clamp(buffer - since, 0.0, buffer);
        }
        return queued + inBuffer;
    }
    if (m_oStart == Clock::time_point{}) {
        return 0;
    }
    const auto at = m_bPaused ? m_oPausedAt : now;
    return std::max(0.0, std::chrono::duration<double>(EndOfGiven() - at).count());
}

void LibWaveOut::Pause(bool paused) {
    std::lock_guard<std::mutex> lock(m_oLock);
    if (!m_bInit || paused == m_bPaused) {
        return;
    }
    m_bPaused = paused;
    if (paused) {
        m_oPausedAt = Clock::now();
    } else if (m_oStart != Clock::time_point{}) {
        m_oStart += Clock::now() - m_oPausedAt;  // the self-paced sound stood still
    }
    if (m_nDevice != 0) {
        SDL_PauseAudioDevice(m_nDevice, paused ? 1 : 0);
    }
}

bool LibWaveOut::HasDevice() const {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nDevice != 0 && !m_bStalled;
}

void LibWaveOut::Uint() {
    std::unique_lock<std::mutex> lock(m_oLock);
    const uint32_t device = m_nDevice;
    const bool ownsAudio = m_bOwnsAudioSubsystem;
    m_nDevice = 0;
    m_bOwnsAudioSubsystem = false;
    m_bInit = false;
    m_bSelfPaced = false;
    m_bFeedDevice = false;
    m_bStalled = false;
    m_bPaused = false;
    RestartPace();
    // Closing waits for SDL's audio thread; callers of Latency need not.
    lock.unlock();
    if (device != 0) {
        SDL_CloseAudioDevice(device);
    }
    if (ownsAudio) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}
