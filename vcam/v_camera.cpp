#include "vcam/v_camera.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>

#include "host/log.h"
#include "kernel/i_data_kernal.h"
#include "vcam/v_cam_frame_packet.h"
#include "vcam/v_sound_packet.h"

namespace {

const char kLogFile[] = "DeDOvuzud.txt";
const char kModule[] = "CVCamera";

}  // namespace

CVCamera::CVCamera() = default;

CVCamera::~CVCamera() = default;

void CVCamera::Init() {
    if (IDataKernal* kernal = GetKernal()) {
        kernal->AddVideoDeal(this);
    }
    std::string prefix;
    if (!VCamNamePrefixFromEnv(prefix)) {
        Zt_Log(kLogFile, 3, kModule, "Init: %s (%s) is not a usable name prefix; no channel opened",
               kVCamNamePrefixEnv, prefix.c_str());
        return;
    }
    // A second Init finds the channel open: nothing to report.
    if (!m_oShareMem.Create(kVCamShareMemName, kVCamShareMemSize, prefix) &&
        !m_oShareMem.IsOpen()) {
        Zt_Log(kLogFile, 3, kModule, "Init: channel %s%s could not be opened: %s", prefix.c_str(),
               kVCamShareMemName, m_oShareMem.Error().c_str());
    }
    if (!m_oSoundMem.Open(prefix)) {
        Zt_Log(kLogFile, 3, kModule, "Init: sound channel %s%s could not be opened: %s",
               prefix.c_str(), kVSoundShareMemName, m_oSoundMem.Error().c_str());
    }
}

void CVCamera::UnInit() {
    if (IDataKernal* kernal = GetKernal()) {
        kernal->RemoveVideoDeal(this);
    }
    m_oShareMem.Close();
    m_oSoundMem.Close();
    m_nFrameLen = 0;
}

bool CVCamera::OnNotifyFrameSize(const BITMAPINFO* info) {
    m_nFrameLen = 0;
    if (info == nullptr) {
        return false;
    }
    const BITMAPINFOHEADER& header = info->bmiHeader;
    const long long rowBytes =
        ((static_cast<long long>(header.biWidth) * header.biBitCount + 31) / 32) * 4;
    const long long height =
        header.biHeight < 0 ? -static_cast<long long>(header.biHeight) : header.biHeight;
    const long long length = rowBytes * height;
    // A frame the packet cannot carry is not published: the stage stays in
    // the chain with no frame size.
    if (length <= 0 || length > kVCamMaxDataLen) {
        return true;
    }
    m_nFrameLen = static_cast<int>(length);
    return true;
}

void CVCamera::DealFrame(unsigned char* frame, const BITMAPINFO* info, int /*sourceType*/) {
    if (frame == nullptr || info == nullptr) {
        return;
    }
    const uint32_t dataLen = info->bmiHeader.biSizeImage;
    const unsigned scale = VCamScaleOf(dataLen);
    // Frames under 14,400 bytes have no scale and are not published; nor is
    // one whose pixels would run past the region's end.
    if (scale == 0 || dataLen > kVCamMaxDataLen) {
        return;
    }
    uint8_t header[kVCamHeaderSize] = {};
    header[kVCamOffsetMark1] = kVCamMark;
    header[kVCamOffsetMark2] = kVCamMark;
    header[kVCamOffsetScale] = static_cast<uint8_t>(scale);
    VCamStoreU32(header + kVCamOffsetTime, static_cast<uint32_t>(std::time(nullptr)));
    VCamStoreU32(header + kVCamOffsetDataLen, dataLen);
    // The frame's own bytes, as far as the announced size reaches; a
    // description that claims more is filled up with black.
    const unsigned pixels = std::min<unsigned>(static_cast<unsigned>(m_nFrameLen), dataLen);
    m_oShareMem.WritePacket(header, kVCamHeaderSize, frame, pixels, dataLen + kVCamHeaderSize);
    // A fault that lasts is logged once, not at every frame.
    const std::string fault = m_oShareMem.TakeFault();
    if (!fault.empty() && fault != m_strLastFault) {
        Zt_Log(kLogFile, 2, kModule, "DealFrame: %s", fault.c_str());
    }
    m_strLastFault = fault;
}
