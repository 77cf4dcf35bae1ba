/*
 * Renders one line of text into a bitmap ahead of time, then fills a band and draws the bitmap
 * into each 24-bit frame it is handed, scrolling it if a direction is set. A change to the text's
 * look goes through ApplyLook, which renders, installs the result and calls LayOut for size and
 * height; SetStartX and ScrollStep handle the horizontal position alone. Setters change the state
 * first and write the setting afterwards. Init must render before it joins the frame chain, and
 * UnInit must leave the chain before it drops the bitmap.
 */
#include "effect/video_effect_text.h"

#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "gfx/draw.h"
#include "host/config_manager.h"
#include "host/message_manager.h"
#include "host/ridiz.h"
#include "kernel/i_data_kernal.h"

namespace {

const char kModuleName[] = "modVideoEffectText";
const char kChannel[] = "modVideoEffectText_ob";
const char kSection[] = "VEText";
const wchar_t kDefaultText[] = L"DeDOvuzud";  // the product's display name
const wchar_t kDefaultFace[] = L"宋体";
constexpr float kStepPixels = 2;  // one scroll step
constexpr int kStepUnitMs = 5;    // speed 100 steps every 5 ms, speed 1 every 500 ms
constexpr int kMinSpeed = 1;
constexpr int kMaxSpeed = 100;
// Far beyond any picture, yet band top plus band height stays inside int.
constexpr double kFarOff = 1 << 30;

// Takes the colour with red in the lowest byte, then green, then blue: 0x000000FF is pure red. The
// top byte is ignored, so opacity comes from `alpha` alone and the default 0xFFFFFFFF is simply
// white.
gfx::Argb ColourRefToArgb(uint8_t alpha, unsigned colour) {
    return gfx::MakeArgb(alpha, colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
}

std::string Narrow(const std::wstring& text) {
    return RiDiz::Charset::WString2String(text);
}

}  // namespace

// Nothing is rendered here: the bitmap stays empty until Init or a look setter calls ApplyLook.
// RebuildBkArgb runs without m_oLock because no other thread can know the object yet.
CVideoEffectText::CVideoEffectText(Clock clock) : m_fnClock(clock) {
    m_oLook.text = kDefaultText;
    m_oLook.face = kDefaultFace;
    RebuildBkArgb();
}

CVideoEffectText::~CVideoEffectText() = default;

bool CVideoEffectText::Init() {
    AfxGetDataManager()->AddData(kModuleName, this);

    std::lock_guard<std::mutex> setLock(m_oSetLock);
    IConfigManager* config = AfxGetConfigManager();
    // Work starts from the current look, and each variable below is preloaded with the present
    // value, so a setting that yields nothing leaves the default standing.
    Look look = m_oLook;
    bool enable = false;
    config->GetBool(kSection, "Enable", enable);
    std::string text;
    if (config->GetString(kSection, "Text", text)) {
        look.text = RiDiz::Charset::String2WString(text);
    }
    std::string face;
    if (config->GetString(kSection, "Font", face)) {
        look.face = RiDiz::Charset::String2WString(face);
    }
    int size = look.size;
    config->GetInt(kSection, "FontSize", size);
    look.size = static_cast<unsigned char>(size);
    config->GetBool(kSection, "Bold", look.bold);
    config->GetBool(kSection, "UnderLine", look.underline);
    config->GetBool(kSection, "Italic", look.italic);
    config->GetUInt(kSection, "TextColor", look.textColour);
    {
        // The values that need no rendering go straight into the members. The block has to end
        // before ApplyLook, which takes m_oLock itself; the mutex is not recursive.
        std::lock_guard<std::mutex> lock(m_oLock);
        unsigned value = m_nBkColor;
        config->GetUInt(kSection, "BkColor", value);
        m_nBkColor = value;
        value = static_cast<unsigned>(m_nMoveDirection);
        config->GetUInt(kSection, "MoveDirection", value);
        m_nMoveDirection = static_cast<int>(value);
        value = m_nMoveSpeed;
        config->GetUInt(kSection, "MoveSpeed", value);
        m_nMoveSpeed = static_cast<unsigned char>(value);
        value = static_cast<unsigned>(m_nTextPos);
        config->GetUInt(kSection, "TextPos", value);
        // SetTextPos saves the percentage as unsigned, and this cast brings a negative one back:
        // -10 is stored as 4294967286 and returns as -10.
        m_nTextPos = static_cast<int>(value);
        value = m_nBkAlpha;
        config->GetUInt(kSection, "BkAlpha", value);
        m_nBkAlpha = static_cast<unsigned char>(value);
        // Colour and alpha are both loaded by now; the cached band colour has to follow them,
        // since DealFrameAt reads only the cache.
        RebuildBkArgb();
        m_bEnable = enable;
    }
    ApplyLook(look);
    if (enable) {
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            m_nLastStepTick = m_fnClock();
            LayOut();
            // No frame description has arrived yet, so this start is x = 0
            // for both scrolling directions; the overlay then scrolls on from
            // there. Later enablings start outside the edge.
            SetStartX();
        }
        // Joins last, with the bitmap, tick and position ready, because frames may arrive as soon
        // as the stage is in the chain.
        if (IDataKernal* kernal = GetKernal()) {
            kernal->AddVideoDeal(this);
        }
    }
    return true;
}

