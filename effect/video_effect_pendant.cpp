#include "effect/video_effect_pendant.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "gfx/cpu_features.h"
#include "host/config_manager.h"
#include "host/message_manager.h"
#include "host/ridiz.h"
#include "kernel/i_data_kernal.h"

namespace {

const char kModuleName[] = "modVideoEffectPendant";
const char kChannel[] = "modVideoEffectPendant_ob";
const char kSection[] = "VEPendant";
const char kKeyPendantId[] = "PendantID";

struct BuiltInFilter {
    int nId;
    const char* szName;
    const char* szPicture;
    const char* szKey;
    double dScale0;
    double dScale1;
    double dScale2;
};

const BuiltInFilter kBuiltInFilters[] = {
    {0, "红润", "红润.jpg", "HongRun", 0.86, 0.88, 1.04},
    {1, "日系", "日系.jpg", "RiXi", 1.0, 1.07, 0.86},
    {2, "清凉", "清凉.jpg", "QingLiang", 1.25, 1.0, 0.85},
    {3, "温暖", "温暖.jpg", "WenNuan", 0.75, 0.94, 0.98},
    {4, "紫丁香", "紫丁香.jpg", "ZiDingXiang", 1.45, 0.88, 1.2},
    {5, "怀旧", "怀旧.jpg", "HuaiJiu", 0.54, 0.72, 0.96},
    {6, "红粉佳人", "红粉佳人.jpg", "HongFenJiaRen", 0.96, 0.91, 1.45},
};

// Any factor at or above 256 sends every non-zero byte to 255 and any factor
// at or below 0 sends every byte to 0, so clamping the factor into [0, 256]
// changes no result and keeps the conversion to float defined for settings
// such as "1e400".
float FactorToFloat(double scale) {
    if (!(scale > 0.0)) {
        return 0.0f;
    }
    return static_cast<float>(std::min(scale, 256.0));
}

// Length of the digit run at `pos`.
size_t DigitsAt(const std::string& text, size_t pos) {
    size_t end = pos;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    return end - pos;
}

}  // namespace

uint8_t ScaleColorByte(uint8_t value, float scale) {
    float v = static_cast<float>(value) * scale;
    if (!(v >= 0.0f)) {
        return 0;
    }
    if (v > 255.0f) {
        v = 255.0f;
    }
    return static_cast<uint8_t>(v);
}

namespace {

// The byte that fixed-point factor `fixed` after a shift of `shift` gives.
int FixedByte(int value, int shift, uint32_t fixed) {
    return std::min<uint32_t>(255, ((static_cast<uint32_t>(value) << shift) * fixed) >> 16);
}

// A fixed-point factor for `scale` that gives every byte of `map`, if one of
// the few next to scale × 2^(16 − shift) does.
bool FindFixedFactor(float scale, int shift, const std::array<uint8_t, 256>& map, uint16_t& fixed) {
    const double base = std::floor(static_cast<double>(scale) * std::ldexp(1.0, 16 - shift));
    for (double candidate = base - 2; candidate <= base + 3; ++candidate) {
        if (candidate < 0 || candidate > 65535) {
            continue;
        }
        const auto m = static_cast<uint32_t>(candidate);
        bool all = true;
        for (int value = 0; value < 256 && all; ++value) {
            all = FixedByte(value, shift, m) == map[static_cast<size_t>(value)];
        }
        if (all) {
            fixed = static_cast<uint16_t>(m);
            return true;
        }
    }
    return false;
}

}  // namespace

ColorScaleTable::ColorScaleTable(double s0, double s1, double s2)
    : aScale{FactorToFloat(s0), FactorToFloat(s1), FactorToFloat(s2)} {
    for (int k = 0; k < 3; ++k) {
        for (int value = 0; value < 256; ++value) {
            aMap[k][value] = ScaleColorByte(static_cast<uint8_t>(value), aScale[k]);
        }
    }
    // The smallest shift keeps the most precision; a factor of 2^shift or
    // more needs a bigger one (all of them saturate from 1 up at shift 8).
    // A factor whose single-precision products round onto whole numbers
    // that no 16-bit factor reaches (1.04 is one) leaves the table on the
    // single-precision path.
    bFixed = true;
    for (int k = 0; k < 3 && bFixed; ++k) {
        bool found = false;
        for (int shift = 0; shift <= 8 && !found; ++shift) {
            found = FindFixedFactor(aScale[k], shift, aMap[k], aFixed[k]);
            aShift[k] = shift;
        }
        bFixed = found;
    }
    for (int first = 0; first < 3; ++first) {
        for (int i = 0; i < 16; ++i) {
            const int colour = (first + i) % 3;
            aShiftLanes[first][i] = static_cast<uint16_t>(1u << aShift[colour]);
            aFixedLanes[first][i] = aFixed[colour];
        }
    }
}

