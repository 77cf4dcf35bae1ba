/*
 * Finds capture nodes, opens one through libv4l2 and streams memory-mapped BGR24 pictures from it
 * into the caller's bottom-up buffer. The backend probes nodes and hands two descriptors, camera
 * and wake event, to a device object that owns them from then on. A device needs SetFormat to
 * succeed before StartStreaming, because the picture size agreed there decides how ReadFrame
 * checks and copies each buffer. While streaming, buffers circulate: the driver fills one,
 * ReadFrame dequeues it, copies it and queues it again. StopStreaming ends that cycle and unmaps
 * the buffers, and the destructor runs it too.
 */
#include "source/capture/v4l2/v4l2_backend.h"

#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace capture {

namespace {

// This is only a request: the driver writes the count it grants back into the request, and
// StartStreaming maps that many.
constexpr unsigned kBufferCount = 4;  // enough to never stall a 30 fps camera on one late read

// What a device offering a range of sizes is listed with: the common sizes
// inside the range.
constexpr FrameSize kCommonSizes[] = {{160, 120}, {320, 240},  {640, 480},
                                      {800, 600}, {1280, 720}, {1920, 1080}};

// Repeats a call that a signal interrupted, so callers see only real failures, with errno still
// set. It goes through libv4l2, so it is meant for descriptors from v4l2_open; Enumerate calls
// plain ioctl on its plain descriptors.
int Ioctl(int fd, unsigned long request, void* arg) {
    int result;
    do {
        result = v4l2_ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
}

// The number of a "videoN" node name, or -1.
int NodeNumber(const char* name) {
    // A bare "video" has no number and is refused, as is "video1a"; "video12" gives 12.
    if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') {
        return -1;
    }
    for (const char* p = name + 5; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return -1;
        }
    }
    return std::atoi(name + 5);
}

// The capabilities field describes the whole physical device, so a metadata node would appear to
// capture because its sibling does. device_caps describes this node alone and is preferred where
// the driver fills it.
bool IsCaptureDevice(const v4l2_capability& cap) {
    const uint32_t caps =
        (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// The bounds are tested first, so the unsigned subtraction cannot wrap. With min 160, max 1280 and
// step 16, 800 passes since 640 is a multiple of 16, while 1920 fails on max.
bool InRange(uint32_t value, uint32_t min, uint32_t max, uint32_t step) {
    return value >= min && value <= max && (step == 0 || (value - min) % step == 0);
}

}  // namespace

std::vector<DeviceInfo> V4l2Backend::Enumerate() {
    std::vector<std::pair<int, std::string>> nodes;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* entry = readdir(dir)) {
            const int number = NodeNumber(entry->d_name);
            if (number >= 0) {
                nodes.emplace_back(number, std::string("/dev/") + entry->d_name);
            }
        }
        closedir(dir);
    }
    // readdir gives no useful order; comparing the number first puts video2 before video10, which
    // sorting by path would not.
    std::sort(nodes.begin(), nodes.end());
    std::vector<DeviceInfo> devices;
    for (const auto& node : nodes) {
        // A plain open suffices to ask; nodes that cannot be opened are no
        // camera of ours.
        const int fd = open(node.second.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        v4l2_capability cap{};
        if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0 && IsCaptureDevice(cap)) {
            // The length is bounded by the field, so a card name without a terminator is not read
            // past its end.
            const char* card = reinterpret_cast<const char*>(cap.card);
            devices.push_back({std::string(card, strnlen(card, sizeof cap.card)), node.second});
        }
        close(fd);
    }
    return devices;
}

std::unique_ptr<ICameraDevice> V4l2Backend::Open(const DeviceInfo& device, std::string& error) {
    // Non-blocking mode makes a dequeue with nothing ready fail with EAGAIN, which ReadFrame
    // treats as a timeout instead of hanging.
    const int fd = v4l2_open(device.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = device.path + ": " + std::strerror(errno);
        return nullptr;
    }
    v4l2_capability cap{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0 || !IsCaptureDevice(cap)) {
        error = device.path + ": not a video capture device";
        v4l2_close(fd);
        return nullptr;
    }
    // Non-blocking here as well, so neither the write in Wake nor the read in ReadFrame can stall
    // its thread.
    const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd < 0) {
        error = std::string("eventfd: ") + std::strerror(errno);
        v4l2_close(fd);
        return nullptr;
    }
    return std::make_unique<V4l2Device>(fd, wakeFd);
}

