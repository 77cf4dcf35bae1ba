#include "source/slide/slide_switch_gradient.h"

#include <algorithm>
#include <cmath>

#include "gfx/simd/cpu_features.h"
#include "gfx/simd/slide_rows.h"

namespace {

// Below this t the terms of the mix stop being exact in double (see
// MixTable); a transition of 30 steps never comes near it.
constexpr float kMinExactT = 1.0f / (1 << 22);

// For a single-precision t in [2^-22, 1] and bytes a, b, every term of
// t·a + (1 - t)·b is exact in double (at most 8 + 22 + 23 significant bits)
// and so is their sum; its truncation is therefore b + floor(t·(a - b))
// exactly, and floor(t·d) is exact in double too. One table of the 511
// differences serves a whole step.
struct MixTable {
    int delta[511];  // floor(t·d) at index d + 255
    explicit MixTable(float t) {
        for (int d = -255; d <= 255; ++d) {
            delta[d + 255] = static_cast<int>(std::floor(static_cast<double>(t) * d));
        }
    }
    unsigned char Mix(unsigned a, unsigned b) const {
        return static_cast<unsigned char>(static_cast<int>(b) + delta[int(a) - int(b) + 255]);
    }
};

// The formula as it stands, for a t the table does not cover.
unsigned char MixLiteral(double t, unsigned a, unsigned b) {
    const double v = std::trunc(t * a + (1.0 - t) * b);
    return static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
}

}  // namespace

int CSlideSwitchGradient::DoSwitch(unsigned char* out, const platform::BITMAPINFOHEADER* header,
                                   const gfx::Bitmap* outgoing, const gfx::Bitmap* incoming) {
    Step step;
    // The rows are measured at 24 bits whatever the header's bit count.
    if (!BeginStep(out, header, outgoing, incoming, 24, step)) {
        return 2;
    }
    const bool exact = step.t >= kMinExactT && step.t <= 1.0f;
    const MixTable table(exact ? step.t : 0.0f);
    const double t = step.t;
    const bool vector =
        step.t >= gfx::simd::kMinMixRowT && step.t <= 1.0f && m_bVector && gfx::HasAvx2();
    for (int i = 0; i < step.height; ++i) {
        unsigned char* row = step.Row(i);
        const int done = vector ? gfx::simd::MixRowAvx2(row, step.IncomingRow(i),
                                                        step.OutgoingRow(i), step.width, step.t)
                                : 0;
        row += 3 * done;
        const unsigned char* a = reinterpret_cast<const unsigned char*>(step.IncomingRow(i) + done);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(step.OutgoingRow(i) + done);
        for (int j = done; j < step.width; ++j, row += 3, a += 4, b += 4) {
            for (int c = 0; c < 3; ++c) {
                row[c] = exact ? table.Mix(a[c], b[c]) : MixLiteral(t, a[c], b[c]);
            }
        }
    }
    return step.Result();
}
