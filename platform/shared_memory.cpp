#include "platform/shared_memory.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csetjmp>
#include <csignal>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

namespace platform {
namespace {

constexpr mode_t kPrivateMode = 0600;  // the picture is the user's alone

std::string PosixName(const std::string& name) {
    return "/" + name;
}

// Process-wide because a signal handler can reach nothing else: where a
// guarded copy of this thread jumps back to (null outside one), and the
// handler that was installed before ours, with the count of the guard's
// users; g_oSigbusLock guards the last two.
thread_local sigjmp_buf* t_pSigbusJump = nullptr;
std::mutex g_oSigbusLock;
int g_nSigbusUsers = 0;              // guarded by g_oSigbusLock
struct sigaction g_oPreviousSigbus;  // written under g_oSigbusLock before the handler runs

void OnSigbus(int signal, siginfo_t* info, void* context) {
    if (sigjmp_buf* jump = t_pSigbusJump) {
        t_pSigbusJump = nullptr;
        siglongjmp(*jump, 1);
    }
    // Not a guarded copy's: the handler before ours decides.
    const struct sigaction& previous = g_oPreviousSigbus;
    if ((previous.sa_flags & SA_SIGINFO) != 0 && previous.sa_sigaction != nullptr) {
        previous.sa_sigaction(signal, info, context);
    } else if (previous.sa_handler == SIG_IGN) {
        return;
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != nullptr) {
        previous.sa_handler(signal);
    } else {
        ::signal(SIGBUS, SIG_DFL);
        raise(SIGBUS);
    }
}

}  // namespace

SharedMemory::~SharedMemory() {
    Close();
}

bool SharedMemory::CreateOrOpen(const std::string& name, size_t size, bool& created) {
    Close();
    const std::string posixName = PosixName(name);
    created = true;
    int fd = shm_open(posixName.c_str(), O_RDWR | O_CREAT | O_EXCL, kPrivateMode);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = shm_open(posixName.c_str(), O_RDWR, 0);
    }
    return Map(fd, size, true);
}

bool SharedMemory::Open(const std::string& name, size_t size) {
    Close();
    return Map(shm_open(PosixName(name).c_str(), O_RDWR, 0), size, false);
}

bool SharedMemory::Map(int fd, size_t size, bool mayGrow) {
    if (fd < 0) {
        m_strError = std::strerror(errno);
        return false;
    }
    // A region someone else made is not ours to write pictures into: another
    // user could have planted it to watch them. One of our own that others
    // may reach is ours to close off.
    struct stat st {};
    bool usable = false;
    if (fstat(fd, &st) != 0) {
        m_strError = std::strerror(errno);
    } else if (st.st_uid != geteuid()) {
        m_strError = "the region belongs to another user (uid " + std::to_string(st.st_uid) + ")";
    } else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && fchmod(fd, kPrivateMode) != 0) {
        m_strError =
            std::string("the region's mode cannot be made private: ") + std::strerror(errno);
    } else if (static_cast<size_t>(st.st_size) < size &&
               (!mayGrow || ftruncate(fd, static_cast<off_t>(size)) != 0)) {
        m_strError = mayGrow ? std::string("the region cannot be sized: ") + std::strerror(errno)
                             : "the region is shorter than " + std::to_string(size) + " bytes";
    } else {
        usable = true;
    }
    void* view =
        usable ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    if (usable && view == MAP_FAILED) {
        m_strError = std::strerror(errno);
    }
    if (view == MAP_FAILED) {
        close(fd);
        return false;
    }
    m_pView = view;
    m_nSize = size;
    m_nFd = fd;
    m_strError.clear();
    return true;
}

void SharedMemory::Close() {
    if (m_pView != nullptr) {
        munmap(m_pView, m_nSize);
        m_pView = nullptr;
        m_nSize = 0;
    }
    if (m_nFd >= 0) {
        close(m_nFd);
        m_nFd = -1;
    }
}

size_t SharedMemory::CurrentLength() const {
    struct stat st {};
    if (m_nFd < 0 || fstat(m_nFd, &st) != 0 || st.st_size < 0) {
        return 0;
    }
    return static_cast<size_t>(st.st_size);
}

bool SharedMemory::Regrow() {
    return m_nFd >= 0 && ftruncate(m_nFd, static_cast<off_t>(m_nSize)) == 0;
}

