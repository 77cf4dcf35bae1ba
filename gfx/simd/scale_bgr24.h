// Bgr24Scaler: stretches a whole picture of 24-bit pixels (bytes blue, green,
// red) onto a whole picture of another size, rows kept in their memory order
// (the first row in memory is treated as the top, so a bottom-up picture stays
// bottom-up).
//
// The filter, per axis, with f = source side ÷ destination side: output
// sample o sits at c = (o + 0.5) × f − 0.5 in source samples; source sample i
// weighs max(0, 1 − |i − c| ÷ r) with r = max(f, 1), the weights of the
// samples inside the picture normalised to a sum of 1. Enlarging that is
// bilinear; shrinking it is a triangle as wide as f source samples either
// side, so every source sample counts and fine detail does not alias. The
// two axes are applied one after the other (rows first), in fixed point: 14-bit
// taps, 7 fractional bits kept between the passes, one rounding at the end.
// A flat colour stays exactly that colour.
//
// Reads only the width × 3 bytes of each source row (never the padding past
// them, never past the last row: a capture buffer may end where an unmapped
// page begins), writes only the width × 3 bytes of each destination row.
// The tables are built by SetUp, once per pair of sizes. Belongs to one
// thread at a time (Scale works in a row buffer of its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gfx {

class Bgr24Scaler {
  public:
    // Largest side SetUp takes: the tables and row sums stay well inside int.
    static constexpr int kMaxSide = 16384;

    // Prepares for source width × height onto destination width × height;
    // false (and Scale refuses) for a side of 0 or less, or above kMaxSide.
    bool SetUp(int srcWidth, int srcHeight, int dstWidth, int dstHeight);
    bool IsSetUp() const { return m_nDstWidth > 0; }

    // Scales one picture; strides are the steps from one row to the next in
    // bytes (at least width × 3). False, nothing written, when not set up.
    bool Scale(const uint8_t* src, size_t srcStride, uint8_t* dst, size_t dstStride);

    // The same with the machine's vector path (`vector`) or the plain loops
    // only; both give the same bytes. For the tests.
    bool ScaleWith(bool vector, const uint8_t* src, size_t srcStride, uint8_t* dst,
                   size_t dstStride);
    // Whether the processor runs the vector path.
    static bool HasVectorPath();

  private:
    // One axis: output sample o takes m_nTaps source samples from start[o]
    // on, with weights[o × m_nTaps + k] (sum 1 << 14, zero past the actual
    // support; m_nTaps is even, so the vector loops take taps in pairs).
    struct Axis {
        int taps = 0;
        std::vector<int32_t> start;
        std::vector<int16_t> weights;
    };
    static Axis MakeAxis(int srcSide, int dstSide);
    void VerticalRow(bool vector, const uint8_t* src, size_t srcStride, int y);
    void HorizontalRow(bool vector, uint8_t* out);

    int m_nSrcWidth = 0;
    int m_nSrcHeight = 0;
    int m_nDstWidth = 0;
    int m_nDstHeight = 0;
    Axis m_oRows;
    Axis m_oColumns;
    // The columns' weights for the vector path: for each pair of output
    // pixels and each pair of taps, eight 32-bit words (four per pixel) that
    // each hold both taps' weights.
    std::vector<int32_t> m_vPairWeights;
    // One row after the vertical pass: width × 3 values of 7 fractional
    // bits, then zeros that the padded taps read.
    std::vector<int16_t> m_vRow;
    // The rows' weights for the vector path: both taps of a pair in one
    // 32-bit word, for each output row and pair of taps.
    std::vector<int32_t> m_vRowPairWeights;
    // The source rows of the current output row's taps.
    std::vector<const uint8_t*> m_vTapRows;
    // The plain vertical loop's sums, width × 3.
    std::vector<int32_t> m_vSums;
};

}  // namespace gfx
