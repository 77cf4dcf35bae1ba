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

#include "kernel/i_data_video_effect_pendant.h"
#include "kernel/i_video_deal.h"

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
