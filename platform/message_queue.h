// A thread message queue in the manner of a worker's Windows message loop:
// any thread posts (message, wParam, lParam); the owning worker blocks in Get.
// After Quit, Get returns false once the messages already posted are taken,
// so a worker drains its queue and then ends. All state is guarded by m_oLock.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

namespace platform {

struct Message {
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
};

class MessageQueue {
  public:
    MessageQueue() = default;
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    // False once the queue has been told to quit: the message is not queued.
    bool Post(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
    // Blocks until a message is available; false after Quit when empty.
    bool Get(Message& out);
    // Closes the queue: Get drains what is queued, then returns false.
    void Quit();
    size_t Size() const;

  private:
    mutable std::mutex m_oLock;
    std::condition_variable m_oCond;
    std::deque<Message> m_dqMessages;  // guarded by m_oLock
    bool m_bQuit = false;              // guarded by m_oLock
};

}  // namespace platform
