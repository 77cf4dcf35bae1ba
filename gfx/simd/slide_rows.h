// The slide transitions' vector row kernels, run where the processor has
// them (gfx::HasSsse3, gfx::HasAvx2). Each does a leading part of a row and
// returns where it stopped; the transitions' portable loops
// (source/slide/slide_switch_base.h, slide_switch_gradient.cpp) do the rest
// and are what the tests hold these to. On other processors they do nothing.
#pragma once

#include <cstdint>

#include "gfx/bitmap.h"

namespace gfx::simd {

// Pixels from..to of `src` as B, G, R bytes at dst + 3 × pixel, 16 at a time.
int CopyRunSsse3(unsigned char* dst, const gfx::Argb* src, int from, int to);
// The same with each column from the picture `choose` names (all ones: the
// incoming one, 0: the outgoing one).
int CopyChosenSsse3(unsigned char* dst, const gfx::Argb* incoming, const gfx::Argb* outgoing,
                    const uint32_t* choose, int from, int to);

// The gradient's mix b + floor(t·(a − b)) of a row's `width` pixels into B,
// G, R bytes, eight at a time, for t in [kMinMixRowT, 1]; returns how many
// pixels it did (it stops while at least two remain).
int MixRowAvx2(unsigned char* out, const gfx::Argb* incoming, const gfx::Argb* outgoing, int width,
               float t);
#if defined(__x86_64__) || defined(__i386__)
inline constexpr float kMinMixRowT = 1.0f / 32;
#else
inline constexpr float kMinMixRowT = 1.0f;  // no vector path
#endif

}  // namespace gfx::simd
