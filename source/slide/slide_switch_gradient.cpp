#include "source/slide/slide_switch_gradient.h"

#include "gfx/cpu_features.h"

#include <algorithm>
#include <cmath>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

#if defined(__x86_64__) || defined(__i386__)
// From 2^-5 on, a single-precision t is a whole multiple of 2^-28 (its last
// bit is worth no less), so t = T / 2^28 with T = th·2^14 + tl, both below
// 2^14 but for t = 1. Then floor(t·d) = (th·d + ((tl·d) >> 14)) >> 14 with
// arithmetic shifts (floors), every term within 32 bits: the very value
// MixTable takes from double, in integers.
constexpr float kMinVectorT = 1.0f / 32;

// One channel of eight pixels: b + floor(t·(a - b)).
template <int Shift>
__attribute__((target("avx2"))) __m256i MixChannel(__m256i a, __m256i b, __m256i th, __m256i tl) {
    const __m256i low = _mm256_set1_epi32(0xFF);
    const __m256i ac = _mm256_and_si256(_mm256_srli_epi32(a, Shift), low);
    const __m256i bc = _mm256_and_si256(_mm256_srli_epi32(b, Shift), low);
    const __m256i d = _mm256_sub_epi32(ac, bc);
    const __m256i high = _mm256_mullo_epi32(d, th);
    const __m256i rest = _mm256_srai_epi32(_mm256_mullo_epi32(d, tl), 14);
    const __m256i f = _mm256_srai_epi32(_mm256_add_epi32(high, rest), 14);
    return _mm256_slli_epi32(_mm256_add_epi32(bc, f), Shift);
}

// Eight pixels per pass; returns how many it did. Each pass stores 28 bytes
// (two 16-byte stores 12 apart), the last 4 belonging to the next pixel,
// which a later pass or the caller's loop writes: so it stops while at
// least two pixels remain.
__attribute__((target("avx2"))) int MixRowAvx2(unsigned char* out, const gfx::Argb* incoming,
                                               const gfx::Argb* outgoing, int width, float t) {
    const auto whole = static_cast<int32_t>(std::ldexp(static_cast<double>(t), 28));
    const __m256i th = _mm256_set1_epi32(whole >> 14);
    const __m256i tl = _mm256_set1_epi32(whole & 0x3FFF);
    const __m256i dropAlpha =
        _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                         8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    int j = 0;
    for (; j + 10 <= width; j += 8) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(incoming + j));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(outgoing + j));
        const __m256i mixed = _mm256_or_si256(
            _mm256_or_si256(MixChannel<0>(a, b, th, tl), MixChannel<8>(a, b, th, tl)),
            MixChannel<16>(a, b, th, tl));
        const __m256i packed = _mm256_shuffle_epi8(mixed, dropAlpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j), _mm256_castsi256_si128(packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * j + 12),
                         _mm256_extracti128_si256(packed, 1));
    }
    return j;
}

#else
constexpr float kMinVectorT = 1.0f;
int MixRowAvx2(unsigned char*, const gfx::Argb*, const gfx::Argb*, int, float) {
    return 0;
}
#endif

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
    const bool vector = step.t >= kMinVectorT && step.t <= 1.0f && m_bVector && gfx::HasAvx2();
    for (int i = 0; i < step.height; ++i) {
        unsigned char* row = step.Row(i);
        const int done =
            vector ? MixRowAvx2(row, step.IncomingRow(i), step.OutgoingRow(i), step.width, step.t)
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
