// EXIF orientation: read from the TIFF structure EXIF uses (in a JPEG's APP1,
// a PNG's eXIf chunk, a WebP's EXIF chunk, or a TIFF file itself), and
// applied to the decoded pixels, so every reader gives the picture upright.
#include <algorithm>
#include <cstring>

#include "gfx/picture_reader.h"

namespace gfx::picture_detail {

int TiffOrientation(const uint8_t* p, size_t n) {
    if (p == nullptr || n < 8) {
        return 1;
    }
    bool little = false;
    if (p[0] == 'I' && p[1] == 'I') {
        little = true;
    } else if (!(p[0] == 'M' && p[1] == 'M')) {
        return 1;
    }
    const auto u16 = [&](size_t at) -> uint32_t {
        return little ? Le16(p + at) : (uint32_t(p[at]) << 8) | p[at + 1];
    };
    const auto u32 = [&](size_t at) -> uint32_t { return little ? Le32(p + at) : Be32(p + at); };
    if (u16(2) != 42) {
        return 1;
    }
    const size_t ifd = u32(4);
    if (ifd > n || n - ifd < 2) {
        return 1;
    }
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        if (entry > n || n - entry < 12) {
            break;
        }
        // Orientation, one SHORT held in the entry's value field.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
            const int value = int(u16(entry + 8));
            return value >= 1 && value <= 8 ? value : 1;
        }
    }
    return 1;
}

JpegInfo ReadJpegInfo(const std::vector<uint8_t>& bytes) {
    JpegInfo info;
    size_t pos = 2;  // after SOI
    while (pos + 1 < bytes.size()) {
        if (bytes[pos] != 0xFF) {
            return info;  // not a marker where one must be
        }
        const uint8_t marker = bytes[pos + 1];
        if (marker == 0xFF) {
            ++pos;  // fill byte
            continue;
        }
        if (marker == 0xDA) {
            info.reachesScan = true;
            return info;
        }
        if (marker == 0xD9) {
            return info;  // the end of the picture, before any scan
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;  // standalone markers have no length
            continue;
        }
        if (pos + 3 >= bytes.size()) {
            return info;
        }
        const size_t length = (size_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
        const uint8_t* segment = bytes.data() + pos + 4;
        const size_t available = std::min(length < 2 ? 0 : length - 2, bytes.size() - (pos + 4));
        // SOF0 … SOF15 except DHT (C4), JPG (C8) and DAC (CC).
        const bool frameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frameHeader && available >= 5 && info.width == 0) {
            info.height = int((uint32_t(segment[1]) << 8) | segment[2]);
            info.width = int((uint32_t(segment[3]) << 8) | segment[4]);
        }
        if (marker == 0xE1 && available >= 6 && std::memcmp(segment, "Exif\0\0", 6) == 0 &&
            info.orientation == 1) {
            info.orientation = TiffOrientation(segment + 6, available - 6);
        }
        pos += 2 + length;
    }
    return info;
}

Bitmap Orient(Bitmap picture, int orientation) {
    if (orientation <= 1 || orientation > 8 || picture.Empty()) {
        return picture;
    }
    const int w = picture.Width();
    const int h = picture.Height();
    const bool swap = orientation >= 5;
    Bitmap out(swap ? h : w, swap ? w : h);
    // For each shown pixel (x, y), the stored pixel it comes from.
    for (int y = 0; y < out.Height(); ++y) {
        Argb* row = out.Row(y);
        for (int x = 0; x < out.Width(); ++x) {
            int sx = x, sy = y;
            switch (orientation) {
                case 2:  // mirrored left to right
                    sx = w - 1 - x;
                    break;
                case 3:  // turned half round
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:  // mirrored top to bottom
                    sy = h - 1 - y;
                    break;
                case 5:  // mirrored along the main diagonal
                    sx = y;
                    sy = x;
                    break;
                case 6:  // stored a quarter turn anticlockwise: shown turned clockwise
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:  // mirrored along the other diagonal
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:  // stored a quarter turn clockwise: shown turned anticlockwise
                    sx = w - 1 - y;
                    sy = x;
                    break;
                default:
                    break;
            }
            row[x] = picture.Pixel(sx, sy);
        }
    }
    return out;
}

}  // namespace gfx::picture_detail
