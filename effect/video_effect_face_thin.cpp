/*
 * Enlarges the middle band of each 24-bit frame vertically, in the frame's own memory. The config
 * store holds the on/off switch, and changing it adds the stage to the kernal's chain or removes
 * it, then posts the new state. The ratio is kept both in the config and in an atomic that the
 * frame path reads. Init has to run first to publish the interface and restore both settings.
 */
#include "effect/video_effect_face_thin.h"

#include <algorithm>

#include "host/config_manager.h"
#include "host/message_manager.h"
#include "kernel/i_data_kernal.h"

namespace {

const char kModuleName[] = "modVideoEffectFaceThin";
const char kChannel[] = "modVideoEffectFaceThin_ob";
const char kSection[] = "VEFaceThin";
const char kKeyEnable[] = "Enable";
const char kKeyStretchRatio[] = "StretchRatio";
constexpr int kMaxRatio = 100;  // keeps at least 80 of 480 rows as the source band

int ClampRatio(int ratio) {
    return std::clamp(ratio, 0, kMaxRatio);
}

void PostEnable(bool enable) {
    AfxGetMessageManager()->PostMsg(kChannel, 0, 0, {RiDiz::Variant(enable)});
}

}  // namespace

void CVideoEffectFaceThin::DealFrame(unsigned char* frame, const BITMAPINFO* info,
                                     int /*sourceType*/) {
    // One load serves the size check and both stretch arguments, so a concurrent SetStretchRatio
    // cannot make them disagree.
    const int r = m_nStretchRatio.load(std::memory_order_relaxed);
    if (r <= 0 || frame == nullptr || info == nullptr) {
        return;
    }
    const BITMAPINFOHEADER& header = info->bmiHeader;
    const int width = header.biWidth;
    const int height = header.biHeight;
    // 2r rows go at the top and 2r at the bottom; a frame that small has no
    // band left to stretch and passes unchanged.
    if (header.biBitCount != 24 || width <= 0 || height <= 4 * r) {
        return;
    }
    // At r = 50 and height 480 the call below gets 100 and 280.
    const int stride = platform::DibRowBytes(width, 24);
    // The stretch works in the frame itself: no copy of the band first.
    m_oStretcher.StretchRowsInPlace(gfx::FrameView(frame, width, height, stride), 2 * r,
                                    height - 4 * r);
}

bool CVideoEffectFaceThin::SetEnable(bool enable) {
    if (enable == GetEnable()) {
        return true;
    }
    AfxGetConfigManager()->SetBool(kSection, kKeyEnable, enable);
    // Without a kernal the switch is still stored and posted; a later Init reads it and joins the
    // chain.
    if (IDataKernal* kernal = GetKernal()) {
        if (enable) {
            kernal->AddVideoDeal(this);
        } else {
            kernal->RemoveVideoDeal(this);
        }
    }
    PostEnable(enable);
    return true;
}

bool CVideoEffectFaceThin::GetEnable() {
    bool enable = false;
    AfxGetConfigManager()->GetBool(kSection, kKeyEnable, enable);
    return enable;
}

void CVideoEffectFaceThin::SetStretchRatio(int ratio) {
    // Clamped before both writes, so memory and config agree: 150 becomes 100, and -5 becomes 0,
    // which turns DealFrame into a no-op.
    ratio = ClampRatio(ratio);
    m_nStretchRatio = ratio;
    AfxGetConfigManager()->SetInt(kSection, kKeyStretchRatio, ratio);
}

bool CVideoEffectFaceThin::Init() {
    AfxGetDataManager()->AddData(kModuleName, static_cast<IDataVEFaceThin*>(this));
    int ratio = m_nStretchRatio;
    AfxGetConfigManager()->GetInt(kSection, kKeyStretchRatio, ratio);
    // The stored value may be out of range, so it is clamped too, before the stage can join the
    // chain.
    m_nStretchRatio = ClampRatio(ratio);
    if (GetEnable()) {
        if (IDataKernal* kernal = GetKernal()) {
            kernal->AddVideoDeal(this);
        }
    }
    return true;
}

void CVideoEffectFaceThin::UnInit() {
    IDataManager* data = AfxGetDataManager();
    // Removes the entry only while it still refers to this object, leaving another registrant's
    // alone.
    if (data->GetData(kModuleName) == static_cast<IDataVEFaceThin*>(this)) {
        data->RemoveData(kModuleName);
    }
}
