// CVideoEffectPendant: the seven built-in colour filters, stage 0 of the frame
// chain while one is selected.
//
// Threads: the host's thread calls Init, UnInit and the interface; DealFrame
// runs on the frame thread under the chain's lock. The stage has no lock of
// its own: filters are built by Init before the stage can join the chain and
// released by UnInit only after it has left, and are never changed in
// between, so the frame thread reads either no filter or a live, immutable
// one through the atomic m_pCurFilter.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "gfx/simd/color_scale.h"
#include "kernel/i_data_video_effect_pendant.h"
#include "kernel/i_video_deal.h"

struct PendantFilter {
    int nId = -1;
    std::string strName;
    std::string strPicPath;
    double dScale0 = 1.0;  // first byte of each pixel: blue
    double dScale1 = 1.0;  // green
    double dScale2 = 1.0;  // red
    std::string strKey;    // stem of the filter's setting keys
    // Built once the factors are final; read by the frame thread.
    std::unique_ptr<ColorScaleTable> pTable;
};

// The longest decimal number at the start of `text` after leading blanks
// (sign, digits, fraction, exponent); 0 when nothing numeric starts it. A
// value beyond a double is 0 when it is tiny and ±HUGE_VAL when it is huge,
// however long its digits.
double ParseLeadingDecimal(const std::string& text);

class CVideoEffectPendant : public IVideoDeal, public IDataVideoEffectPendant {
  public:
    CVideoEffectPendant() = default;
    ~CVideoEffectPendant() override = default;
    CVideoEffectPendant(const CVideoEffectPendant&) = delete;
    CVideoEffectPendant& operator=(const CVideoEffectPendant&) = delete;

    // IVideoDeal
    void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) override;
    int GetDealType() override { return VideoDeal_Pendant; }

    // IDataVideoEffectPendant
    void EnumPendants(std::list<PendantInfo>& out) override;
    void SelectPendant(int id) override;
    int GetPendantID() override { return m_nPendantID; }
    std::string GetPendantName(int id) override;

    bool Init();
    void UnInit();

  private:
    void LoadPendantFilters();
    const PendantFilter* FindFilter(int id) const;

    // Host's thread only; read by the getters on the host's threads.
    std::atomic<int> m_nPendantID{-1};
    // Written by Init and UnInit only, while the stage is out of the chain.
    std::map<int, std::unique_ptr<PendantFilter>> m_mapFilters;
    // Written by the host's thread, read by DealFrame.
    std::atomic<const PendantFilter*> m_pCurFilter{nullptr};
};
