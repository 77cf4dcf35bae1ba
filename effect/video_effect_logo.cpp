#include "effect/video_effect_logo.h"

#include <cstdint>
#include <string>

#include "gfx/draw.h"
#include "gfx/picture.h"
#include "host/log.h"
#include "host/ridiz.h"
#include "kernel/i_data_kernal.h"

namespace {

const char kLogFile[] = "QmVVideoEffect.txt";
const char kModule[] = "CVideoEffectLogo";
const char kLogoFile[] = "Logo.png";
constexpr int kMargin = 5;  // from the left and the bottom edge

}  // namespace

CVideoEffectLogo::CVideoEffectLogo() = default;

CVideoEffectLogo::~CVideoEffectLogo() = default;

bool CVideoEffectLogo::Init() {
    IDataKernal* kernal = GetKernal();
    return kernal != nullptr && kernal->AddVideoDeal(this);
}

bool CVideoEffectLogo::OnNotifyFrameSize(const BITMAPINFO* info) {
    if (info == nullptr) {
        return false;
    }
    const BITMAPINFOHEADER& header = info->bmiHeader;
    Zt_Log(kLogFile, 0, kModule, "OnNotifyFrameSize::width=%d;height=%d;bitcount=%d",
           header.biWidth, header.biHeight, header.biBitCount);
    if (m_pImageLogo == nullptr) {
        const std::string path = RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_Picture) + kLogoFile;
        auto logo = std::make_unique<gfx::Bitmap>();
        std::string error;
        if (!gfx::LoadPicture(path, *logo, &error)) {
            // Not kept: the next admission tries the file again, so a logo
            // that appears later is shown and an empty one never admitted.
            Zt_Log(kLogFile, 2, kModule, "OnNotifyFrameSize::加载logo图片(%s)失败: %s",
                   path.c_str(), error.c_str());
            return false;
        }
        m_pImageLogo = std::move(logo);
    }
    // Unsigned: a logo taller than the frame minus the margin gets a top far
    // below the frame and does not show at all, rather than a cut-off piece.
    // The difference is taken in 64 bits so an outside height cannot
    // overflow; the cast keeps the 32-bit wrap.
    m_rcLogo.x = kMargin;
    m_rcLogo.y = static_cast<float>(static_cast<uint32_t>(static_cast<int64_t>(header.biHeight) -
                                                          m_pImageLogo->Height() - kMargin));
    m_rcLogo.width = static_cast<float>(m_pImageLogo->Width());
    m_rcLogo.height = static_cast<float>(m_pImageLogo->Height());
    return true;
}

void CVideoEffectLogo::DealFrame(unsigned char* frame, const BITMAPINFO* info, int /*sourceType*/) {
    DrawLogo(frame, info);
}

void CVideoEffectLogo::DrawLogo(unsigned char* frame, const BITMAPINFO* info) {
    if (m_pImageLogo == nullptr) {
        Zt_Log(kLogFile, 2, kModule, "DrawLogo时m_pImageLogo==NULL");
        return;
    }
    if (frame == nullptr || info == nullptr || info->bmiHeader.biBitCount != 24 ||
        info->bmiHeader.biWidth <= 0 || info->bmiHeader.biHeight <= 0) {
        return;
    }
    // A top beyond the frame (see OnNotifyFrameSize) draws nothing; it is
    // also beyond int, so it must not reach the integer drawing call.
    if (m_rcLogo.y >= static_cast<float>(info->bmiHeader.biHeight)) {
        return;
    }
    gfx::FrameView view(frame, *info);
    gfx::DrawBitmap(view, *m_pImageLogo, static_cast<int>(m_rcLogo.x),
                    static_cast<int>(m_rcLogo.y));
}
