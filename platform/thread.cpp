#include "platform/thread.h"

#include <chrono>

namespace platform {

bool StopThread(std::thread& thread, const std::atomic<int>& count, int intervalMs, int attempts,
                const std::function<void()>& onLate) {
    // The owner's budget is attempts × interval; poll in short steps within it
    // so a thread that ends at once costs its owner no whole interval.
    constexpr int kStepMs = 2;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(intervalMs * attempts);
    bool inTime = true;
    while (count.load() > 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            inTime = false;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
    }
    if (!inTime && onLate) {
        onLate();
    }
    if (thread.joinable()) {
        thread.join();
    }
    return inTime;
}

}  // namespace platform
