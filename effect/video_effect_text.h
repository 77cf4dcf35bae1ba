// The text overlay: one line of text on a semi-transparent band across every
// frame, standing or scrolling. A stage of type 4 while enabled.
//
// Threads and locks: the host's threads call the IDataVideoEffectText
// operations, Init and UnInit; the video manager's frame thread calls
// OnNotifyFrameSize and DealFrame inside the chain's lock. m_oLock guards
// everything the frame thread reads and is always taken after the chain's
// lock; it is never held across AddVideoDeal/RemoveVideoDeal. m_oSetLock
// serialises the host-side changes, so a setter renders the text outside
// m_oLock (the frame thread never waits for the text renderer) and
// SetEnable's test-and-join is one step; the frame thread never takes it, so
// holding it across AddVideoDeal/RemoveVideoDeal cannot deadlock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "gfx/bitmap.h"
#include "gfx/text.h"
#include "kernel/i_data_video_effect_text.h"
#include "kernel/i_video_deal.h"
#include "platform/tick.h"

class CVideoEffectText : public IDataVideoEffectText, public IVideoDeal {
  public:
    // The millisecond tick clock; tests drive their own.
    using Clock = uint32_t (*)();
    explicit CVideoEffectText(Clock clock = platform::TickCount);
    ~CVideoEffectText() override;
    CVideoEffectText(const CVideoEffectText&) = delete;
    CVideoEffectText& operator=(const CVideoEffectText&) = delete;

    // Registers "modVideoEffectText", loads "VEText" and joins the chain when
    // the overlay is enabled. Always true.
    bool Init();
    // Leaves the chain (if enabled) and unregisters. Harmless without Init.
    void UnInit();

    // IDataVideoEffectText
    void SetEnable(bool on) override;
    bool GetEnable() override;
    void SetText(const std::string& text) override;
    std::string GetText() override;
    void SetFont(const std::string& face) override;
    std::string GetFont() override;
    void SetFontSize(unsigned char size) override;
    unsigned char GetFontSize() override;
    void SetBold(bool on) override;
    bool GetBold() override;
    void SetUnderLine(bool on) override;
    bool GetUnderLine() override;
    void SetItalic(bool on) override;
    bool GetItalic() override;
    void SetTextColor(unsigned colour) override;
    unsigned GetTextColor() override;
    void SetBkColor(unsigned colour) override;
    unsigned GetBkColor() override;
    void SetMoveDirection(int direction) override;
    int GetMoveDirection() override;
    void SetMoveSpeed(unsigned char speed) override;
    unsigned char GetMoveSpeed() override;
    void SetTextPos(int percent) override;
    int GetTextPos() override;
    void SetBkAlpha(unsigned char alpha) override;
    unsigned char GetBkAlpha() override;

    // IVideoDeal
    bool OnNotifyFrameSize(const BITMAPINFO* info) override;
    void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) override;
    int GetDealType() override { return VideoDeal_Text; }

    // DealFrame at the tick `now`: the scroll step decides from `now` alone,
    // so a test drives the clock without sleeping.
    void DealFrameAt(unsigned char* frame, const BITMAPINFO* info, uint32_t now);

    // Where the next frame draws, for tests and diagnostics.
    struct Placement {
        float textX = 0;
        float textY = 0;
        int bandTop = 0;
        float textWidth = 0;
        float textHeight = 0;
        uint32_t lastStepTick = 0;
    };
    Placement GetPlacement();

  private:
    // What the text looks like; changed only under m_oSetLock.
    struct Look {
        std::wstring text;
        std::wstring face;
        unsigned char size = 20;
        bool bold = false;
        bool underline = false;
        bool italic = false;
        unsigned textColour = 0xFFFFFFFF;
    };

    // Renders `look` (outside m_oLock) and installs it with a fresh lay-out.
    void ApplyLook(const Look& look);
    // The following need m_oLock held.
    void LayOut();
    void SetStartX();
    void ScrollStep(uint32_t now);
    void RebuildBkArgb();

    static void SaveUInt(const char* key, unsigned value);
    static void SaveBool(const char* key, bool value);
    static void SaveString(const char* key, const std::wstring& value);

    const Clock m_fnClock;
    std::mutex m_oSetLock;  // serialises host-side changes; see the top of the file
    std::mutex m_oLock;

    // Guarded by m_oLock.
    bool m_bEnable = false;
    Look m_oLook;
    unsigned m_nBkColor = 0xFF000000;
    int m_nMoveDirection = eMoveLeft;
    unsigned char m_nMoveSpeed = 100;
    int m_nTextPos = 0;  // stored as written; the setting keeps its bits
    unsigned char m_nBkAlpha = 127;
    BITMAPINFO m_oInfo{};
    uint32_t m_nLastStepTick = 0;
    // Set by SetEnable before it joins: the admission's description gives the
    // starting x, so the first frame after joining already starts at the edge.
    bool m_bStartPending = false;
    gfx::Bitmap m_oTextBitmap;  // the rendered line, drawn every frame
    gfx::TextSize m_oMeasured;  // its measured size, whatever the frame
    gfx::Argb m_nBkArgb = 0;
    float m_fTextWidth = 0;   // the measured size once a frame is known
    float m_fTextHeight = 0;  // whole pixels
    float m_fTextX = 0;
    float m_fTextY = 0;
    int m_nBandTop = 0;
};
