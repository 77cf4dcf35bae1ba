// The vertical blend of two rows of bytes that a row stretch is made of:
// out[i] = (top[i] × (256 − weight) + bottom[i] × weight + 128) >> 8. Built
// for the machine's vector width, chosen once at run time. `out` may be
// `top` or `bottom` itself (each byte is read before it is written), never
// a part of either that starts elsewhere.
#pragma once

#include <cstddef>
#include <cstdint>

namespace gfx {

// The blend over `bytes` bytes; `weight` is 0 … 256 (0 copies `top`).
void BlendRows(uint8_t* out, const uint8_t* top, const uint8_t* bottom, uint32_t weight,
               size_t bytes);

namespace rowblend {
// The vector paths on their own, for the tests: each returns how many
// leading bytes it did (a multiple of its width), the rest being the
// scalar loop's.
size_t BlendRowsAvx2(uint8_t* out, const uint8_t* top, const uint8_t* bottom, uint32_t weight,
                     size_t bytes);
size_t BlendRowsSse2(uint8_t* out, const uint8_t* top, const uint8_t* bottom, uint32_t weight,
                     size_t bytes);
void BlendRowsScalar(uint8_t* out, const uint8_t* top, const uint8_t* bottom, uint32_t weight,
                     size_t bytes);
}  // namespace rowblend

}  // namespace gfx
