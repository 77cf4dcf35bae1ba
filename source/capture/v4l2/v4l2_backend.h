// Real cameras through V4L2 and libv4l2. libv4l2 converts whatever a webcam
// offers (YUYV, MJPEG, NV12, ...) to BGR24 and lists the BGR24 sizes it can
// deliver, so the device here always streams BGR24.
//
// Devices are the /dev/video* nodes whose device capabilities include video
// capture with streaming (a UVC camera's metadata node is no camera), in the
// order of their node numbers; the name is the driver's card name.
//
// Threads: ReadFrame on the capture thread; Wake writes to an eventfd that
// ReadFrame's poll also watches, so it may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "source/capture/camera_backend.h"

namespace capture {

class V4l2Backend : public ICameraBackend {
  public:
    std::vector<DeviceInfo> Enumerate() override;
    std::unique_ptr<ICameraDevice> Open(const DeviceInfo& device, std::string& error) override;
};

class V4l2Device : public ICameraDevice {
  public:
    V4l2Device(int fd, int wakeFd);
    ~V4l2Device() override;
    V4l2Device(const V4l2Device&) = delete;
    V4l2Device& operator=(const V4l2Device&) = delete;

    std::vector<FrameSize> Sizes() override;
    bool SetFormat(FrameSize& size) override;
    bool StartStreaming(std::string& error) override;
    void StopStreaming() override;
    ReadStatus ReadFrame(uint8_t* dib, int timeoutMs, std::string& error) override;
    void Wake() override;

  private:
    struct Buffer {
        void* start = nullptr;
        size_t length = 0;
    };

    void ReleaseBuffers();

    int m_nFd;      // the libv4l2 handle
    int m_nWakeFd;  // eventfd
    FrameSize m_oSize;
    size_t m_nStride = 0;     // bytes per row the driver settled on
    size_t m_nImageSize = 0;  // bytes of one picture
    std::vector<Buffer> m_vBuffers;
    bool m_bStreaming = false;
};

}  // namespace capture
