// CAudioCapture: sound input from one capture device through SDL2, handed to
// an IAudioCaptureEvent in chunks of exactly the size the capture was started
// with, scaled by the gain.
//
// Threads: the owner's thread (the host's) starts, runs, stops and releases
// the capture and sets the gain; SDL's audio thread runs the callback, which
// touches only the re-chunking buffer (its own while the device is open) and
// reads the running flag, the gain and the sink, all atomic. Pausing and
// closing the device wait for a callback in progress, so the owner must not
// hold a lock the sink takes while it stops or releases the capture.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "record/i_audio_capture_event.h"

class CAudioCapture {
  public:
    CAudioCapture() = default;  // no hold on SDL's audio yet: HoldAudio takes it
    ~CAudioCapture();
    CAudioCapture(const CAudioCapture&) = delete;
    CAudioCapture& operator=(const CAudioCapture&) = delete;

    // Takes a hold on SDL's audio subsystem until destruction, unless one
    // is held already; a failure is logged and tried again on the next call.
    // StartCapture takes it too.
    void HoldAudio();
    // Opens input device `device` (an index of the device table) for 16-bit
    // samples of exactly `sampleRate` and `channels`, delivered in chunks of
    // `bufferBytes`; false (logged) when it cannot. A previous capture is
    // released first.
    bool StartCapture(int device, int sampleRate, int channels, int bufferBytes);
    // Starts delivery.
    void RunCapture();
    // Stops delivery; when this returns no callback is running.
    void StopCapture();
    // Closes the device.
    void ReleaseGraph();
    // Clamped to 0–1; applies to every buffer delivered from now on.
    void SetCaptureVolume(double factor);
    void SetSink(IAudioCaptureEvent* sink) { m_pSink = sink; }

    // The format the capture was last started with.
    int Device() const { return m_nDevice; }
    int SampleRate() const { return m_nSampleRate; }
    int Channels() const { return m_nChannels; }
    int BufferBytes() const { return m_nBufferBytes; }
    bool IsRunning() const { return m_bRunning; }

    // What the callback does with each buffer SDL delivers (public so tests
    // can hand it buffers of sizes SDL never delivers): re-chunk, apply the
    // gain, hand whole chunks to the sink. Callback thread only.
    void OnBuffer(const uint8_t* data, int length);

  private:
    static void SDLCALL Callback(void* self, Uint8* stream, int length);

    bool m_bSdlAudio = false;             // owner's thread
    SDL_AudioDeviceID m_nDeviceId = 0;    // owner's thread; 0 when closed
    std::atomic<bool> m_bRunning{false};  // delivering
    int m_nDevice = 0;                    // owner's thread
    int m_nSampleRate = 22050;            // owner's thread
    int m_nChannels = 1;                  // owner's thread
    int m_nBufferBytes = 0;               // owner's thread; read by the callback while open
    std::atomic<double> m_dGain{1.0};
    std::atomic<IAudioCaptureEvent*> m_pSink{nullptr};
    // Callback thread while the device is open: sound not yet making a chunk.
    std::vector<uint8_t> m_vChunk;
    size_t m_nChunkFill = 0;
    int64_t m_nSamplesDelivered = 0;
};

// The capture device table: SDL's default input first (so index 0 is the
// system default), then every other input SDL lists; a single default entry
// when SDL lists none; empty when SDL has no sound at all.
int AudioInputDeviceCount();
std::string AudioInputDeviceName(int index);
