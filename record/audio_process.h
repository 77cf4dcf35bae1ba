// CAudioProcess: the system's sound input, registered as "modAudioProcess".
// It keeps the device table, the chosen device and the input volume (in the
// "AudioInput" settings), and while the record list records it captures from
// the chosen device and hands the sound to its sink.
//
// Threads: the host's threads call the interface and, through the record
// list, start and stop the capture; m_oLock serialises them and guards the
// table, the choice and the volume. The capture's callback (SDL's audio
// thread) calls OnAudioBuffer and reads only the sink, which is set before
// Init. The sink is called without any lock of this object held, so stopping
// the capture under m_oLock cannot wait on a callback that waits on it. The
// same holds for callers: StartCapture, StopCapture and SetCurAudioDevice
// wait for a callback in progress, so never call them holding a lock the
// sink takes.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/i_data_audio_process.h"
#include "record/audio_capture.h"
#include "record/i_audio_capture_event.h"

struct AudioDeviceInfo {
    int nIndex = 0;       // position in the device table, from 0
    std::string strName;  // the device's name as SDL gives it (UTF-8)
};

class CAudioProcess : public IAudioCaptureEvent, public IDataAudioProcess {
  public:
    CAudioProcess();
    ~CAudioProcess() override;
    CAudioProcess(const CAudioProcess&) = delete;
    CAudioProcess& operator=(const CAudioProcess&) = delete;

    // IAudioCaptureEvent: passes the sound on to the sink, unchanged.
    void OnAudioBuffer(double sampleTime, unsigned char* buffer, long length) override;

    // IDataAudioProcess
    void EnumAudioDevices(std::vector<int>& out) override;
    std::string GetAudioDeviceName(int index) override;
    int GetCurAudioDevice() override;
    void SetCurAudioDevice(int index) override;
    void SetAudioVolume(int percent) override;
    int GetAudioVolume() override;

    // Reads the device table and the settings, registers "modAudioProcess".
    bool Init();
    void UnInit();

    // For the record list: where captured sound goes (set before Init).
    void SetSink(IAudioProcessEvent* sink) { m_pSink = sink; }
    // Capture on `device` with the format given; false when it cannot start.
    bool StartCapture(int device, int sampleRate, int channels, int bufferBytes);
    void RunCapture();
    // When this returns, no sound reaches the sink any more.
    void StopCapture();
    // Hears the captured sound as the sink does (16-bit samples, their
    // channels and rate), on the capture's thread; must not wait. One tap
    // for the process, like LibWaveOut's: the module's kernel sets it while
    // its sound channel is open, so the virtual microphone can mix the input.
    using InputTap = void (*)(const int16_t* samples, unsigned frames, unsigned channels,
                              unsigned rate);
    static void SetInputTap(InputTap tap);

    // Whether the capture runs for a recording (SetCurAudioDevice restarts it).
    void SetRecording(bool recording) { m_bRecording = recording; }
    bool IsRecording() const { return m_bRecording; }

  private:
    std::mutex m_oLock;
    std::unique_ptr<CAudioCapture> m_pCapture;  // guarded by m_oLock (start, stop, gain)
    std::atomic<IAudioProcessEvent*> m_pSink{nullptr};
    std::atomic<bool> m_bRecording{false};
    // The format of the capture running, for the tap (set by StartCapture).
    std::atomic<int> m_nTapRate{0};
    std::atomic<int> m_nTapChannels{0};
    std::map<int, std::unique_ptr<AudioDeviceInfo>> m_mapDevices;  // guarded by m_oLock
    int m_nCurDevice = 0;                                          // guarded by m_oLock
    int m_nVolume = 100;                                           // guarded by m_oLock
};
