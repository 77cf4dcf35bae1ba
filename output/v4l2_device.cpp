/*
 * Sends fixed-size video frames through one file descriptor, which is a V4L2 output device or, in
 * raw mode, a file or pipe. Open must succeed first: it chooses the open flags and, for a device,
 * settles format and frame rate, closing the descriptor again if a step fails. Write and
 * WriteOrDrop then each push one frame and return an error while the descriptor is -1. They part
 * ways on EAGAIN: Write fails, WriteOrDrop skips the frame or waits to finish it.
 */
#include "output/v4l2_device.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qmout {
namespace {

// Repeats a call that a signal interrupted; errno from the last attempt is left for the caller's
// message.
int Ioctl(int fd, unsigned long request, void* arg) {
    int result = 0;
    do {
        result = ioctl(fd, request, arg);
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

V4l2Output::~V4l2Output() {
    Close();
}

bool V4l2Output::Open(const std::string& path, bool raw, std::string& error, bool create) {
    Close();
    // Only raw mode may create a file: a mistyped device node must not turn
    // into a growing file.
    // A pipe with no reader yet refuses at once (ENXIO) instead of holding
    // the caller until one comes.
    const int flags = raw && create ? (O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC)
                      : raw         ? (O_WRONLY | O_NONBLOCK | O_CLOEXEC)
                                    : (O_WRONLY | O_CLOEXEC);
    m_nFd = open(path.c_str(), flags, 0600);
    if (m_nFd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    if (raw) {
        return true;
    }

    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = kV4l2Width;
    format.fmt.pix.height = kV4l2Height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = kV4l2Width * 2;
    format.fmt.pix.sizeimage = kV4l2FrameBytes;
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
    if (Ioctl(m_nFd, VIDIOC_S_FMT, &format) < 0) {
        // Kept because building the message may change errno, and the code is needed twice.
        const int code = errno;
        error = "cannot set YUYV 640x480 output on " + path + ": " + std::strerror(code) +
                (code == ENOTTY ? " (not a v4l2 device: a v4l2loopback node, or --raw for a file)"
                                : "");
        Close();
        return false;
    }
    // A driver may report success yet write back other values than those asked for. Frames of
    // kV4l2FrameBytes would not fit such a format, so the answer is checked.
    if (format.fmt.pix.width != kV4l2Width || format.fmt.pix.height != kV4l2Height ||
        format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
        error = path + " does not accept YUYV 640x480 output";
        Close();
        return false;
    }

    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // The field is a period, not a rate: 1/20 of a second, or 50 ms a frame.
    parm.parm.output.timeperframe.numerator = 1;
    parm.parm.output.timeperframe.denominator = kV4l2Fps;
    if (Ioctl(m_nFd, VIDIOC_S_PARM, &parm) < 0) {
        error = "cannot set 20 frames per second on " + path + ": " + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

bool V4l2Output::Write(const uint8_t* yuyv, std::string& error) {
    if (m_nFd < 0) {
        error = "the output is not open";
        return false;
    }
    size_t done = 0;
    while (done < kV4l2FrameBytes) {
        const ssize_t wrote = write(m_nFd, yuyv + done, kV4l2FrameBytes - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::string("cannot write a frame: ") + std::strerror(errno);
            return false;
        }
        // A write may take only part: after 65,536 of 614,400 bytes, the next starts there with
        // 548,864 left.
        done += static_cast<size_t>(wrote);
    }
    return true;
}

bool V4l2Output::WriteOrDrop(const uint8_t* yuyv, bool& dropped, std::string& error) {
    dropped = false;
    if (m_nFd < 0) {
        error = "the output is not open";
        return false;
    }
    size_t done = 0;
    while (done < kV4l2FrameBytes) {
        const ssize_t wrote = write(m_nFd, yuyv + done, kV4l2FrameBytes - done);
        if (wrote >= 0) {
            done += static_cast<size_t>(wrote);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            error = std::string("cannot write a frame: ") + std::strerror(errno);
            return false;
        }
        // Nothing of this frame is out yet, so skipping it keeps the stream on a frame boundary.
        // This counts as success; only `dropped` tells the caller.
        if (done == 0) {
            dropped = true;
            return true;
        }
        // Half a frame out: the rest must follow, or the reader's frames
        // would be cut in the wrong places from here on.
        pollfd ready{m_nFd, POLLOUT, 0};
        if (poll(&ready, 1, 1000) <= 0) {
            error = "the reader took no more of a frame for a second";
            return false;
        }
    }
    return true;
}

void V4l2Output::TakeFrom(V4l2Output& other) {
    Close();
    m_nFd = other.m_nFd;
    // Ownership moves: without this both destructors would close the same descriptor.
    other.m_nFd = -1;
}

void V4l2Output::Close() {
    if (m_nFd >= 0) {
        close(m_nFd);
        // Makes a repeated Close harmless, such as the destructor's after an explicit one.
        m_nFd = -1;
    }
}

}  // namespace qmout
