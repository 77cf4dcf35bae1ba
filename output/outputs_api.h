// The host's outputs as qmhost sees them: libqmoutputs.so, loaded on the
// first output command (or at start when the settings keep one on), so a
// host without PipeWire's library runs as before and says why an output is
// not there. One entry point makes the outputs object.
//
// Threads: the operations are called one at a time (qmhost's command lock);
// OutputsNotify is called from the outputs' own threads (PipeWire's loop, a
// feed thread) and must not call back into the outputs.
#pragma once

#include <functional>
#include <string>

namespace qmout {

// A notification for the host to post: channel ("modVCam_ob",
// "modVMic_ob"), code, one line of text.
using OutputsNotify = std::function<void(const char* channel, int code, const std::string& text)>;

// Notification codes.
inline constexpr char kCameraChannel[] = "modVCam_ob";
inline constexpr char kMicrophoneChannel[] = "modVMic_ob";
inline constexpr int kConsumerStarted = 1;  // text: the format or "48000 Hz stereo"
inline constexpr int kConsumerStopped = 2;
inline constexpr int kOutputFailed = 3;  // text: why the output ended by itself

class IOutputs {
  public:
    virtual ~IOutputs() = default;

    // The PipeWire camera. Start fails with a reason (no daemon, ...).
    virtual bool StartCamera(std::string& error) = 0;
    virtual void StopCamera() = 0;
    virtual bool CameraRunning() = 0;
    virtual std::string CameraStatus() = 0;  // one line

    // The loopback feed of a v4l2loopback device (or a file or pipe).
    virtual bool StartLoopback(const std::string& path, std::string& error) = 0;
    virtual void StopLoopback() = 0;
    virtual bool LoopbackRunning() = 0;
    virtual std::string LoopbackStatus() = 0;

    // The virtual microphone.
    virtual bool StartMicrophone(std::string& error) = 0;
    virtual void StopMicrophone() = 0;
    virtual bool MicrophoneRunning() = 0;
    virtual void SetMicrophoneMix(bool mix) = 0;
    virtual void SetMicrophoneMonitor(bool monitor) = 0;
    virtual std::string MicrophoneStatus() = 0;
};

using OutputsCreateFn = IOutputs* (*)(const OutputsNotify* notify);
inline constexpr char kOutputsCreateEntry[] = "QmOutputsCreate";
inline constexpr char kOutputsLibrary[] = "libqmoutputs.so";

}  // namespace qmout
