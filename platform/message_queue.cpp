/*
 * Passes messages from posting threads to Get in the order posted, with one mutex and one
 * condition variable.
 */
#include "platform/message_queue.h"

namespace platform {

bool MessageQueue::Post(uint32_t message, uintptr_t wParam, intptr_t lParam) {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        if (m_bQuit) {
            return false;
        }
        m_dqMessages.push_back(Message{message, wParam, lParam});
    }
    m_oCond.notify_one();
    return true;
}

bool MessageQueue::Get(Message& out) {
    std::unique_lock<std::mutex> lock(m_oLock);
    m_oCond.wait(lock, [this] { return m_bQuit || !m_dqMessages.empty(); });
    // Empty after the wait means Quit was called; messages still queued are delivered first.
    if (m_dqMessages.empty()) {
        return false;
    }
    out = m_dqMessages.front();
    m_dqMessages.pop_front();
    return true;
}

void MessageQueue::Quit() {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_bQuit = true;
    }
    // Wakes all blocked readers, since no later Post would wake the rest.
    m_oCond.notify_all();
}

size_t MessageQueue::Size() const {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_dqMessages.size();
}

}  // namespace platform