void CVideoEffectText::UnInit() {
    std::lock_guard<std::mutex> setLock(m_oSetLock);
    bool enabled;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        enabled = m_bEnable;
    }
    // Leaving comes first, so that no frame is being drawn from the bitmap when it is released
    // below.
    if (enabled) {
        if (IDataKernal* kernal = GetKernal()) {
            kernal->RemoveVideoDeal(this);
        }
    }
    IDataManager* data = AfxGetDataManager();
    // Removes the entry only while it still points to this object; another object registered under
    // the same name keeps its place.
    if (data->GetData(kModuleName) == this) {
        data->RemoveData(kModuleName);
    }
    std::lock_guard<std::mutex> lock(m_oLock);
    m_oTextBitmap = gfx::Bitmap();
}

void CVideoEffectText::SetEnable(bool on) {
    std::lock_guard<std::mutex> setLock(m_oSetLock);
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        // Repeating the present state does nothing at all: no second join or removal, no save, no
        // message.
        if (m_bEnable == on) {
            return;
        }
        m_bEnable = on;
        if (on) {
            // Time spent disabled must not count as waiting time. With the old tick the first
            // frame would step at once, even at speed 1, where a step is due only after 500 ms.
            m_nLastStepTick = m_fnClock();
            m_bStartPending = true;
        }
    }
    IDataKernal* kernal = GetKernal();
    if (on) {
        if (kernal != nullptr) {
            kernal->AddVideoDeal(this);
        }
        // If AddVideoDeal delivered a frame description, OnNotifyFrameSize has already set the
        // start and cleared the flag. Otherwise the flag must be cleared here, or a later
        // description would throw the moving text back to its edge.
        std::lock_guard<std::mutex> lock(m_oLock);
        if (m_bStartPending) {  // not admitted: start from what is known
            SetStartX();
            m_bStartPending = false;
        }
    } else if (kernal != nullptr) {
        kernal->RemoveVideoDeal(this);
    }
    SaveBool("Enable", on);
    AfxGetMessageManager()->PostMsg(kChannel, 0, 0, {RiDiz::Variant(on)});
}

bool CVideoEffectText::GetEnable() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_bEnable;
}

void CVideoEffectText::SetText(const std::string& text) {
    std::lock_guard<std::mutex> setLock(m_oSetLock);
    // Reading m_oLook without m_oLock is sound here, because every writer holds m_oSetLock.
    // Holding that lock from this copy to ApplyLook also keeps two setters from undoing each
    // other's change. The other look setters follow the same pattern.
    Look look = m_oLook;
    look.text = RiDiz::Charset::String2WString(text);
    ApplyLook(look);
    SaveString("Text", look.text);
}

