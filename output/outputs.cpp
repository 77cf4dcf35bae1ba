// libqmoutputs.so's entry point: the outputs object over the loopback feed,
// the PipeWire camera and the virtual microphone. Each output's own header
// tells its threads; this object only forwards, under the caller's one-at-a-
// time rule.
#include <memory>
#include <string>

#include "output/loopback_feed.h"
#include "output/outputs_api.h"
#include "output/pipewire/pipewire_camera.h"
#include "output/pipewire/pipewire_microphone.h"

namespace qmout {
namespace {

// Turns the callbacks of the three outputs into one notification function. The callbacks capture
// `this` and run on the outputs' threads, so m_fNotify is declared before the outputs: members are
// destroyed in reverse order, and it outlives them.
class Outputs : public IOutputs {
  public:
    explicit Outputs(OutputsNotify notify) : m_fNotify(std::move(notify)) {}
    // Stopping the camera may still report a consumer as stopped, so the host's notification
    // function can be called while this object is being deleted.
    ~Outputs() override {
        m_oMicrophone.Stop();
        m_oCamera.Stop();
        m_oLoopback.Stop();
    }

    bool StartCamera(std::string& error) override {
        return m_oCamera.Start(
            [this](bool consuming, const std::string& format) {
                Notify(kCameraChannel, consuming ? kConsumerStarted : kConsumerStopped,
                       consuming ? "a consumer streams " + format + " 640x480 at 20 fps"
                                 : "the consumer stopped");
            },
            error);
    }
    void StopCamera() override { m_oCamera.Stop(); }
    bool CameraRunning() override { return m_oCamera.Running(); }
    std::string CameraStatus() override {
        if (!m_oCamera.Running()) {
            return "off";
        }
        return std::string("on, node ZADEdi (ZADEdi Virtual Camera), ") +
               (m_oCamera.Consuming() ? "streaming " + m_oCamera.FormatName() : "no consumer") +
               ", " + std::to_string(m_oCamera.FramesSent()) + " frames sent, " +
               std::to_string(m_oCamera.FramesDropped()) + " dropped";
    }

    bool StartLoopback(const std::string& path, std::string& error) override {
        m_strLoopback = path;
        // The callback keeps its own copy of the path: it runs later, on the feed thread, while
        // m_strLoopback belongs to the command thread and changes with the next StartLoopback.
        return m_oLoopback.Start(
            path,
            [this, path](const std::string& reason) {
                Notify(kCameraChannel, kOutputFailed, "the feed of " + path + " ended: " + reason);
            },
            error);
    }
    void StopLoopback() override { m_oLoopback.Stop(); }
    bool LoopbackRunning() override { return m_oLoopback.Running(); }
    std::string LoopbackStatus() override {
        // A feed that ended by itself reads "off" here too, since the feed thread clears its
        // running flag before it reports the failure.
        if (!m_oLoopback.Running()) {
            return "off";
        }
        return "on, feeding " + m_strLoopback + ", " + std::to_string(m_oLoopback.FramesWritten()) +
               " frames written, " + std::to_string(m_oLoopback.FramesDropped()) + " dropped";
    }

    bool StartMicrophone(std::string& error) override {
        return m_oMicrophone.Start(
            [this](bool consuming) {
                Notify(kMicrophoneChannel, consuming ? kConsumerStarted : kConsumerStopped,
                       consuming ? "a consumer records 48000 Hz stereo" : "the consumer stopped");
            },
            error);
    }
    void StopMicrophone() override { m_oMicrophone.Stop(); }
    bool MicrophoneRunning() override { return m_oMicrophone.Running(); }
    void SetMicrophoneMix(bool mix) override { m_oMicrophone.SetMix(mix); }
    void SetMicrophoneMonitor(bool monitor) override { m_oMicrophone.SetMonitor(monitor); }
    std::string MicrophoneStatus() override { return m_oMicrophone.Status(); }

  private:
    void Notify(const char* channel, int code, const std::string& text) {
        // Calling an empty std::function would throw, and the host may have given none.
        if (m_fNotify) {
            m_fNotify(channel, code, text);
        }
    }

    OutputsNotify m_fNotify;  // set once, before any output starts
    std::string m_strLoopback;
    LoopbackFeed m_oLoopback;
    PipeWireCamera m_oCamera;
    PipeWireMicrophone m_oMicrophone;
};

}  // namespace
}  // namespace qmout

// The caller owns the returned object and ends it with delete, through the interface's virtual
// destructor. `notify` is copied, so it need only live for this call; null gives an object that
// reports nothing.
extern "C" __attribute__((visibility("default"))) qmout::IOutputs* QmOutputsCreate(
    const qmout::OutputsNotify* notify) {
    return new qmout::Outputs(notify != nullptr ? *notify : qmout::OutputsNotify{});
}
