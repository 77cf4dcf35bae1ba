// Little-endian 16- and 32-bit fields, as the list files and bitmap headers
// store them, read and written byte by byte whatever the processor's order.
#pragma once

#include <cstdint>

namespace platform {

// Stores `value` in out[0..3], lowest byte first.
inline void PutLe32(uint32_t value, unsigned char* out) {
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// Appends `value` to a byte container (std::string, std::vector of 8-bit
// bytes), lowest byte first.
template <class Bytes>
void AppendLe32(Bytes& out, uint32_t value) {
    unsigned char field[4];
    PutLe32(value, field);
    out.insert(out.end(), field, field + 4);
}

template <class Bytes>
void AppendLe16(Bytes& out, uint16_t value) {
    const unsigned char field[2] = {static_cast<unsigned char>(value),
                                    static_cast<unsigned char>(value >> 8)};
    out.insert(out.end(), field, field + 2);
}

// The 32-bit value in in[0..3], lowest byte first.
inline uint32_t GetLe32(const unsigned char* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace platform
