/*
 * Recolours 24-bit video frames with one of a fixed set of named colour filters, scaling the
 * channels by three factors per filter. Init builds the filters from a built-in table and
 * configured overrides, then restores the stored selection. Selecting a filter publishes a pointer
 * to it that the frame path reads, and joins or leaves the kernel's frame chain. The map owns the
 * filters, so the published pointer has to be cleared before the map is emptied.
 */
#include "effect/video_effect_pendant.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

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

// The three factors are defaults: 1.0 leaves a channel as it is, and LoadPendantFilters replaces a
// factor when the configuration holds a value for it. The id is both the map key and the number
// saved as the selection, so renumbering a row changes what a stored selection means.
const BuiltInFilter kBuiltInFilters[] = {
    {0, "红润", "红润.jpg", "HongRun", 0.86, 0.88, 1.04},
    {1, "日系", "日系.jpg", "RiXi", 1.0, 1.07, 0.86},
    {2, "清凉", "清凉.jpg", "QingLiang", 1.25, 1.0, 0.85},
    {3, "温暖", "温暖.jpg", "WenNuan", 0.75, 0.94, 0.98},
    {4, "紫丁香", "紫丁香.jpg", "ZiDingXiang", 1.45, 0.88, 1.2},
    {5, "怀旧", "怀旧.jpg", "HuaiJiu", 0.54, 0.72, 0.96},
    {6, "红粉佳人", "红粉佳人.jpg", "HongFenJiaRen", 0.96, 0.91, 1.45},
};

// Length of the digit run at `pos`.
size_t DigitsAt(const std::string& text, size_t pos) {
    // A `pos` at or past the end gives 0, so callers may pass the position after a trailing point
    // or exponent sign unchecked. The cast matters because isdigit is undefined for negative char
    // values.
    size_t end = pos;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        ++end;
    }
    return end - pos;
}

}  // namespace

// Reads the longest decimal number at the start and ignores what follows, so "1.07abc" gives 1.07.
// Text without a leading number gives 0.0.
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
    // The number starts after the sign because from_chars rejects a leading '+'; the sign is
    // applied to the result at the end.
    const size_t numberStart = pos;
    const size_t intDigits = DigitsAt(text, pos);
    pos += intDigits;
    size_t fracDigits = 0;
    if (pos < text.size() && text[pos] == '.') {
        fracDigits = DigitsAt(text, pos + 1);
        // A point counts only with digits on at least one side: "5." and ".5" are numbers, a lone
        // "." is not.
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
        // "1500" gives 4 - 1 - 0 = 3, and "007" gives 3 - 1 - 2 = 0.
        magnitude = static_cast<long long>(intDigits - 1 - first);
    } else if (const size_t firstFrac = fracPart.find_first_not_of('0');
               firstFrac != std::string_view::npos) {
        // "0.05" has its first non-zero fraction digit at index 1, which gives -2.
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
        // An exponent mark without digits is left out of the scanned prefix, so "2e+" reads as 2.
        if (expDigits > 0) {
            long long exponent = 0;
            for (size_t i = exp; i < exp + expDigits; ++i) {
                // Clamping at each digit keeps the next multiplication within long long, however
                // long the exponent is.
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
        // from_chars reports overflow and underflow with the same error and leaves `value`
        // untouched, so the magnitude decides: "1e-400" becomes 0, "1e400" becomes HUGE_VAL.
        value = magnitude < 0 ? 0.0 : HUGE_VAL;
    } else if (result.ec != std::errc()) {
        value = 0.0;
    }
    return negative ? -value : value;
}

void CVideoEffectPendant::DealFrame(unsigned char* frame, const BITMAPINFO* info,
                                    int /*sourceType*/) {
    // Loaded once, so the null check and the use see the same filter even if the selection changes
    // meanwhile. The acquire pairs with the release stores, making the filter's table visible
    // along with the pointer.
    const PendantFilter* filter = m_pCurFilter.load(std::memory_order_acquire);
    if (filter == nullptr || frame == nullptr || info == nullptr ||
        info->bmiHeader.biBitCount != 24) {
        return;
    }
    ApplyColorScale(frame, info->bmiHeader.biWidth, info->bmiHeader.biHeight, *filter->pTable);
}

// Appends to `out` without clearing it.
void CVideoEffectPendant::EnumPendants(std::list<PendantInfo>& out) {
    for (const auto& [id, filter] : m_mapFilters) {
        out.push_back(PendantInfo{filter->nId, filter->strName, filter->strPicPath});
    }
}

// An unknown id leaves the current selection, the chain and the stored setting as they were.
// Selecting the current id again returns early and posts no message.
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
        // Deselecting is announced in the same form as a selection, with -1 and an empty name.
        AfxGetMessageManager()->PostMsg(kChannel, 0, 0,
                                        {RiDiz::Variant(-1), RiDiz::Variant(std::string())});
        return;
    }
    const PendantFilter* filter = FindFilter(id);
    if (filter == nullptr) {
        return;
    }
    m_nPendantID = id;
    // Published before the stage joins the chain, so the first frame it receives already finds the
    // filter.
    m_pCurFilter.store(filter, std::memory_order_release);
    if (kernal != nullptr) {
        kernal->AddVideoDeal(this);
    }
    AfxGetConfigManager()->SetInt(kSection, kKeyPendantId, id);
    AfxGetMessageManager()->PostMsg(kChannel, 0, 0,
                                    {RiDiz::Variant(id), RiDiz::Variant(filter->strName)});
}

// Gives an empty string for an unknown id, including -1.
std::string CVideoEffectPendant::GetPendantName(int id) {
    const PendantFilter* filter = FindFilter(id);
    return filter != nullptr ? filter->strName : std::string();
}

bool CVideoEffectPendant::Init() {
    // The filters have to be in the map before the stored id is looked up below.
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

// Leaves m_nPendantID and the stored setting alone, so the next Init restores the same selection.
void CVideoEffectPendant::UnInit() {
    if (IDataKernal* kernal = GetKernal()) {
        kernal->RemoveVideoDeal(this);
    }
    m_pCurFilter.store(nullptr, std::memory_order_release);
    IDataManager* data = AfxGetDataManager();
    // Removes the entry only while it is still this object. The cast matches the one used in Init,
    // so the same base-class address is compared.
    if (data->GetData(kModuleName) == static_cast<IDataVideoEffectPendant*>(this)) {
        data->RemoveData(kModuleName);
    }
    // Destroys the filters, which is why the stage leaves the chain and the pointer is cleared
    // first.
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
            // The keys are the filter's key plus a channel letter, such as "HongRunR" for the
            // first factor of filter 0. A value that is present but not a number sets the factor
            // to 0.0 rather than keeping the default.
            const std::string key = filter->strKey + suffixes[k];
            std::string text;
            if (config->GetString(kSection, key.c_str(), text)) {
                *scales[k] = ParseLeadingDecimal(text);
            }
        }
        // Built after the overrides are read, since the table takes the factors at construction; a
        // later change in the configuration takes effect at the next load.
        filter->pTable =
            std::make_unique<ColorScaleTable>(filter->dScale0, filter->dScale1, filter->dScale2);
        m_mapFilters[filter->nId] = std::move(filter);
    }
}

// The map keeps ownership: the result is valid until UnInit clears it.
const PendantFilter* CVideoEffectPendant::FindFilter(int id) const {
    const auto it = m_mapFilters.find(id);
    return it != m_mapFilters.end() ? it->second.get() : nullptr;
}
