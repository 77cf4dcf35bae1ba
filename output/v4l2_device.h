// A v4l2loopback node written to: whole YUYV 640 × 480 frames, so
// applications that read cameras see the channel (qmvcam's v4l2 feed and
// qmhost's loopback output). In raw mode the node is a plain file or a pipe:
// no ioctls, the frames are appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qmout {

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
    // emptied, and no ioctl is made. `create` false: raw mode opens only a
    // file or pipe that exists, as it is.
    bool Open(const std::string& path, bool raw, std::string& error, bool create = true);
    // Writes one whole frame of kV4l2FrameBytes.
    bool Write(const uint8_t* yuyv, std::string& error);
    // The same without waiting for a reader that is behind: `dropped` is set
    // when the node takes nothing now (the frame is skipped whole); a frame
    // once begun is finished, waiting at most a second for the reader.
    // Opened with `create` false, raw nodes are non-blocking for this.
    bool WriteOrDrop(const uint8_t* yuyv, bool& dropped, std::string& error);
    void Close();
    // Takes `other`'s open node (closing its own), leaving `other` closed.
    void TakeFrom(V4l2Output& other);

  private:
    int m_nFd = -1;
};

}  // namespace qmout