namespace {

// The frame bytes through the tables, one by one; `bytes` starts at a pixel.
void ScaleBytesByTable(uint8_t* p, size_t bytes, const ColorScaleTable& table) {
    const uint8_t* map0 = table.aMap[0].data();
    const uint8_t* map1 = table.aMap[1].data();
    const uint8_t* map2 = table.aMap[2].data();
    uint8_t* const end = p + bytes;
    for (; p + 3 <= end; p += 3) {
        p[0] = map0[p[0]];
        p[1] = map1[p[1]];
        p[2] = map2[p[2]];
    }
}

}  // namespace

#if defined(__x86_64__)
namespace colorscale {

// Eight bytes at `at` scaled by `factors`, as 32-bit integers.
__attribute__((target("avx2"))) inline __m256i Scale8Avx2(const uint8_t* at, __m256 factors,
                                                          __m256 max) {
    const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
    const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eight));
    return _mm256_cvttps_epi32(_mm256_min_ps(_mm256_mul_ps(v, factors), max));
}

// 32 bytes at `at` whose 8-byte groups start at colours a, b, c and d.
__attribute__((target("avx2"))) inline __m256i Scale32Avx2(const uint8_t* at, __m256 a, __m256 b,
                                                           __m256 c, __m256 d, __m256 max) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // The packs work per 128-bit lane; the permutation restores the byte order.
    const __m256i words = _mm256_packus_epi16(
        _mm256_packs_epi32(Scale8Avx2(at, a, max), Scale8Avx2(at + 8, b, max)),
        _mm256_packs_epi32(Scale8Avx2(at + 16, c, max), Scale8Avx2(at + 24, d, max)));
    return _mm256_permutevar8x32_epi32(words, order);
}

// The same arithmetic on 32 bytes at a time: a packed single-precision
// multiply rounds exactly as the scalar one, min(v, 255) is the clamp (no
// product is below 0 once factors are clamped) and cvtt truncates, so the
// bytes equal the tables' for every input. `bytes` starts at a pixel; returns
// how many bytes were done (a multiple of 96, so each step starts at a pixel).
__attribute__((target("avx2"))) size_t ScaleBytesAvx2(uint8_t* p, size_t bytes,
                                                      const ColorScaleTable& table) {
    // fK: the factors of eight bytes whose first is colour K.
    const float* s = table.aScale;
    const __m256 f0 = _mm256_setr_ps(s[0], s[1], s[2], s[0], s[1], s[2], s[0], s[1]);
    const __m256 f1 = _mm256_setr_ps(s[1], s[2], s[0], s[1], s[2], s[0], s[1], s[2]);
    const __m256 f2 = _mm256_setr_ps(s[2], s[0], s[1], s[2], s[0], s[1], s[2], s[0]);
    const __m256 max = _mm256_set1_ps(255.0f);
    size_t done = 0;
    for (; done + 96 <= bytes; done += 96) {
        uint8_t* const step = p + done;
        const __m256i out0 = Scale32Avx2(step, f0, f2, f1, f0, max);
        const __m256i out1 = Scale32Avx2(step + 32, f2, f1, f0, f2, max);
        const __m256i out2 = Scale32Avx2(step + 64, f1, f0, f2, f1, max);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step), out0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step + 32), out1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step + 64), out2);
    }
    return done;
}

// Sixteen bytes at `at` through the fixed-point factors `fixed` after the
// multiplies by powers of two `shifts`, as 16-bit values. Without `kShift`
// every shift is 0; without `kClamp` every product stays below 32,768 (all
// shifts at most 7), where the signed pack that follows saturates at 255 by
// itself.
template <bool kShift, bool kClamp>
__attribute__((target("avx2"))) inline __m256i Fixed16Avx2(const uint8_t* at, __m256i shifts,
                                                           __m256i fixed) {
    __m256i v = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
    if (kShift) {
        v = _mm256_mullo_epi16(v, shifts);
    }
    v = _mm256_mulhi_epu16(v, fixed);
    return kClamp ? _mm256_min_epu16(v, _mm256_set1_epi16(255)) : v;
}

// The per-lane factors of sixteen bytes whose first is colour `first`.
struct FixedLanes {
    __m256i shifts;
    __m256i fixed;
};