std::string CVideoEffectText::GetText() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return Narrow(m_oLook.text);
}

void CVideoEffectText::SetFont(const std::string& face) {
    std::lock_guard<std::mutex> setLock(m_oSetLock);
    Look look = m_oLook;
    look.face = RiDiz::Charset::String2WString(face);
    ApplyLook(look);
    SaveString("Font", look.face);
}

std::string CVideoEffectText::GetFont() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return Narrow(m_oLook.face);
}

// Size 0 is accepted: ApplyLook then installs an empty bitmap and a zero height, which hides text
// and band while the stage stays in the chain.
void CVideoEffectText::SetFontSize(unsigned char size) {
    std::lock_guard<std::mutex> setLock(m_oSetLock);
    Look look = m_oLook;
    look.size = size;
    ApplyLook(look);
    SaveUInt("FontSize", size);
}

unsigned char CVideoEffectText::GetFontSize() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_oLook.size;
}

void CVideoEffectText::SetBold(bool on) {
    std::lock_guard<std::mutex> setLock(m_oSetLock);
    Look look = m_oLook;
    look.bold = on;
    ApplyLook(look);
    SaveBool("Bold", on);
}

bool CVideoEffectText::GetBold() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_oLook.bold;
}

void CVideoEffectText::SetUnderLine(bool on) {
    std::lock_guard<std::mutex> setLock(m_oSetLock);
    Look look = m_oLook;
    look.underline = on;
    ApplyLook(look);
    SaveBool("UnderLine", on);
}

bool CVideoEffectText::GetUnderLine() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_oLook.underline;
}

void CVideoEffectText::SetItalic(bool on) {
    std::lock_guard<std::mutex> setLock(m_oSetLock);
    Look look = m_oLook;
    look.italic = on;
    ApplyLook(look);
    SaveBool("Italic", on);
}

bool CVideoEffectText::GetItalic() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_oLook.italic;
}

void CVideoEffectText::SetTextColor(unsigned colour) {
    std::lock_guard<std::mutex> setLock(m_oSetLock);
    Look look = m_oLook;
    look.textColour = colour;
    ApplyLook(look);
    SaveUInt("TextColor", colour);
}

unsigned CVideoEffectText::GetTextColor() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_oLook.textColour;
}

// Needs no m_oSetLock: nothing is rendered, and the colour and its cached form change together
// under m_oLock.
void CVideoEffectText::SetBkColor(unsigned colour) {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_nBkColor = colour;
        RebuildBkArgb();
    }
    SaveUInt("BkColor", colour);
}

unsigned CVideoEffectText::GetBkColor() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nBkColor;
}

void CVideoEffectText::SetMoveDirection(int direction) {
    std::lock_guard<std::mutex> setLock(m_oSetLock);
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        // Setting the same direction again must not restart the text from its edge.
        if (direction == m_nMoveDirection) {
            return;
        }
        // ScrollStep leaves the tick alone while the text stands, so it may be long out of date.
        // Between left and right it has kept running and stays valid.
        if (m_nMoveDirection == eMoveNone) {
            m_nLastStepTick = m_fnClock();
        }
        m_nMoveDirection = direction;
        SetStartX();
    }
    SaveUInt("MoveDirection", static_cast<unsigned>(direction));
}

int CVideoEffectText::GetMoveDirection() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nMoveDirection;
}

// Stores and saves the speed as given. ScrollStep brings it into 1..100 on the next frame while a
// direction is set, so GetMoveSpeed may return 255 at first and 100 later, while the setting keeps
// 255.
void CVideoEffectText::SetMoveSpeed(unsigned char speed) {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_nMoveSpeed = speed;
    }
    SaveUInt("MoveSpeed", speed);
}

unsigned char CVideoEffectText::GetMoveSpeed() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nMoveSpeed;
}

