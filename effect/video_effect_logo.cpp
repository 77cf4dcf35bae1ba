#include "effect/video_effect_logo.h"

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
    // Signed: a logo taller than the frame keeps its bottom 5 pixels above
    // the edge and is cut at the top instead of landing far outside.
    m_rcLogo.x = kMargin;
    m_rcLogo.y = static_cast<float>(header.biHeight - m_pImageLogo->Height() - kMargin);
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
    gfx::FrameView view(frame, *info);
    gfx::DrawBitmap(view, *m_pImageLogo, static_cast<int>(m_rcLogo.x),
                    static_cast<int>(m_rcLogo.y));
}