__attribute__((target("avx2"))) inline FixedLanes FixedLanesAvx2(const ColorScaleTable& table,
                                                                 int first) {
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(table.aShiftLanes[first])),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(table.aFixedLanes[first]))};
}

// 32 bytes at `at`: `lo` for the first 16 bytes, `hi` for the next 16.
template <bool kShift, bool kClamp>
__attribute__((target("avx2"))) inline __m256i Fixed32Avx2(const uint8_t* at, const FixedLanes& lo,
                                                           const FixedLanes& hi) {
    // The pack works per 128-bit lane; the permutation restores the order.
    return _mm256_permute4x64_epi64(
        _mm256_packus_epi16(Fixed16Avx2<kShift, kClamp>(at, lo.shifts, lo.fixed),
                            Fixed16Avx2<kShift, kClamp>(at + 16, hi.shifts, hi.fixed)),
        0xD8);
}

template <bool kShift, bool kClamp>
__attribute__((target("avx2"))) size_t ScaleBytesFixedAvx2Of(uint8_t* p, size_t bytes,
                                                             const ColorScaleTable& table) {
    // fK: the factors of sixteen bytes whose first is colour K.
    const FixedLanes f0 = FixedLanesAvx2(table, 0);
    const FixedLanes f1 = FixedLanesAvx2(table, 1);
    const FixedLanes f2 = FixedLanesAvx2(table, 2);
    size_t done = 0;
    for (; done + 96 <= bytes; done += 96) {
        uint8_t* const step = p + done;
        // Sixteen bytes move the colour on by one.
        const __m256i out0 = Fixed32Avx2<kShift, kClamp>(step, f0, f1);
        const __m256i out1 = Fixed32Avx2<kShift, kClamp>(step + 32, f2, f0);
        const __m256i out2 = Fixed32Avx2<kShift, kClamp>(step + 64, f1, f2);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step), out0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step + 32), out1);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(step + 64), out2);
    }
    return done;
}

// The tables' bytes by 16-bit multiplies: ((v << shift) × factor) >> 16 per
// colour, clamped to 255, which the table's constructor checked against
// every byte. Steps of 96 bytes, as ScaleBytesAvx2.
__attribute__((target("avx2"))) size_t ScaleBytesFixedAvx2(uint8_t* p, size_t bytes,
                                                           const ColorScaleTable& table) {
    if (!table.bFixed) {
        return 0;
    }
    const int most = std::max({table.aShift[0], table.aShift[1], table.aShift[2]});
    if (most == 0) {
        return ScaleBytesFixedAvx2Of<false, false>(p, bytes, table);
    }
    return most <= 7 ? ScaleBytesFixedAvx2Of<true, false>(p, bytes, table)
                     : ScaleBytesFixedAvx2Of<true, true>(p, bytes, table);
}

// 16 bytes at `at` whose 4-byte groups start at colours a, b, c and d.
inline __m128i Scale16Sse2(const uint8_t* at, __m128 a, __m128 b, __m128 c, __m128 d, __m128 max) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i lo = _mm_unpacklo_epi8(in, zero);
    const __m128i hi = _mm_unpackhi_epi8(in, zero);
    const auto scale = [max](__m128i ints, __m128 factors) {
        const __m128 v = _mm_cvtepi32_ps(ints);
        return _mm_cvttps_epi32(_mm_min_ps(_mm_mul_ps(v, factors), max));
    };
    return _mm_packus_epi16(_mm_packs_epi32(scale(_mm_unpacklo_epi16(lo, zero), a),
                                            scale(_mm_unpackhi_epi16(lo, zero), b)),
                            _mm_packs_epi32(scale(_mm_unpacklo_epi16(hi, zero), c),
                                            scale(_mm_unpackhi_epi16(hi, zero), d)));
}

// As ScaleBytesAvx2 with 16-byte vectors (every x86-64 has SSE2); steps of 48.
size_t ScaleBytesSse2(uint8_t* p, size_t bytes, const ColorScaleTable& table) {
    const float* s = table.aScale;
    const __m128 f0 = _mm_setr_ps(s[0], s[1], s[2], s[0]);
    const __m128 f1 = _mm_setr_ps(s[1], s[2], s[0], s[1]);
    const __m128 f2 = _mm_setr_ps(s[2], s[0], s[1], s[2]);
    const __m128 max = _mm_set1_ps(255.0f);
    size_t done = 0;
    for (; done + 48 <= bytes; done += 48) {
        uint8_t* const step = p + done;
        const __m128i out0 = Scale16Sse2(step, f0, f1, f2, f0, max);
        const __m128i out1 = Scale16Sse2(step + 16, f1, f2, f0, f1, max);
        const __m128i out2 = Scale16Sse2(step + 32, f2, f0, f1, f2, max);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(step), out0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(step + 16), out1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(step + 32), out2);
    }
    return done;
}

}  // namespace colorscale
#endif