void CVideoEffectText::SetTextPos(int percent) {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_nTextPos = percent;
        // Only the height changes; a scrolling text keeps its horizontal place.
        LayOut();
    }
    SaveUInt("TextPos", static_cast<unsigned>(percent));
}

int CVideoEffectText::GetTextPos() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nTextPos;
}

void CVideoEffectText::SetBkAlpha(unsigned char alpha) {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_nBkAlpha = alpha;
        RebuildBkArgb();
    }
    SaveUInt("BkAlpha", alpha);
}

unsigned char CVideoEffectText::GetBkAlpha() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nBkAlpha;
}

bool CVideoEffectText::OnNotifyFrameSize(const BITMAPINFO* info) {
    if (info == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_oLock);
    m_oInfo = *info;
    // LayOut goes first because SetStartX needs the text width it sets. Without a pending start x
    // is kept, so a new frame size does not interrupt the scrolling.
    LayOut();
    if (m_bStartPending) {
        SetStartX();
        m_bStartPending = false;
    }
    return true;
}

void CVideoEffectText::DealFrame(unsigned char* frame, const BITMAPINFO* info, int /*sourceType*/) {
    DealFrameAt(frame, info, m_fnClock());
}

void CVideoEffectText::DealFrameAt(unsigned char* frame, const BITMAPINFO* info, uint32_t now) {
    std::lock_guard<std::mutex> lock(m_oLock);
    // Steps before the frame is checked, so the text keeps its pace through frames that cannot be
    // drawn on.
    ScrollStep(now);
    if (frame == nullptr || info == nullptr || info->bmiHeader.biBitCount != 24 ||
        info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight <= 0) {
        return;
    }
    gfx::FrameView view(frame, *info);
    gfx::Rect band{0, m_nBandTop, m_oInfo.bmiHeader.biWidth, static_cast<int>(m_fTextHeight)};
    // The band goes first; painted later, it would tint the text.
    gfx::FillRect(view, band, m_nBkArgb);
    // Rounding down keeps steps even across zero: from -0.5 to 1.5 the pixel goes from -1 to 1,
    // whereas truncation would give 0 and 1.
    gfx::DrawBitmap(view, m_oTextBitmap, static_cast<int>(std::floor(m_fTextX)),
                    static_cast<int>(m_fTextY));
}

CVideoEffectText::Placement CVideoEffectText::GetPlacement() {
    std::lock_guard<std::mutex> lock(m_oLock);
    Placement placement;
    placement.textX = m_fTextX;
    placement.textY = m_fTextY;
    placement.bandTop = m_nBandTop;
    placement.textWidth = m_fTextWidth;
    placement.textHeight = m_fTextHeight;
    placement.lastStepTick = m_nLastStepTick;
    return placement;
}

// The caller holds m_oSetLock but not m_oLock. Look, measured size and bitmap are installed in one
// locked step, so a frame never combines the old text with the new size.
void CVideoEffectText::ApplyLook(const Look& look) {
    gfx::Font font;
    font.family = Narrow(look.face);
    font.pixelSize = look.size;
    font.bold = look.bold;
    font.italic = look.italic;
    font.underline = look.underline;
    gfx::TextSize measured;
    gfx::Bitmap bitmap;
    // A zero em size makes no font: nothing to draw, no band.
    if (look.size > 0) {
        std::string utf8 = Narrow(look.text);
        measured = gfx::MeasureText(utf8, font);
        bitmap = gfx::RenderText(utf8, font, ColourRefToArgb(255, look.textColour));
    }
    std::lock_guard<std::mutex> lock(m_oLock);
    m_oLook = look;
    m_oMeasured = measured;
    m_oTextBitmap = std::move(bitmap);
    LayOut();
}

