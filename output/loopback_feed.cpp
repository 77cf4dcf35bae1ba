#include "output/loopback_feed.h"

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace qmout {
namespace {

// A node's reader expects a steady camera: without a new frame for this long
// the last one goes out again.
constexpr unsigned kRepeatMs = 100;

}  // namespace

LoopbackFeed::~LoopbackFeed() {
    Stop();
}

bool LoopbackFeed::Start(const std::string& path, OnFailure onFailure, std::string& error) {
    // A node that cannot be fed leaves the feed running as it was.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = "cannot use " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool device = S_ISCHR(info.st_mode);
    if (!device && !S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode)) {
        error = path + " is neither a v4l2loopback device nor a file or pipe";
        return false;
    }
    V4l2Output opened;
    if (!opened.Open(path, !device, error, false)) {
        if (!device && errno == ENXIO) {
            error = "nobody reads the pipe " + path;
        }
        return false;
    }
    Stop();
    m_oDevice.TakeFrom(opened);
    m_fOnFailure = std::move(onFailure);
    m_vFrame.assign(kV4l2FrameBytes, 0);
    // Black in BT.601 limited range until the first frame.
    for (size_t i = 0; i + 3 < m_vFrame.size(); i += 4) {
        m_vFrame[i] = m_vFrame[i + 2] = 16;
        m_vFrame[i + 1] = m_vFrame[i + 3] = 128;
    }
    m_nWritten = 0;
    m_nDropped = 0;
    m_bStop = false;
    m_bRunning = true;
    m_hThread = std::thread(&LoopbackFeed::FeedThread, this);
    return true;
}

void LoopbackFeed::Stop() {
    m_bStop = true;
    if (m_hThread.joinable()) {
        m_hThread.join();
    }
    m_bRunning = false;
    m_oDevice.Close();
    m_oReader.Close();
}

void LoopbackFeed::FeedThread() {
    // A pipe whose reader went away ends the feed with EPIPE, not the host.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::string error;
    while (!m_bStop.load()) {
        if (!m_oReader.IsOpen() && !m_oReader.Open(error)) {
            // No kernel yet: the black picture keeps the node alive.
            struct timespec pause {
                0, static_cast<long>(kRepeatMs) * 1000000L
            };
            nanosleep(&pause, nullptr);
        } else if (m_oReader.Wait(kRepeatMs)) {
            const uint8_t* pixels = nullptr;
            int width = 0;
            int height = 0;
            int stride = 0;
            if (m_oReader.Peek(pixels, width, height, stride, error) && width == kV4l2Width &&
                height == kV4l2Height) {
                m_oConverter.Convert(pixels, width, height, stride, gfx::CameraFormat::kYuy2,
                                     m_vFrame.data());
            }
        }
        bool dropped = false;
        if (!m_oDevice.WriteOrDrop(m_vFrame.data(), dropped, error)) {
            m_bRunning = false;
            if (m_fOnFailure) {
                m_fOnFailure(error);
            }
            return;
        }
        ++(dropped ? m_nDropped : m_nWritten);
    }
}

}  // namespace qmout
