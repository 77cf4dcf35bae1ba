// Where captured sound goes, in two hops: the capture hands every buffer to
// its IAudioCaptureEvent (the audio process), which hands it unchanged to its
// IAudioProcessEvent (the record list).
//
// Both run on the capture's callback thread (SDL's audio thread). The buffer
// is borrowed for the call: exactly the chunk length the capture was started
// with, 16-bit samples, the volume already applied. `sampleTime` is the
// position of the buffer's first sample in seconds since the capture started.
// An implementation must return promptly and must not stop the capture from
// inside the call.
#pragma once

class IAudioCaptureEvent {
  public:
    virtual ~IAudioCaptureEvent() = default;
    virtual void OnAudioBuffer(double sampleTime, unsigned char* buffer, long length) = 0;
};

class IAudioProcessEvent {
  public:
    virtual ~IAudioProcessEvent() = default;
    virtual void OnAudioBuffer(double sampleTime, unsigned char* buffer, long length) = 0;
};
