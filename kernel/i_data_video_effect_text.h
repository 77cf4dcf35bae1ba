// The text overlay's interface, registered as "modVideoEffectText".
//
// Called from the host's threads; every operation is safe while frames run.
// Each setter writes its key of the "VEText" settings at once. Turning the
// overlay on or off is posted on "modVideoEffectText_ob", code 0, with
// [bool enabled]; no other operation notifies. Texts are in the host's code
// page (UTF-8). Colours are COLORREF values: red in the low byte, then green,
// then blue; the top byte is ignored.
#pragma once

#include <string>

#include "host/data_manager.h"

// Values of the move direction; any other value is stored and keeps the text
// where it is.
enum eMoveDirection {
    eMoveLeft = 0,   // enters at the right edge, moves left
    eMoveNone = 1,   // stands at the left edge
    eMoveRight = 2,  // enters at the left edge, moves right
};

class IDataVideoEffectText : public IData {
  public:
    // Joins or leaves the frame chain; notifies only when the state changes.
    virtual void SetEnable(bool on) = 0;
    virtual bool GetEnable() = 0;
    virtual void SetText(const std::string& text) = 0;
    virtual std::string GetText() = 0;
    // A face that is not installed falls back to a sans-serif face.
    virtual void SetFont(const std::string& face) = 0;
    virtual std::string GetFont() = 0;
    // Em height in pixels.
    virtual void SetFontSize(unsigned char size) = 0;
    virtual unsigned char GetFontSize() = 0;
    virtual void SetBold(bool on) = 0;
    virtual bool GetBold() = 0;
    virtual void SetUnderLine(bool on) = 0;
    virtual bool GetUnderLine() = 0;
    virtual void SetItalic(bool on) = 0;
    virtual bool GetItalic() = 0;
    // The letters are always opaque.
    virtual void SetTextColor(unsigned colour) = 0;
    virtual unsigned GetTextColor() = 0;
    virtual void SetBkColor(unsigned colour) = 0;
    virtual unsigned GetBkColor() = 0;
    // An eMoveDirection; a change restarts the text outside the edge it enters by.
    virtual void SetMoveDirection(int direction) = 0;
    virtual int GetMoveDirection() = 0;
    // 1 (slowest, a step every 500 ms) … 100 (fastest, every 5 ms); any value
    // is stored and clamped to that range when the text moves.
    virtual void SetMoveSpeed(unsigned char speed) = 0;
    virtual unsigned char GetMoveSpeed() = 0;
    // Vertical place of the band in percent: 0 bottom, 100 top. Values
    // outside move the band off the picture.
    virtual void SetTextPos(int percent) = 0;
    virtual int GetTextPos() = 0;
    // Opacity of the band, 0 (invisible) … 255 (opaque).
    virtual void SetBkAlpha(unsigned char alpha) = 0;
    virtual unsigned char GetBkAlpha() = 0;
};
