// LibWaveOut: the sound output of the media player, 16-bit interleaved PCM on
// SDL2 audio output.
//
// PlaySamples queues the samples and returns only when the output can take
// more, so a caller without timing of its own runs at the sound's real-time
// pace. Where no device can be opened, or SDL's driver is one that does not
// play in real time ("dummy", "disk"), the output paces itself by the samples
// it was given against a steady clock; so it does, silently, once a device
// stops taking samples for a second.
//
// Threads: Init, PlaySamples and Uint are called by one thread at a time (the
// player's audio thread, or the player's caller while no audio thread runs).
// SDL's own audio thread drains the queue; it touches nothing of this class.
#pragma once

#include <chrono>
#include <cstdint>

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
    // taken. 0, or -1 when not initialised.
    int PlaySamples(const unsigned char* data, unsigned bytes);
    // Stops playback and releases the device.
    void Uint();

    // True while playing through a real SDL device (not self-paced).
    bool HasDevice() const { return m_nDevice != 0; }

  private:
    void PaceBySamples(unsigned bytes);
    // Stops feeding a device that no longer takes samples.
    void GiveUpDevice();

    uint32_t m_nDevice = 0;         // SDL device id, 0 when none
    uint32_t m_nStalledDevice = 0;  // a given-up device, closed by Uint
    bool m_bInit = false;
    bool m_bSelfPaced = false;  // pace by a steady clock instead of the device queue
    bool m_bOwnsAudioSubsystem = false;
    unsigned m_nBytesPerSecond = 0;
    // Self-paced output: when the samples given so far end.
    std::chrono::steady_clock::time_point m_oStart;
    uint64_t m_nBytesGiven = 0;
};
