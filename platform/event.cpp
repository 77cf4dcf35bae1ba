#include "platform/event.h"

#include <algorithm>

namespace platform {

Event::Event(Reset reset, bool initiallySet) : m_eReset(reset), m_bSet(initiallySet) {}

void Event::Set() {
    std::lock_guard<std::mutex> lock(m_oLock);
    m_bSet = true;
    // A waiter removes its waker under m_oLock before it goes away, so
    // the pointers stay valid while we hold it.
    for (Waker* waker : m_vWakers) {
        std::lock_guard<std::mutex> wakerLock(waker->m_oLock);
        waker->m_bWoken = true;
        waker->m_oCond.notify_all();
    }
    // Notified under the lock: a waiter that wakes may destroy the event at
    // once (an event on its stack), which must not happen under our notify.
    if (m_eReset == Reset::kAuto) {
        m_oCond.notify_one();
    } else {
        m_oCond.notify_all();
    }
}

void Event::ResetEvent() {
    std::lock_guard<std::mutex> lock(m_oLock);
    m_bSet = false;
}

bool Event::IsSet() const {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_bSet;
}

bool Event::Wait(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_oLock);
    if (!m_oCond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_bSet; })) {
        return false;
    }
    if (m_eReset == Reset::kAuto) {
        m_bSet = false;
    }
    return true;
}

void Event::AddWaker(Waker* waker) {
    std::lock_guard<std::mutex> lock(m_oLock);
    m_vWakers.push_back(waker);
}

void Event::RemoveWaker(Waker* waker) {
    std::lock_guard<std::mutex> lock(m_oLock);
    m_vWakers.erase(std::remove(m_vWakers.begin(), m_vWakers.end(), waker), m_vWakers.end());
}

bool Event::TryConsume() {
    std::lock_guard<std::mutex> lock(m_oLock);
    if (!m_bSet) {
        return false;
    }
    if (m_eReset == Reset::kAuto) {
        m_bSet = false;
    }
    return true;
}

int WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs) {
    // A zero time-out only looks, whatever the clock does meanwhile.
    const auto deadline =
        timeoutMs == 0 ? std::chrono::steady_clock::time_point::min()
                       : std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return WaitAnyUntil(events, deadline);
}

int WaitAnyUntil(std::initializer_list<Event*> events,
                 std::chrono::steady_clock::time_point deadline) {
    auto firstSet = [&]() -> int {
        int index = 0;
        for (Event* event : events) {
            if (event->TryConsume()) {
                return index;
            }
            ++index;
        }
        return kWaitTimeout;
    };
    int found = firstSet();
    if (found != kWaitTimeout || std::chrono::steady_clock::now() >= deadline) {
        return found;
    }
    Event::Waker waker;
    for (Event* event : events) {
        event->AddWaker(&waker);
    }
    for (;;) {
        found = firstSet();
        if (found != kWaitTimeout) {
            break;
        }
        std::unique_lock<std::mutex> lock(waker.m_oLock);
        if (!waker.m_bWoken &&
            !waker.m_oCond.wait_until(lock, deadline, [&] { return waker.m_bWoken; })) {
            lock.unlock();
            found = firstSet();  // one last look: a Set may race the deadline
            break;
        }
        waker.m_bWoken = false;
    }
    for (Event* event : events) {
        event->RemoveWaker(&waker);
    }
    return found;
}

}  // namespace platform
