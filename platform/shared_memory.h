// Named shared memory (POSIX shm_open + mmap) and named auto-reset events
// (POSIX named semaphores holding at most one pending signal). Both are made
// with mode 0600: what they carry is private to the user. Names are given
// without the leading slash, which is added here.
#pragma once

#include <semaphore.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class SharedMemory {
  public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Creates the region of `size` bytes, or opens it when it exists already.
    // `created` tells which happened. The region is mapped read-write. An
    // existing region is refused when another user owns it; one of the user's
    // own that others may reach (a reader made it first with its usual mode)
    // is tightened to 0600 first.
    bool CreateOrOpen(const std::string& name, size_t size, bool& created);
    // Opens an existing region of at least `size` bytes (a reader's side),
    // under the same rules.
    bool Open(const std::string& name, size_t size);
    void Close();
    // Why the last CreateOrOpen or Open failed, for the caller's log.
    const std::string& Error() const { return m_strError; }

    void* Data() const { return m_pView; }
    size_t Size() const { return m_nSize; }
    bool IsOpen() const { return m_pView != nullptr; }

    // The region as the system holds it now. Another process of the user may
    // shrink it; the pages past its new end then raise SIGBUS when touched,
    // so a reader or writer that cannot trust the other side goes through
    // these, which read and write through the file and fail instead.
    // The region's length now (0 when it cannot be asked).
    size_t CurrentLength() const;
    // Gives a shrunk region its size back (the cut part reads as zeros).
    bool Regrow();
    // Reads `size` bytes at `offset`; false when the region ends first.
    bool ReadAt(size_t offset, void* data, size_t size) const;
    // Writes the pieces one after the other from `offset`; false on an
    // error. Never extends the region past Size().
    bool WriteAt(size_t offset, const iovec* pieces, int count);

    // Removes the name; mappings already made stay valid.
    static void Unlink(const std::string& name);

  private:
    // Maps `fd` (closing it) after checking that the region is the user's own
    // and private; `mayGrow` lets a region shorter than `size` be extended.
    bool Map(int fd, size_t size, bool mayGrow);

    void* m_pView = nullptr;
    size_t m_nSize = 0;
    int m_nFd = -1;  // kept open for the length checks, reads and writes
    std::string m_strError;
};

// Copies into (or out of) a shared region that another process may shrink
// meanwhile: a SIGBUS raised by the copy ends it and gives false instead of
// killing the process. Only between AddSigbusGuard and RemoveSigbusGuard
// (counted; the first installs the handler, the last puts back what was
// there, so no handler outlives the code that installed it). A SIGBUS
// outside a guarded copy goes to the handler that was there before.
void AddSigbusGuard();
void RemoveSigbusGuard();
bool GuardedCopy(void* to, const void* from, size_t size);

// A wait on a 32-bit word of shared memory (a futex): every waiter of every
// process wakes at each WakeAllOnWord, so several readers of one channel all
// see each frame. The kernel reads the word, so a word past the end of a
// shrunk region fails the wait instead of raising SIGBUS.
enum class WordWait { kChanged, kTimeout, kFault };
// Waits up to `timeoutMs` while `*word` holds `seen`.
WordWait WaitOnWord(const uint32_t* word, uint32_t seen, unsigned timeoutMs);
void WakeAllOnWord(const uint32_t* word);

class NamedEvent {
  public:
    NamedEvent() = default;
    ~NamedEvent();
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    // Creates the event, or opens it when another process made it first.
    bool CreateOrOpen(const std::string& name);
    void Close();
    bool IsOpen() const { return m_pSem != nullptr; }

    // Signals the event; a signal already pending is not doubled.
    void Set();
    // Waits up to `timeoutMs` for a signal and consumes it.
    bool Wait(unsigned timeoutMs);

    static void Unlink(const std::string& name);

  private:
    sem_t* m_pSem = nullptr;
};

}  // namespace platform
