#include "source/media/wave_out.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <thread>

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

bool IsOfflineDriver(const char* driver) {
    // "dummy" consumes at no fixed pace (instantly or never) and "disk"
    // writes a file; neither plays in real time by itself.
    return driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "disk") == 0);
}

}  // namespace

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
    m_nBytesPerSecond = rate * channels * 2;
    m_bInit = true;
    m_bSelfPaced = true;
    m_nBytesGiven = 0;
    m_oStart = {};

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
    m_bSelfPaced = IsOfflineDriver(SDL_GetCurrentAudioDriver());
    SDL_PauseAudioDevice(m_nDevice, 0);
    return 0;
}

int LibWaveOut::PlaySamples(const unsigned char* data, unsigned bytes) {
    if (!m_bInit) {
        return -1;
    }
    if (!data || bytes == 0) {
        return 0;
    }
    if (m_nDevice != 0) {
        const char* driver = SDL_GetCurrentAudioDriver();
        const bool dummy = driver && std::strcmp(driver, "dummy") == 0;
        if (dummy) {
            // Nothing listens; keep its queue from growing without bound.
            SDL_ClearQueuedAudio(m_nDevice);
        } else if (SDL_QueueAudio(m_nDevice, data, bytes) != 0) {
            std::fprintf(stderr, "LibWaveOut: sound output failed (%s), playing silently\n",
                         SDL_GetError());
            SDL_CloseAudioDevice(m_nDevice);
            m_nDevice = 0;
            m_bSelfPaced = true;
        }
    }
    if (m_nDevice != 0 && !m_bSelfPaced) {
        const Uint32 limit = m_nBytesPerSecond * kQueueAheadMs / 1000;
        Uint32 queued = SDL_GetQueuedAudioSize(m_nDevice);
        auto lastProgress = std::chrono::steady_clock::now();
        while (queued > limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            Uint32 now = SDL_GetQueuedAudioSize(m_nDevice);
            if (now < queued) {
                lastProgress = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastProgress > kStallLimit) {
                GiveUpDevice();
                m_nBytesGiven = 0;
                m_oStart = {};
                break;
            }
            queued = now;
        }
        if (!m_bSelfPaced) {
            return 0;
        }
    }
    PaceBySamples(bytes);
    if (m_nDevice != 0) {
        // The disk driver writes in its own time; keep its backlog bounded too.
        const Uint32 backlog = m_nBytesPerSecond;  // one second
        auto deadline = std::chrono::steady_clock::now() + kStallLimit;
        while (SDL_GetQueuedAudioSize(m_nDevice) > backlog) {
            if (std::chrono::steady_clock::now() >= deadline) {
                GiveUpDevice();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return 0;
}

void LibWaveOut::GiveUpDevice() {
    // Closing could wait as long as the device is stuck; it stays open, unfed,
    // until Uint, and the samples are paced by the clock from now on. Fed on,
    // it would hold every later call back for the whole stall limit.
    std::fprintf(stderr, "LibWaveOut: the sound output stopped, playing silently\n");
    SDL_ClearQueuedAudio(m_nDevice);
    m_nStalledDevice = m_nDevice;
    m_nDevice = 0;
    m_bSelfPaced = true;
}

void LibWaveOut::PaceBySamples(unsigned bytes) {
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    if (m_oStart == Clock::time_point{}) {
        m_oStart = now;
        m_nBytesGiven = 0;
    }
    auto endOfGiven = [&] {
        return m_oStart + std::chrono::microseconds(m_nBytesGiven * 1000000 / m_nBytesPerSecond);
    };
    if (now - endOfGiven() > kSelfPacedResync) {
        m_oStart = now;
        m_nBytesGiven = 0;
    }
    m_nBytesGiven += bytes;
    std::this_thread::sleep_until(endOfGiven() - kSelfPacedLead);
}

void LibWaveOut::Uint() {
    for (uint32_t* device : {&m_nDevice, &m_nStalledDevice}) {
        if (*device != 0) {
            SDL_CloseAudioDevice(*device);
            *device = 0;
        }
    }
    if (m_bOwnsAudioSubsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_bOwnsAudioSubsystem = false;
    }
    m_bInit = false;
    m_bSelfPaced = false;
    m_nBytesGiven = 0;
    m_oStart = {};
}
