// LibWaveOut: the sound output of the media player, 16-bit interleaved PCM on
// SDL2 audio output.
//
// PlaySamples queues the samples and returns only when the output can take
// more, so a caller without timing of its own runs at the sound's real-time
// pace. Where no device can be opened, or SDL's driver is one that does not
// play in real time ("dummy", "disk"), the output paces itself by the samples
// it was given against a steady clock. So it does, silently, while a device
// stops taking samples for a second; it goes back to the device as soon as
// the device takes samples again.
//
// Threads: Init, PlaySamples and Uint are called by one thread at a time (the
// player's audio thread, or the player's caller while no audio thread runs);
// Latency, Pause and HasDevice may be called from any thread meanwhile.
// m_oLock guards every field but the constants of one Init and is never held
// while PlaySamples waits. SDL's own audio thread drains the device queue; it
// touches nothing of this class and never takes m_oLock, so the SDL calls
// made under m_oLock (which take the device's own lock) cannot deadlock.
// The tap (SetTap) is called on PlaySamples's thread, before m_oLock is taken.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

class LibWaveOut {
  public:
    LibWaveOut();
    ~LibWaveOut();  // releases the device
    LibWaveOut(const LibWaveOut&) = delete;
    LibWaveOut& operator=(const LibWaveOut&) = delete;

    // Opens the default output (`device` 0xFFFFFFFF) for `rate` samples per
    // second, `bits` (16) per sample and `channels` channels. 0 on success,
    // also when it falls back to the silent self-paced output; -1 for a
    // format it cannot play.
    int Init(unsigned device, unsigned rate, unsigned bits, unsigned channels);
    // Queues `bytes` bytes of interleaved samples; returns when more can be
    // taken (at once while paused). 0, or -1 when not initialised.
    int PlaySamples(const unsigned char* data, unsigned bytes);
    // Stops playback and releases the device.
    void Uint();

    // Seconds of the sound given so far that are still to be heard: what
    // waits in the device queue and what of the buffer the device took last
    // it has not played yet, or, while the output paces itself, how far what
    // was given runs ahead of real time.
    double Latency();
    // Holds the sound where it is (the device plays silence meanwhile and a
    // waiting PlaySamples returns) and goes on from there on resume.
    void Pause(bool paused);
    // True while the samples go to an SDL device.
    bool HasDevice() const;

    // Hears every sample PlaySamples is given, as it is given: the samples,
    // their channels and rate, and when the last of them is heard
    // (CLOCK_MONOTONIC nanoseconds, the output's latency included). It must
    // not wait. True asks for silence on the speakers instead (the sound is
    // heard elsewhere), with the pace unchanged. One tap for the process:
    // the module's kernel sets it while its sound channel is open (like the
    // module's kernel pointer, it is process-wide); null removes it.
    using Tap = bool (*)(const int16_t* samples, unsigned frames, unsigned channels, unsigned rate,
                         int64_t endNs);
    static void SetTap(Tap tap);

  private:
    using Clock = std::chrono::steady_clock;
    // Sleeps until the samples given end, less the head start; unlocks
    // `lock` while it sleeps.
    void PaceBySamples(std::unique_lock<std::mutex>& lock, unsigned bytes);
    // Waits while the device queue is over its limit; marks the device
    // stalled when it takes nothing for the stall limit.
    void WaitForDevice(std::unique_lock<std::mutex>& lock);
    // The bytes in the device queue, noting when the device took a buffer.
    uint32_t ObserveQueue(Clock::time_point now);
    Clock::time_point EndOfGiven() const;
    void RestartPace();

    mutable std::mutex m_oLock;
    // Every field below: guarded by m_oLock.
    uint32_t m_nDevice = 0;  // SDL device id, 0 when none
    bool m_bInit = false;
    bool m_bFeedDevice = false;     // the driver plays what it is given ("dummy" does not)
    bool m_bSelfPaced = false;      // pace by a steady clock too, not only by the device queue
    bool m_bStalled = false;        // the device takes nothing: paced silently by the clock
    uint32_t m_nStalledQueue = 0;   // bytes in the device queue when it stalled
    uint32_t m_nSeenQueued = 0;     // the device queue as last seen, with what was added since
    Clock::time_point m_oLastTake;  // when the device was last seen taking a buffer; {} before
    bool m_bPaused = false;
    bool m_bOwnsAudioSubsystem = false;
    unsigned m_nBytesPerSecond = 0;
    unsigned m_nRate = 0;
    unsigned m_nChannels = 0;
    unsigned m_nDeviceBufferBytes = 0;  // the buffer the device takes from its queue at a time
    // Self-paced output: when the samples given so far end.
    Clock::time_point m_oStart;
    Clock::time_point m_oPausedAt;
    uint64_t m_nBytesGiven = 0;
};
