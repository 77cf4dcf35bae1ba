#include "app/qmhost/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qmapp {
namespace {

// The holder's id as its lock file gives it; 0 when it cannot be read.
pid_t ReadHolder(int fd) {
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0) {
        return 0;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return value > 0 && end != text ? static_cast<pid_t>(value) : 0;
}

}  // namespace

InstanceLock::~InstanceLock() {
    if (m_nFd >= 0) {
        ::close(m_nFd);
    }
}

InstanceLock::Result InstanceLock::LockFile(const std::string& path, pid_t& holder,
                                            std::string& error) {
    // O_NOFOLLOW and O_NONBLOCK: a link or a FIFO put in its place neither
    // redirects the lock nor hangs the start.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    bool writable = true;
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
        // A home that cannot be written still locks through a file that is
        // there already.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        writable = false;
    }
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return Result::kNoLock;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = path + " is not a regular file";
        return Result::kNoLock;
    }
    return Lock(fd, writable, holder, error);
}

InstanceLock::Result InstanceLock::LockShared(const std::string& name, pid_t& holder,
                                              std::string& error) {
    const std::string posixName = "/" + name;
    const int fd = ::shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open " + posixName + ": " + std::strerror(errno);
        return Result::kNoLock;
    }
    return Lock(fd, true, holder, error);
}

InstanceLock::Result InstanceLock::Lock(int fd, bool writable, pid_t& holder, std::string& error) {
    holder = 0;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        const int err = errno;
        if (err == EWOULDBLOCK) {
            holder = ReadHolder(fd);
            ::close(fd);
            return Result::kTaken;
        }
        ::close(fd);
        error = std::string("cannot lock: ") + std::strerror(err);
        return Result::kNoLock;
    }
    if (writable) {
        const std::string text = std::to_string(::getpid()) + "\n";
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
            // The lock holds all the same; only the message of a second
            // qmhost lacks the id.
        }
    }
    if (m_nFd >= 0) {
        ::close(m_nFd);
    }
    m_nFd = fd;
    return Result::kHeld;
}

}  // namespace qmapp