V4l2Device::V4l2Device(int fd, int wakeFd) : m_nFd(fd), m_nWakeFd(wakeFd) {}

V4l2Device::~V4l2Device() {
    // Must come before the close: stopping the stream and freeing the driver's buffers both need
    // the open descriptor.
    StopStreaming();
    v4l2_close(m_nFd);
    close(m_nWakeFd);
}

std::vector<FrameSize> V4l2Device::Sizes() {
    std::vector<FrameSize> sizes;
    for (uint32_t index = 0;; ++index) {
        v4l2_frmsizeenum size{};
        size.index = index;
        size.pixel_format = V4L2_PIX_FMT_BGR24;
        // The driver signals the end of the list by refusing an index, so this failure is the
        // normal exit; a refusal at index 0 gives an empty list.
        if (Ioctl(m_nFd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) {
            break;
        }
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            sizes.push_back(
                {static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height)});
            continue;
        }
        const v4l2_frmsize_stepwise& range = size.stepwise;
        for (const FrameSize& common : kCommonSizes) {
            if (InRange(common.width, range.min_width, range.max_width, range.step_width) &&
                InRange(common.height, range.min_height, range.max_height, range.step_height)) {
                sizes.push_back(common);
            }
        }
        break;  // a range is the only entry
    }
    return sizes;
}

// On success `size` is overwritten with the size actually agreed, which may differ from the
// request; on failure it and the stored format stay as they were. Refused while streaming, since
// the mapped buffers belong to the current format.
bool V4l2Device::SetFormat(FrameSize& size) {
    if (m_bStreaming) {
        return false;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<uint32_t>(size.width);
    format.fmt.pix.height = static_cast<uint32_t>(size.height);
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_BGR24;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    if (Ioctl(m_nFd, VIDIOC_S_FMT, &format) != 0 ||
        format.fmt.pix.pixelformat != V4L2_PIX_FMT_BGR24 || format.fmt.pix.width == 0 ||
        format.fmt.pix.height == 0) {
        return false;
    }
    // The driver adjusts a request it cannot meet instead of failing: the
    // size it reports back is the one it streams.
    m_oSize = {static_cast<int>(format.fmt.pix.width), static_cast<int>(format.fmt.pix.height)};
    // Rows may carry padding, and a driver may report less than a full row, even 0. At 640 x 480 a
    // reported 2048 is kept, giving 983040 bytes a picture; a reported 0 becomes 1920, giving
    // 921600.
    m_nStride = std::max<size_t>(format.fmt.pix.bytesperline, size_t(m_oSize.width) * 3);
    m_nImageSize = m_nStride * static_cast<size_t>(m_oSize.height);
    size = m_oSize;
    return true;
}

bool V4l2Device::StartStreaming(std::string& error) {
    if (m_bStreaming) {
        return true;
    }
    if (m_nImageSize == 0) {
        error = "no format set";
        return false;
    }
    v4l2_requestbuffers request{};
    request.count = kBufferCount;
    request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    request.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(m_nFd, VIDIOC_REQBUFS, &request) != 0 || request.count == 0) {
        error = std::string("VIDIOC_REQBUFS: ") + std::strerror(errno);
        return false;
    }
    // Each buffer is mapped and then queued, so the driver has somewhere to write when the stream
    // starts. Buffers are stored in index order, which lets ReadFrame use the driver's index
    // directly on m_vBuffers.
    for (uint32_t i = 0; i < request.count; ++i) {
        v4l2_buffer buffer{};
        buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        buffer.memory = V4L2_MEMORY_MMAP;
        buffer.index = i;
        if (Ioctl(m_nFd, VIDIOC_QUERYBUF, &buffer) != 0) {
            error = std::string("VIDIOC_QUERYBUF: ") + std::strerror(errno);
            ReleaseBuffers();
            return false;
        }
        void* start = v4l2_mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_nFd,
                                buffer.m.offset);
        if (start == MAP_FAILED) {
            error = std::string("mmap: ") + std::strerror(errno);
            ReleaseBuffers();
            return false;
        }
        // Recorded before queueing, so that ReleaseBuffers also unmaps this one if the queueing
        // fails.
        m_vBuffers.push_back({start, buffer.length});
        if (Ioctl(m_nFd, VIDIOC_QBUF, &buffer) != 0) {
            error = std::string("VIDIOC_QBUF: ") + std::strerror(errno);
            ReleaseBuffers();
            return false;
        }
    }
    v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (Ioctl(m_nFd, VIDIOC_STREAMON, &type) != 0) {
        error = std::string("VIDIOC_STREAMON: ") + std::strerror(errno);
        ReleaseBuffers();
        return false;
    }
    m_bStreaming = true;
    return true;
}

