// Memory that ends where an inaccessible page begins, as a capture buffer, a
// shared-memory frame or a page-sized heap block may: a read or write of one
// byte past it ends the process, so a test shows an over-read at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace qmtest {

class GuardedBytes {
  public:
    explicit GuardedBytes(size_t bytes) {
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        m_nSpan = (bytes + page - 1) / page * page + page;
        m_pArea =
            mmap(nullptr, m_nSpan, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m_pArea == MAP_FAILED) {
            m_pArea = nullptr;
            return;
        }
        uint8_t* guard = static_cast<uint8_t*>(m_pArea) + m_nSpan - page;
        if (mprotect(guard, page, PROT_NONE) == 0) {
            m_pData = guard - bytes;
        }
    }
    ~GuardedBytes() {
        if (m_pArea != nullptr) {
            munmap(m_pArea, m_nSpan);
        }
    }
    GuardedBytes(const GuardedBytes&) = delete;
    GuardedBytes& operator=(const GuardedBytes&) = delete;
    uint8_t* Data() { return m_pData; }  // null when the mapping failed

  private:
    size_t m_nSpan = 0;
    void* m_pArea = nullptr;
    uint8_t* m_pData = nullptr;
};

}  // namespace qmtest