void ApplyColorScale(unsigned char* frame, int width, int height, const ColorScaleTable& table) {
    if (frame == nullptr || width <= 0 || height == 0) {
        return;
    }
    const int rows = std::abs(height);
    // Rows keep their DIB padding; at 640 pixels the stride is exactly 3 × width.
    const size_t stride = static_cast<size_t>(platform::DibRowBytes(width, 24));
    const size_t bytes = 3 * static_cast<size_t>(width);
#if defined(__x86_64__)
    const bool avx2 = gfx::HasAvx2();
#endif
    for (int y = 0; y < rows; ++y) {
        uint8_t* p = frame + stride * static_cast<size_t>(y);
        size_t done = 0;
#if defined(__x86_64__)
        done = !avx2          ? colorscale::ScaleBytesSse2(p, bytes, table)
               : table.bFixed ? colorscale::ScaleBytesFixedAvx2(p, bytes, table)
                              : colorscale::ScaleBytesAvx2(p, bytes, table);
#endif
        ScaleBytesByTable(p + done, bytes - done, table);
    }
}

void ApplyColorScale(unsigned char* frame, int width, int height, double s0, double s1, double s2) {
    ApplyColorScale(frame, width, height, ColorScaleTable(s0, s1, s2));
}

double ParseLeadingDecimal(const std::string& text) {
    size_t pos = 0;
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) {
        ++pos;
    }
    bool negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    const size_t numberStart = pos;
    const size_t intDigits = DigitsAt(text, pos);
    pos += intDigits;
    size_t fracDigits = 0;
    if (pos < text.size() && text[pos] == '.') {
        fracDigits = DigitsAt(text, pos + 1);
        if (intDigits > 0 || fracDigits > 0) {
            pos += 1 + fracDigits;
        }
    }
    if (intDigits == 0 && fracDigits == 0) {
        return 0.0;
    }
    // The power of ten of the first significant digit, so a value beyond a
    // double goes the way of its value: "0.(330 zeros)1" is tiny although
    // it has no exponent, "1(400 zeros)e-10" huge although its exponent is
    // negative. Saturated far beyond any double's range.
    constexpr long long kFar = 1000000000;
    long long magnitude = 0;
    const std::string_view intPart(text.data() + numberStart, intDigits);
    const std::string_view fracPart =
        fracDigits > 0 ? std::string_view(text).substr(numberStart + intDigits + 1, fracDigits)
                       : std::string_view();
    if (const size_t first = intPart.find_first_not_of('0'); first != std::string_view::npos) {
        magnitude = static_cast<long long>(intDigits - 1 - first);
    } else if (const size_t firstFrac = fracPart.find_first_not_of('0');
               firstFrac != std::string_view::npos) {
        magnitude = -static_cast<long long>(firstFrac + 1);
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        size_t exp = pos + 1;
        bool expNegative = false;
        if (exp < text.size() && (text[exp] == '+' || text[exp] == '-')) {
            expNegative = text[exp] == '-';
            ++exp;
        }
        const size_t expDigits = DigitsAt(text, exp);
        if (expDigits > 0) {
            long long exponent = 0;
            for (size_t i = exp; i < exp + expDigits; ++i) {
                exponent = std::min(exponent * 10 + (text[i] - '0'), kFar);
            }
            magnitude += expNegative ? -exponent : exponent;
            pos = exp + expDigits;
        }
    }
    // from_chars is locale-independent and, given only the scanned prefix,
    // never sees "inf", "nan" or hexadecimal forms.
    double value = 0.0;
    const char* first = text.data() + numberStart;
    const char* last = text.data() + pos;
    const std::from_chars_result result = std::from_chars(first, last, value);
    if (result.ec == std::errc::result_out_of_range) {
        value = magnitude < 0 ? 0.0 : HUGE_VAL;
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

void CVideoEffectPendant::DealFrame(unsigned char* frame, const BITMAPINFO* info,
                                    int /*sourceType*/) {
    const PendantFilter* filter = m_pCurFilter.load(std::memory_order_acquire);
    if (filter == nullptr || frame == nullptr || info == nullptr ||
        info->bmiHeader.biBitCount != 24) {
        return;
    }
    ApplyColorScale(frame, info->bmiHeader.biWidth, info->bmiHeader.biHeight, *filter->pTable);
}

void CVideoEffectPendant::EnumPendants(std::list<PendantInfo>& out) {
    for (const auto& [id, filter] : m_mapFilters) {
        out.push_back(PendantInfo{filter->nId, filter->strName, filter->strPicPath});
    }
}

void CVideoEffectPendant::SelectPendant(int id) {
    if (id == m_nPendantID) {
        return;
    }
    IDataKernal* kernal = GetKernal();
    if (id == -1) {
        if (kernal != nullptr) {
            kernal->RemoveVideoDeal(this);
        }
        m_nPendantID = -1;
        AfxGetConfigManager()->SetInt(kSection, kKeyPendantId, -1);
        m_pCurFilter.store(nullptr, std::memory_order_release);
        AfxGetMessageManager()->PostMsg(kChannel, 0, 0,
                                        {RiDiz::Variant(-1), RiDiz::Variant(std::string())});
        return;
    }
    const PendantFilter* filter = FindFilter(id);
    if (filter == nullptr) {
        return;
    }
    m_nPendantID = id;
    m_pCurFilter.store(filter, std::memory_order_release);
    if (kernal != nullptr) {
        kernal->AddVideoDeal(this);
    }
    AfxGetConfigManager()->SetInt(kSection, kKeyPendantId, id);
    AfxGetMessageManager()->PostMsg(kChannel, 0, 0,
                                    {RiDiz::Variant(id), RiDiz::Variant(filter->strName)});
}

std::string CVideoEffectPendant::GetPendantName(int id) {
    const PendantFilter* filter = FindFilter(id);
    return filter != nullptr ? filter->strName : std::string();
}

bool CVideoEffectPendant::Init() {
    LoadPendantFilters();
    AfxGetDataManager()->AddData(kModuleName, static_cast<IDataVideoEffectPendant*>(this));
    int id = -1;
    AfxGetConfigManager()->GetIntDefault(kSection, kKeyPendantId, id, -1);
    m_nPendantID = id;
    if (id != -1) {
        // A stored id that names no filter keeps the stage in the chain doing
        // nothing, so the next selection behaves as after any other.
        m_pCurFilter.store(FindFilter(id), std::memory_order_release);
        if (IDataKernal* kernal = GetKernal()) {
            kernal->AddVideoDeal(this);
        }
    }
    return true;
}

void CVideoEffectPendant::UnInit() {
    if (IDataKernal* kernal = GetKernal()) {
        kernal->RemoveVideoDeal(this);
    }
    m_pCurFilter.store(nullptr, std::memory_order_release);
    IDataManager* data = AfxGetDataManager();
    if (data->GetData(kModuleName) == static_cast<IDataVideoEffectPendant*>(this)) {
        data->RemoveData(kModuleName);
    }
    m_mapFilters.clear();
}

void CVideoEffectPendant::LoadPendantFilters() {
    const std::string folder = RiDiz::Dir::GetCurrentPath() + "filter/";
    IConfigManager* config = AfxGetConfigManager();
    for (const BuiltInFilter& row : kBuiltInFilters) {
        auto filter = std::make_unique<PendantFilter>();
        filter->nId = row.nId;
        filter->strName = row.szName;
        filter->strPicPath = folder + row.szPicture;
        filter->strKey = row.szKey;
        filter->dScale0 = row.dScale0;
        filter->dScale1 = row.dScale1;
        filter->dScale2 = row.dScale2;
        double* const scales[3] = {&filter->dScale0, &filter->dScale1, &filter->dScale2};
        const char* const suffixes[3] = {"R", "G", "B"};
        for (int k = 0; k < 3; ++k) {
            const std::string key = filter->strKey + suffixes[k];
            std::string text;
            if (config->GetString(kSection, key.c_str(), text)) {
                *scales[k] = ParseLeadingDecimal(text);
            }
        }
        filter->pTable =
            std::make_unique<ColorScaleTable>(filter->dScale0, filter->dScale1, filter->dScale2);
        m_mapFilters[filter->nId] = std::move(filter);
    }
}

const PendantFilter* CVideoEffectPendant::FindFilter(int id) const {
    const auto it = m_mapFilters.find(id);
    return it != m_mapFilters.end() ? it->second.get() : nullptr;
}
