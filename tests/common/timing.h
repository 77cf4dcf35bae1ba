// Whether this build holds the tests to their timing bounds.
//
// The sanitizers run the product several times slower than it runs (and
// unevenly: a seek, a decoder's start), and an unoptimised build is slower
// still, so a bound met with room in the optimised build measures the
// instrumentation there. Such builds still run every timed case (so races
// and faults are looked for, and what a case waits for must still happen)
// and print what was not held to a bound; only the optimised build without
// sanitizers asserts the bounds.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace qmtest {

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__) || !defined(__OPTIMIZE__)
inline constexpr bool kTimingHolds = false;
#else
inline constexpr bool kTimingHolds = true;
#endif

// How late this machine wakes a thread right now: a thread of its own sleeps
// to 50 ms slots from construction to Stop() and keeps its worst lateness.
// A bound on when a product thread got to run widens by this, so a loaded
// machine (tens of ms late) does not fail a test an idle one (1-2 ms)
// passes with the same margin.
class WakeLateness {
  public:
    WakeLateness()
        : m_hThread([this] {
              auto slot = std::chrono::steady_clock::now();
              while (m_bRunning) {
                  slot += std::chrono::milliseconds(50);
                  std::this_thread::sleep_until(slot);
                  const double late = std::chrono::duration<double, std::milli>(
                                          std::chrono::steady_clock::now() - slot)
                                          .count();
                  m_dWorstMs = std::max(m_dWorstMs.load(), late);
              }
          }) {}
    ~WakeLateness() { Stop(); }
    WakeLateness(const WakeLateness&) = delete;
    WakeLateness& operator=(const WakeLateness&) = delete;

    // Ends the measurement; the worst lateness in milliseconds.
    double Stop() {
        m_bRunning = false;
        if (m_hThread.joinable()) {
            m_hThread.join();
        }
        return m_dWorstMs.load();
    }

  private:
    std::atomic<bool> m_bRunning{true};
    std::atomic<double> m_dWorstMs{0.0};  // written by m_hThread only
    std::thread m_hThread;                // the sleeper; joined by Stop()
};

}  // namespace qmtest

// Runs a GoogleTest timing assertion where this build holds timing bounds;
// elsewhere prints which bound was left unchecked.
#define QM_EXPECT_TIMING(assertion)                                            \
    do {                                                                       \
        if (::qmtest::kTimingHolds) {                                          \
            assertion;                                                         \
        } else {                                                               \
            std::printf("timing not checked in this build: %s\n", #assertion); \
        }                                                                      \
    } while (0)
