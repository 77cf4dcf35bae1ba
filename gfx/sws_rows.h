// Conversions through libswscale that read nothing past the source picture.
//
// libswscale's packed-pixel row readers (BGR24 among them) take whole vector
// widths and so read past the end of a row. Inside the picture that lands in
// the next row; after the last row it lands outside the caller's buffer, and a
// buffer that ends where an unmapped page begins (an mmap'd capture buffer, a
// shared-memory frame, a page-sized heap block) ends the process. Every caller
// that hands a packed picture it does not own the slack of goes through here.
#pragma once

#include <cstdint>
#include <vector>

#include "gfx/ffmpeg_ptr.h"

namespace gfx {

// More than any vector read of libswscale's row readers goes past a row, and
// than its vector stores write past the last row of an output: the one slack
// every buffer handed to or filled by libswscale carries.
inline constexpr size_t kSwsRowPadding = 1024;
// Source rows (or columns) per output row (or column) up to which two slices
// are safe: 33 rows and 50 columns were seen to work, 66 and 75 to fail.
inline constexpr int kMaxSliceShrink = 8;

// Scales `srcHeight` rows of the packed `src` through `sws` into `dst`. `src`
// is the first row and `srcStride` the step to the next, negative for a
// bottom-up picture read top-down. The row at the highest address (the last,
// or with a negative stride the first) is read from a zero-padded copy kept in
// `edgeRow` (reused across calls), every other row in place: slices in order
// give the same picture as one call. Returns the output rows written, as
// sws_scale does. libswscale's slices go wrong (reads before the picture)
// when the picture shrinks by far more than its filters can hold between
// slices (64 × 8240 or 8256 × 48 made 80 × 60): beyond kMaxSliceShrink either way
// the whole picture is copied with the padding and converted in one call.
int ScalePackedInBounds(SwsContext* sws, const uint8_t* src, int srcStride, int srcHeight,
                        int dstWidth, int dstHeight, uint8_t* const dst[4], const int dstStride[4],
                        std::vector<uint8_t>& edgeRow);

}  // namespace gfx
