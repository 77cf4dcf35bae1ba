// The colour filters' arithmetic: every pixel's blue, green and red bytes
// scaled by a factor each, through lookup tables or the vector paths chosen at
// run time (the effect stage in effect/video_effect_pendant.* applies it to
// frames). No state beyond a table, which is immutable once built.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// One byte value scaled by `scale` exactly as the filters define it: the
// product in single precision, clamped to 0–255, truncated toward zero.
uint8_t ScaleColorByte(uint8_t value, float scale);

// One set of factors ready for frames: the single-precision factors, and the
// three per-byte lookup tables built from them with ScaleColorByte. Frames
// are scaled with vector arithmetic where the processor has it (the same
// single-precision operations, so the same bytes) and through the tables
// elsewhere. Where 16-bit fixed-point factors give every byte of the tables
// (checked for all 256 values when the table is built; true of the built-in
// filters), the vector path multiplies 16-bit integers instead, which is
// about twice as fast and gives the same bytes.
struct ColorScaleTable {
    ColorScaleTable(double s0, double s1, double s2);
    float aScale[3];  // clamped into [0, 256], which changes no result
    std::array<std::array<uint8_t, 256>, 3> aMap;
    // min(255, ((v << aShift[k]) × aFixed[k]) >> 16) == aMap[k][v] for every
    // v when bFixed.
    bool bFixed = false;
    int aShift[3] = {0, 0, 0};
    uint16_t aFixed[3] = {0, 0, 0};
    // The same per byte of sixteen whose first is colour K, ready for the
    // vector path: 2^aShift and aFixed.
    alignas(32) uint16_t aShiftLanes[3][16] = {};
    alignas(32) uint16_t aFixedLanes[3][16] = {};
};

// Scales bytes 0, 1 and 2 of every pixel of a bottom-up 24-bit frame of
// width × height by s0, s1 and s2 (blue, green, red).
void ApplyColorScale(unsigned char* frame, int width, int height, double s0, double s1, double s2);
void ApplyColorScale(unsigned char* frame, int width, int height, const ColorScaleTable& table);

#if defined(__x86_64__)
// The vector paths ApplyColorScale chooses between, open to tests so each is
// checked on any machine that can run it. Each scales the longest prefix of
// `bytes` (which start at a pixel) that it handles whole and returns its
// length; the rest is left for the tables.
namespace colorscale {
size_t ScaleBytesAvx2(uint8_t* p, size_t bytes, const ColorScaleTable& table);
// The 16-bit fixed-point path; only for a table with bFixed.
size_t ScaleBytesFixedAvx2(uint8_t* p, size_t bytes, const ColorScaleTable& table);
size_t ScaleBytesSse2(uint8_t* p, size_t bytes, const ColorScaleTable& table);
}  // namespace colorscale
#endif
