// The device layer under the camera capture object: the cameras of the
// machine, opened one at a time and read frame by frame. Two backends
// implement it: V4L2 (capture/v4l2/) for real cameras and a synthetic one
// (capture/fake/) for tests and machines without a camera. MakeCameraBackend
// is the one place that chooses.
//
// Threads: the capture object calls Enumerate, Open and a device's Sizes,
// SetFormat, StartStreaming and StopStreaming on the host's thread, and
// ReadFrame on its capture thread only while streaming; Wake may be called
// from any thread to end a ReadFrame that is waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace capture {

struct FrameSize {
    int width = 0;
    int height = 0;
    bool operator==(const FrameSize&) const = default;
};

// One camera as the enumeration lists it: `name` is what the user sees (the
// driver's card name), `path` what Open needs.
struct DeviceInfo {
    std::string name;
    std::string path;
};

enum class ReadStatus {
    kFrame,    // a picture was written
    kTimeout,  // none within the time-out, or Wake was called
    kGone,     // the device vanished (unplugged); no more pictures will come
    kError,    // another failure; the capture ends
};

class ICameraDevice {
  public:
    virtual ~ICameraDevice() = default;
    // The BGR24 sizes the device offers, in the device's order.
    virtual std::vector<FrameSize> Sizes() = 0;
    // Asks for BGR24 at `size`; on success `size` is what the driver settled
    // on, which may differ from the request.
    virtual bool SetFormat(FrameSize& size) = 0;
    virtual bool StartStreaming(std::string& error) = 0;
    virtual void StopStreaming() = 0;
    // Waits up to `timeoutMs` for the next picture and writes it into `dib`
    // as bottom-up BGR24 rows padded to 4 bytes, at the settled size.
    virtual ReadStatus ReadFrame(uint8_t* dib, int timeoutMs, std::string& error) = 0;
    // Ends a ReadFrame waiting on another thread (it returns kTimeout).
    virtual void Wake() = 0;
};

class ICameraBackend {
  public:
    virtual ~ICameraBackend() = default;
    // Every camera now present, listed afresh on each call in a stable order,
    // so an index means the same device across calls.
    virtual std::vector<DeviceInfo> Enumerate() = 0;
    // Null when the device cannot be opened; `error` says why.
    virtual std::unique_ptr<ICameraDevice> Open(const DeviceInfo& device, std::string& error) = 0;
};

// The synthetic backend when QMHOST_FAKE_CAMERAS names its devices (see
// capture/fake/fake_backend.h), V4L2 otherwise.
std::unique_ptr<ICameraBackend> MakeCameraBackend();

inline constexpr char kFakeCamerasEnv[] = "QMHOST_FAKE_CAMERAS";

// Copies a top-down picture of `height` rows, `stride` bytes apart, into
// bottom-up BGR24 DIB rows of `width` pixels (the padding bytes are zeroed).
void CopyToBottomUp(const uint8_t* src, size_t stride, int width, int height, uint8_t* dib);

}  // namespace capture