bool SharedMemory::ReadAt(size_t offset, void* data, size_t size) const {
    if (m_nFd < 0 || offset > m_nSize || size > m_nSize - offset) {
        return false;
    }
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = pread(m_nFd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;  // an error, or the region ends (it was shrunk)
        }
        bytes += got;
        offset += static_cast<size_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool SharedMemory::WriteAt(size_t offset, const iovec* pieces, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        total += pieces[i].iov_len;
    }
    if (m_nFd < 0 || offset > m_nSize || total > m_nSize - offset) {
        return false;
    }
    // One call for the whole packet; a short write (a signal) goes on with
    // what is left.
    iovec local[8];
    if (count > 8) {
        return false;
    }
    std::memcpy(local, pieces, sizeof(iovec) * static_cast<size_t>(count));
    iovec* next = local;
    int left = count;
    while (left > 0) {
        const ssize_t written = pwritev(m_nFd, next, left, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        offset += static_cast<size_t>(written);
        size_t done = static_cast<size_t>(written);
        while (left > 0 && done >= next->iov_len) {
            done -= next->iov_len;
            ++next;
            --left;
        }
        if (left > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + done;
            next->iov_len -= done;
        }
    }
    return true;
}

void AddSigbusGuard() {
    std::lock_guard<std::mutex> lock(g_oSigbusLock);
    if (g_nSigbusUsers++ > 0) {
        return;
    }
    struct sigaction action {};
    action.sa_sigaction = OnSigbus;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_oPreviousSigbus);
}

void RemoveSigbusGuard() {
    std::lock_guard<std::mutex> lock(g_oSigbusLock);
    if (g_nSigbusUsers == 0 || --g_nSigbusUsers > 0) {
        return;
    }
    sigaction(SIGBUS, &g_oPreviousSigbus, nullptr);
}

bool GuardedCopy(void* to, const void* from, size_t size) {
    if (size == 0) {
        return true;
    }
    sigjmp_buf jump;
    // The mask is kept and put back by the jump, so SIGBUS is not left
    // blocked after one was caught.
    if (sigsetjmp(jump, 1) != 0) {
        return false;
    }
    t_pSigbusJump = &jump;
    // The handler reads the pointer: neither store may be moved across the
    // copy or left out as dead.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(to, from, size);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_pSigbusJump = nullptr;
    return true;
}

WordWait WaitOnWord(const uint32_t* word, uint32_t seen, unsigned timeoutMs) {
    timespec timeout{};
    timeout.tv_sec = timeoutMs / 1000;
    timeout.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    // Relative time-out: FUTEX_WAIT measures it on the monotonic clock.
    const long result = syscall(SYS_futex, word, FUTEX_WAIT, seen, &timeout, nullptr, 0);
    if (result == 0 || errno == EAGAIN || errno == EINTR) {
        return WordWait::kChanged;  // woken, or the word moved already: look again
    }
    return errno == ETIMEDOUT ? WordWait::kTimeout : WordWait::kFault;
}

void WakeAllOnWord(const uint32_t* word) {
    syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

void SharedMemory::Unlink(const std::string& name) {
    shm_unlink(PosixName(name).c_str());
}

NamedEvent::~NamedEvent() {
    Close();
}

bool NamedEvent::CreateOrOpen(const std::string& name) {
    Close();
    sem_t* sem = sem_open(PosixName(name).c_str(), O_CREAT, kPrivateMode, 0);
    if (sem == SEM_FAILED) {
        return false;
    }
    m_pSem = sem;
    return true;
}

void NamedEvent::Close() {
    if (m_pSem != nullptr) {
        sem_close(m_pSem);
        m_pSem = nullptr;
    }
}

void NamedEvent::Set() {
    if (m_pSem == nullptr) {
        return;
    }
    // An auto-reset event holds at most one signal. The check and the post
    // are not atomic between processes; at worst a reader wakes once more
    // and finds the same packet, which it tolerates.
    int value = 0;
    if (sem_getvalue(m_pSem, &value) == 0 && value > 0) {
        return;
    }
    sem_post(m_pSem);
}

bool NamedEvent::Wait(unsigned timeoutMs) {
    if (m_pSem == nullptr) {
        return false;
    }
    // The monotonic clock: a change of the wall clock must not stretch or
    // cut a reader's wait.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (sem_clockwait(m_pSem, CLOCK_MONOTONIC, &deadline) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

void NamedEvent::Unlink(const std::string& name) {
    sem_unlink(PosixName(name).c_str());
}

}  // namespace platform
