// Source-over of one row of straight-alpha ARGB pixels onto a packed BGR24
// frame row: each colour byte becomes (s × a + d × (255 − a)) / 255, rounded
// to nearest, so alpha 0 leaves the frame byte and 255 puts the source byte.
// Built for the machine's vector width, chosen once at run time; every path
// gives the same bytes. `src` and `dst` never share memory; neither needs
// any alignment.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"

namespace gfx {

// Draws `count` pixels of `src` onto the 3 × `count` bytes at `dst`.
void DrawRow(const Argb* src, uint8_t* dst, int count);

// The same blend of the one colour `argb` over `count` pixels at `dst`.
void FillRow(uint8_t* dst, int count, Argb argb);

namespace drawrow {
// The vector paths on their own, for the tests: each returns how many
// leading pixels it drew (a multiple of 4, all but the last 0 … 3), the rest
// being the scalar loop's.
int DrawRowAvx2(const Argb* src, uint8_t* dst, int count);
int DrawRowSsse3(const Argb* src, uint8_t* dst, int count);
void DrawRowScalar(const Argb* src, uint8_t* dst, int count);
// The fill's vector paths return how many leading bytes they did (not
// always whole pixels); the scalar loop goes on from byte `fromByte`.
int FillRowAvx2(uint8_t* dst, int count, Argb argb);
int FillRowSse2(uint8_t* dst, int count, Argb argb);
void FillRowScalar(uint8_t* dst, int count, Argb argb, int fromByte);
}  // namespace drawrow

}  // namespace gfx