void V4l2Device::StopStreaming() {
    if (m_bStreaming) {
        v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Ends the driver's use of the buffers before their memory is unmapped below.
        Ioctl(m_nFd, VIDIOC_STREAMOFF, &type);
        m_bStreaming = false;
    }
    ReleaseBuffers();
}

void V4l2Device::ReleaseBuffers() {
    // Unmapping precedes the request that frees the buffers, as drivers may refuse to free memory
    // that is still mapped.
    for (const Buffer& buffer : m_vBuffers) {
        v4l2_munmap(buffer.start, buffer.length);
    }
    if (!m_vBuffers.empty()) {
        v4l2_requestbuffers request{};
        request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        request.memory = V4L2_MEMORY_MMAP;
        Ioctl(m_nFd, VIDIOC_REQBUFS, &request);  // count 0 frees them
    }
    m_vBuffers.clear();
}

ReadStatus V4l2Device::ReadFrame(uint8_t* dib, int timeoutMs, std::string& error) {
    pollfd fds[2] = {{m_nFd, POLLIN, 0}, {m_nWakeFd, POLLIN, 0}};
    const int ready = poll(fds, 2, timeoutMs);
    if (ready < 0) {
        if (errno == EINTR) {
            return ReadStatus::kTimeout;
        }
        error = std::string("poll: ") + std::strerror(errno);
        return ReadStatus::kError;
    }
    // A wake is looked at before the picture, so it wins when both are ready; the picture stays
    // queued for the next call. Reading the eventfd resets its count, so several wakes before one
    // read end just one wait.
    if (fds[1].revents & POLLIN) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t got = read(m_nWakeFd, &count, sizeof count);
        return ReadStatus::kTimeout;
    }
    if (ready == 0) {
        return ReadStatus::kTimeout;
    }
    // Readable or an error condition: the dequeue tells which.
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (Ioctl(m_nFd, VIDIOC_DQBUF, &buffer) != 0) {
        // Saved at once, since building the error text may change errno.
        const int code = errno;
        // Nothing to take: a wait that ended early, unless the device flags
        // an error, which a retry would only meet again at once.
        if (code == EAGAIN && !(fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) {
            return ReadStatus::kTimeout;
        }
        error = std::string("VIDIOC_DQBUF: ") + std::strerror(code);
        // An unplugged camera answers ENODEV, or EIO on some drivers.
        return code == ENODEV || code == EIO ? ReadStatus::kGone : ReadStatus::kError;
    }
    ReadStatus status = ReadStatus::kTimeout;  // a short picture is skipped
    // The mapping and the bytes delivered must both cover a whole picture, or the copy would read
    // beyond the mapping or show stale rows.
    if (buffer.index < m_vBuffers.size() && m_vBuffers[buffer.index].length >= m_nImageSize &&
        buffer.bytesused >= m_nImageSize) {
        CopyToBottomUp(static_cast<const uint8_t*>(m_vBuffers[buffer.index].start), m_nStride,
                       m_oSize.width, m_oSize.height, dib);
        status = ReadStatus::kFrame;
    }
    // Done for skipped pictures too: a buffer not returned is lost to the driver, and after a few
    // the stream would starve. A failure here outranks a picture already copied.
    if (Ioctl(m_nFd, VIDIOC_QBUF, &buffer) != 0) {
        const int code = errno;
        error = std::string("VIDIOC_QBUF: ") + std::strerror(code);
        return code == ENODEV || code == EIO ? ReadStatus::kGone : ReadStatus::kError;
    }
    return status;
}

void V4l2Device::Wake() {
    // An eventfd takes exactly eight bytes. The count persists until read, so a wake sent before
    // ReadFrame starts polling still ends that wait.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(m_nWakeFd, &one, sizeof one);
}

}  // namespace capture
