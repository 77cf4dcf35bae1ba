// The 32-bit millisecond tick clock. It wraps after about 49.7 days like the
// original, so callers subtract ticks as unsigned values.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

// Milliseconds of a steady clock, truncated to 32 bits.
uint32_t TickCount();

// The tick of the steady-clock instant `at`: TickCount() is TickOf(now).
uint32_t TickOf(std::chrono::steady_clock::time_point at);

// The instant at which the tick count turns `ahead` milliseconds past the
// tick of `at`, to the microsecond: a thread that waits until then finds
// TickOf(now) at that tick, without waiting out the rest of a millisecond.
std::chrono::steady_clock::time_point TickInstant(std::chrono::steady_clock::time_point at,
                                                  uint32_t ahead);

// Milliseconds from `since` to `now`, correct across one wrap of the counter.
constexpr uint32_t TicksSince(uint32_t now, uint32_t since) {
    return now - since;
}

}  // namespace platform
