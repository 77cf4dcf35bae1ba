/*
 * Maps steady-clock instants to wrapping 32-bit millisecond ticks and back, rounding down so both
 * directions agree on where a tick begins.
 */
#include "platform/tick.h"

#include <chrono>

namespace platform {

uint32_t TickCount() {
    return TickOf(std::chrono::steady_clock::now());
}

uint32_t TickOf(std::chrono::steady_clock::time_point at) {
    using namespace std::chrono;
    return static_cast<uint32_t>(floor<milliseconds>(at.time_since_epoch()).count());
}

std::chrono::steady_clock::time_point TickInstant(std::chrono::steady_clock::time_point at,
                                                  uint32_t ahead) {
    using namespace std::chrono;
    // At 5.7 ms with `ahead` 3 this gives 8 ms.
    return steady_clock::time_point(floor<milliseconds>(at.time_since_epoch()) +
                                    milliseconds(ahead));
}

}  // namespace platform
