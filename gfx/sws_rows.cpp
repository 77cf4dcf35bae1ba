/*
 * Feeds a packed picture to sws_scale so that reads past a row's end land either in another source
 * row or in zeroed padding. Normally two slices go through the same context: the row at the
 * highest address comes from a padded copy in edgeRow, the others straight from the source. Strong
 * shrinking, or a destination side of 0 or less, copies the whole picture and makes one call. The
 * context must match the sizes passed in, and edgeRow must not be shared by concurrent calls.
 */
#include "gfx/sws_rows.h"

#include <cstdlib>
#include <cstring>

namespace gfx {

int ScalePackedInBounds(SwsContext* sws, const uint8_t* src, int srcStride, int srcHeight,
                        int dstWidth, int dstHeight, uint8_t* const dst[4], const int dstStride[4],
                        std::vector<uint8_t>& edgeRow) {
    if (sws == nullptr || src == nullptr || srcStride == 0 || srcHeight <= 0) {
        return 0;
    }
    const int strides[4] = {srcStride, 0, 0, 0};
    const size_t rowBytes = static_cast<size_t>(std::abs(srcStride));
    // An estimate (packed pixels take two to four bytes); the limit leaves room.
    const int srcWidth = static_cast<int>(rowBytes / 3);
    // A 1920-pixel row of four-byte pixels has 7680 bytes and counts as 2560 here: onto 320
    // columns it still goes in slices (8 × 320 = 2560), onto 319 it is copied whole.
    if (dstWidth <= 0 || dstHeight <= 0 || srcHeight > dstHeight * kMaxSliceShrink ||
        srcWidth > dstWidth * kMaxSliceShrink) {
        // One call on a padded copy of the whole picture, top row first.
        const size_t bytes = rowBytes * static_cast<size_t>(srcHeight);
        edgeRow.resize(bytes + kSwsRowPadding);
        for (int y = 0; y < srcHeight; ++y) {
            std::memcpy(edgeRow.data() + rowBytes * static_cast<size_t>(y),
                        src + static_cast<ptrdiff_t>(srcStride) * y, rowBytes);
        }
        // resize zeroes only the bytes it adds, so a reused buffer could still hold old pixels
        // here.
        std::memset(edgeRow.data() + bytes, 0, kSwsRowPadding);
        const uint8_t* planes[4] = {edgeRow.data(), nullptr, nullptr, nullptr};
        const int copyStrides[4] = {static_cast<int>(rowBytes), 0, 0, 0};
        return sws_scale(sws, planes, copyStrides, 0, srcHeight, dst, dstStride);
    }
    const int edge = srcStride > 0 ? srcHeight - 1 : 0;
    const uint8_t* edgeSource = src + static_cast<ptrdiff_t>(srcStride) * edge;
    edgeRow.resize(rowBytes + kSwsRowPadding);
    std::memcpy(edgeRow.data(), edgeSource, rowBytes);
    std::memset(edgeRow.data() + rowBytes, 0, kSwsRowPadding);

    auto slice = [&](const uint8_t* first, int y, int rows) {
        const uint8_t* planes[4] = {first, nullptr, nullptr, nullptr};
        return rows > 0 ? sws_scale(sws, planes, strides, y, rows, dst, dstStride) : 0;
    };
    // Row 0 must go first, so the copied row leads here. A one-row picture also takes this branch;
    // its second slice has 0 rows and is skipped.
    if (edge == 0) {
        const int written = slice(edgeRow.data(), 0, 1);
        return written + slice(src + srcStride, 1, srcHeight - 1);
    }
    const int written = slice(src, 0, srcHeight - 1);
    return written + slice(edgeRow.data(), srcHeight - 1, 1);
}

}  // namespace gfx
