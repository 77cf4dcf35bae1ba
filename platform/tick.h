// The 32-bit millisecond tick clock. It wraps after about 49.7 days like the
// original, so callers subtract ticks as unsigned values.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds of a steady clock, truncated to 32 bits.
uint32_t TickCount();

// Milliseconds from `since` to `now`, correct across one wrap of the counter.
constexpr uint32_t TicksSince(uint32_t now, uint32_t since) {
    return now - since;
}

}  // namespace platform
