// The v4l2 output of qmvcam: whole YUYV 640 × 480 frames written to a
// v4l2loopback node, so applications that read cameras see the channel.
// In raw mode the node is a plain file: no ioctls, the frames are appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmvcam {

inline constexpr int kV4l2Width = 640;
inline constexpr int kV4l2Height = 480;
inline constexpr int kV4l2Fps = 20;  // the kernel's frame rate
inline constexpr size_t kV4l2FrameBytes = size_t(kV4l2Width) * kV4l2Height * 2;  // 614,400

class V4l2Output {
  public:
    V4l2Output() = default;
    ~V4l2Output();
    V4l2Output(const V4l2Output&) = delete;
    V4l2Output& operator=(const V4l2Output&) = delete;

    // Opens `path` for writing. A device gets its format (output, YUYV
    // 640 × 480) and frame rate (20 per second) set first; a refused format
    // fails with the reason. `raw`: `path` is a plain file, created or
    // emptied, and no ioctl is made.
    bool Open(const std::string& path, bool raw, std::string& error);
    // Writes one whole frame of kV4l2FrameBytes.
    bool Write(const uint8_t* yuyv, std::string& error);
    void Close();

  private:
    int m_nFd = -1;
};

}  // namespace qmvcam
