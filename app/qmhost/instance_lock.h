// One qmhost per home and per channel. Two hosts on one home would save over
// each other's lists, and two on one channel would write their frames in
// turn, so a qmhost holds an exclusive flock on a file in its home's state
// folder and on a shared-memory object beside its channel for as long as it
// runs. The kernel drops a flock when its holder ends, however it ends, so a
// lock left by a killed qmhost never stops the next start. Each lock file
// holds the process id of its holder, for the message of the one refused.
//
// No threads: the main thread takes the locks before the module loads and
// they go with the process.
#pragma once

#include <sys/types.h>

#include <string>

namespace qmapp {

class InstanceLock {
  public:
    enum class Result {
        kHeld,    // the lock is ours
        kTaken,   // another process holds it; `holder` says which (0: unknown)
        kNoLock,  // the lock file cannot be made or locked (a read-only home)
    };

    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // The lock of a home: `path` (a regular file, created 0600).
    Result LockFile(const std::string& path, pid_t& holder, std::string& error);
    // The lock of a channel: the shared-memory object `name` (without '/').
    Result LockShared(const std::string& name, pid_t& holder, std::string& error);

  private:
    Result Lock(int fd, bool writable, pid_t& holder, std::string& error);

    int m_nFd = -1;
};

}  // namespace qmapp
