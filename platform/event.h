// Manual- and auto-reset events and a wait on several of them.
//
// An Event is a flag with a condition variable. Waiters on several events
// register a shared waker with each event, so a Set on any of them wakes the
// waiter without polling. Each Event's state is guarded by its own mutex; the
// waker list is guarded by the same mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace platform {

class Event {
  public:
    enum class Reset { kManual, kAuto };

    explicit Event(Reset reset = Reset::kManual, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void Set();
    void ResetEvent();
    bool IsSet() const;

    // Waits until the event is set or `timeoutMs` passes; true when set.
    // An auto-reset event is cleared by the wait that sees it.
    bool Wait(uint32_t timeoutMs);

  private:
    friend int WaitAnyUntil(std::initializer_list<Event*> events,
                            std::chrono::steady_clock::time_point deadline);
    struct Waker {
        std::mutex m_oLock;
        std::condition_variable m_oCond;
        bool m_bWoken = false;  // guarded by m_oLock
    };
    void AddWaker(Waker* waker);
    void RemoveWaker(Waker* waker);
    bool TryConsume();  // takes m_oLock: true if set (and clears an auto event)

    const Reset m_eReset;
    mutable std::mutex m_oLock;
    std::condition_variable m_oCond;
    bool m_bSet;                    // guarded by m_oLock
    std::vector<Waker*> m_vWakers;  // guarded by m_oLock
};

inline constexpr int kWaitTimeout = -1;

// Waits until one of `events` is set or `timeoutMs` passes. Returns the index
// of the first set event in the order given (so earlier events have priority
// when several are set), consuming it if it is auto-reset, or kWaitTimeout.
int WaitAny(std::initializer_list<Event*> events, uint32_t timeoutMs);
// The same until the steady clock reaches `deadline` (a deadline already
// past only looks), for threads that wait for an instant of their own.
int WaitAnyUntil(std::initializer_list<Event*> events,
                 std::chrono::steady_clock::time_point deadline);

}  // namespace platform