void CVideoEffectText::LayOut() {
    const int frameWidth = m_oInfo.bmiHeader.biWidth;
    const int frameHeight = m_oInfo.bmiHeader.biHeight;
    // The text is measured against the frame: before the first description
    // there is nothing to measure on, and the size stays 0.
    const bool measurable = frameWidth > 0 && frameHeight > 0;
    m_fTextWidth = measurable ? static_cast<float>(m_oMeasured.width) : 0;
    m_fTextHeight = measurable ? std::ceil(static_cast<float>(m_oMeasured.height)) : 0;
    // 0 percent puts the band at the far end of the height range and 100 at row 0. With a frame
    // height of 480 and a text height of 24, 0 gives 456, 25 gives 342 and 100 gives 0.
    // Percentages outside 0..100 are allowed and move the band off the picture; the clamp below
    // keeps extreme ones convertible to int.
    double y = (1.0 - m_nTextPos / 100.0) * (frameHeight - static_cast<double>(m_fTextHeight));
    y = std::trunc(std::fmax(-kFarOff, std::fmin(kFarOff, y)));
    m_nBandTop = static_cast<int>(y);
    m_fTextY = static_cast<float>(m_nBandTop);
}

// Places the text just outside the edge it enters from. It relies on the frame width and on the
// text width from LayOut; an unknown direction leaves x as it is.
void CVideoEffectText::SetStartX() {
    switch (m_nMoveDirection) {
        case eMoveLeft:
            m_fTextX = static_cast<float>(m_oInfo.bmiHeader.biWidth);
            break;
        case eMoveNone:
            m_fTextX = 0;
            break;
        case eMoveRight:
            m_fTextX = -m_fTextWidth;
            break;
        default:
            break;
    }
}

void CVideoEffectText::ScrollStep(uint32_t now) {
    if (m_nMoveDirection == eMoveNone) {
        return;
    }
    if (m_nMoveSpeed < kMinSpeed) {
        m_nMoveSpeed = kMinSpeed;
    } else if (m_nMoveSpeed > kMaxSpeed) {
        m_nMoveSpeed = kMaxSpeed;
    }
    // Speed 100 gives 5 ms, 50 gives 255 ms and 1 gives 500 ms. A frame makes one step at most, so
    // with frames 40 ms apart every speed from 93 up moves the text equally fast.
    const int32_t interval = (kMaxSpeed + 1 - m_nMoveSpeed) * kStepUnitMs;
    // Compared as signed because DealFrame reads the clock before it gets m_oLock: a setter may
    // have stored a slightly later tick meanwhile. The gap is then negative and no step is taken.
    if (static_cast<int32_t>(platform::TicksSince(now, m_nLastStepTick)) < interval) {
        return;
    }
    // Restarted from now, not advanced by the interval: a stalled frame
    // thread does not make the text jump to catch up.
    m_nLastStepTick = now;
    const float frameWidth = static_cast<float>(m_oInfo.bmiHeader.biWidth);
    if (m_nMoveDirection == eMoveLeft) {
        m_fTextX -= kStepPixels;
        // Wraps only when the text is wholly out of sight. For a width of 640 and a text of 100, x
        // = -100 still stands and -102 becomes 640; moving right, 640 stands and 642 becomes -100.
        if (m_fTextX + m_fTextWidth < 0) {
            m_fTextX = frameWidth;
        }
    } else if (m_nMoveDirection == eMoveRight) {
        m_fTextX += kStepPixels;
        if (m_fTextX > frameWidth) {
            m_fTextX = -m_fTextWidth;
        }
    }
}

// Must follow every change of m_nBkColor or m_nBkAlpha, under the same hold of m_oLock.
void CVideoEffectText::RebuildBkArgb() {
    m_nBkArgb = ColourRefToArgb(m_nBkAlpha, m_nBkColor);
}

void CVideoEffectText::SaveUInt(const char* key, unsigned value) {
    AfxGetConfigManager()->SetUInt(kSection, key, value);
}

void CVideoEffectText::SaveBool(const char* key, bool value) {
    AfxGetConfigManager()->SetBool(kSection, key, value);
}

void CVideoEffectText::SaveString(const char* key, const std::wstring& value) {
    AfxGetConfigManager()->SetString(kSection, key, Narrow(value), 0);
}
