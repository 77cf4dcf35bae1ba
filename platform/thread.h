// Stopping threads the way the kernel's owners do: poll a thread's own
// running counter a bounded number of times, and when it misses the deadline
// log the owner's message and then join it (never detach, never kill).
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace platform {

// Polls `count` every `intervalMs` up to `attempts` times while it is above 0.
// Returns true if the thread announced its end within the deadline. Either
// way the thread is joined before returning, so nothing it uses can be freed
// under it; `onLate` runs before that join when the deadline was missed.
bool StopThread(std::thread& thread, const std::atomic<int>& count, int intervalMs, int attempts,
                const std::function<void()>& onLate);

}  // namespace platform
