// The lock and threads around the camera source are told at the top of
// camera.h.
#include "source/camera.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/config_manager.h"
#include "host/log.h"
#include "host/message_manager.h"
#include "host/ridiz.h"
#include "kernel/i_data_video_mgr.h"
#include "platform/bitmap_info.h"

namespace {

const char kLogFile[] = "QmVVideoSrc.txt";
const char kModule[] = "CCamera";
const char kModuleName[] = "modCamera";
const char kChannel[] = "modCamera_ob";
const char kSection[] = "Camera";
const char kNameKey[] = "CurrentUserCameraName";
const char kWidthKey[] = "CameraCaptureWidth";
const char kHeightKey[] = "CameraCaptureHeight";

constexpr int kOutWidth = 640;  // the video manager's frame
constexpr int kOutHeight = 480;
constexpr int kDefaultCaptureWidth = 640;
constexpr int kDefaultCaptureHeight = 480;
constexpr int kMaxSide = 16384;  // beyond any camera; keeps byte sizes far from overflow

bool ValidSize(int width, int height) {
    return width > 0 && width <= kMaxSide && height > 0 && height <= kMaxSide;
}

// Bytes of a whole 24-bit picture: 640x480 gives 1920 * 480 = 921600. At kMaxSide on both sides it
// is 49152 * 16384 = 805306368, still below the limit of a 32-bit int.
size_t FrameBytes(int width, int height) {
    return static_cast<size_t>(platform::DibRowBytes(width, 24)) * static_cast<size_t>(height);
}

// A decimal number truncated to int; text that is not a number, or a number
// outside int, reads 0.
int ReadNumber(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Converting a double outside int's range is undefined, so it is refused first. The extra 1.0
    // on both bounds admits values that truncate into range, such as 2147483647.5. Text after the
    // number is ignored: "640abc" reads 640.
    if (end == text.c_str() || !std::isfinite(value) ||
        value <= static_cast<double>(std::numeric_limits<int>::min()) - 1.0 ||
        value >= static_cast<double>(std::numeric_limits<int>::max()) + 1.0) {
        return 0;
    }
    return static_cast<int>(value);
}

}  // namespace

CCamera::CCamera() : m_oCameraCapture(std::make_unique<CCameraDS>()) {}

CCamera::~CCamera() = default;

// Picks the camera in three steps: the stored name, then the first name containing "USB", then the
// first that is not our own virtual camera. Finding none is not a failure: the result is still
// true and m_nCurCamera stays -1, which StartCamera and GetAllFrameSize test for.
bool CCamera::Init() {
    AfxGetDataManager()->AddData(kModuleName, this);
    std::lock_guard<std::mutex> lock(m_oLock);
    m_nOutWidth = kOutWidth;
    m_nOutHeight = kOutHeight;

    const std::vector<std::string> names = m_oCameraCapture->GetDeviceNames();
    IConfigManager* config = AfxGetConfigManager();
    std::string stored;
    // The setting holds a name, not an index, because a device's place in the list can shift as
    // devices come and go; the index is looked up again here.
    config->GetStringDefault(kSection, kNameKey, stored, "");
    m_nCurCamera = -1;
    // Our own virtual camera never counts, even when a setting names it.
    if (!stored.empty() && stored != kOwnCameraName) {
        const auto found = std::find(names.begin(), names.end(), stored);
        if (found != names.end()) {
            m_nCurCamera = static_cast<int>(found - names.begin());
        }
    }

    config->GetIntDefault(kSection, kWidthKey, m_nCaptureWidth, kDefaultCaptureWidth);
    config->GetIntDefault(kSection, kHeightKey, m_nCaptureHeight, kDefaultCaptureHeight);
    if (!ValidSize(m_nCaptureWidth, m_nCaptureHeight)) {
        Zt_Log(kLogFile, 2, kModule, "Init: stored capture size %dx%d is not usable; using %dx%d",
               m_nCaptureWidth, m_nCaptureHeight, kDefaultCaptureWidth, kDefaultCaptureHeight);
        m_nCaptureWidth = kDefaultCaptureWidth;
        m_nCaptureHeight = kDefaultCaptureHeight;
        StoreCaptureSize();
    }

    if (m_nCurCamera == -1) {
        if (names.empty()) {
            Zt_Log(kLogFile, 0, kModule, "电脑中没有安装摄像头");
            return true;
        }
        // Both loops stop as soon as m_nCurCamera is set, so the second runs only when no name
        // matched. Names are upper-cased first, so with "Front" and "usb cam" index 1 wins; with
        // "Front" and "Rear" the second loop takes index 0.
        for (size_t i = 0; i < names.size() && m_nCurCamera == -1; ++i) {
            if (RiDiz::StringUtility::Str2Upper(names[i]).find("USB") != std::string::npos) {
                m_nCurCamera = static_cast<int>(i);
            }
        }
        for (size_t i = 0; i < names.size() && m_nCurCamera == -1; ++i) {
            if (names[i] != kOwnCameraName) {
                m_nCurCamera = static_cast<int>(i);
            }
        }
        // The automatic choice replaces the stored name, so the next start finds it in the first
        // step. With only our own virtual camera present nothing is stored.
        if (m_nCurCamera != -1) {
            config->SetString(kSection, kNameKey, names[static_cast<size_t>(m_nCurCamera)], 0);
        }
    }
    return true;
}

void CCamera::UnInit() {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        // Stops the device directly, without the message and the stream switch that StopCamera
        // makes.
        if (m_bCapturing) {
            m_oCameraCapture->StopCapture();
            m_oCameraCapture->CloseCamera();
            m_bCapturing = false;
        }
    }
    AfxGetDataManager()->RemoveData(kModuleName);
}

void CCamera::GetCameraList(std::list<CameraInfo>& out) {
    out.clear();
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        names = m_oCameraCapture->GetDeviceNames();
    }
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] != kOwnCameraName) {
            // The index is the place in the full device list, as SelectCamera expects it. Leaving
            // out our own camera therefore leaves a gap: with it in the middle of three, the list
            // carries 0 and 2.
            out.push_back({static_cast<int>(i), names[i]});
        }
    }
}

int CCamera::GetCurCamera() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nCurCamera;
}

bool CCamera::SelectCameraByName(const std::string& name) {
    int index = -1;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        const std::vector<std::string> names = m_oCameraCapture->GetDeviceNames();
        const auto found = std::find(names.begin(), names.end(), name);
        if (found != names.end()) {
            index = static_cast<int>(found - names.begin());
        }
    }
    // Called after the block above has released m_oLock, since SelectCamera takes it again and
    // would deadlock. A name that is not found goes on as -1.
    return SelectCamera(index);
}

bool CCamera::SelectCamera(int index) {
    std::lock_guard<std::mutex> lock(m_oLock);
    // Choosing the current camera again leaves the device alone, so a running capture is not
    // interrupted.
    if (index == m_nCurCamera) {
        return true;
    }
    std::string name;
    m_oCameraCapture->GetDeviceName(index, name);
    if (name == kOwnCameraName) {
        // Its picture is our own output: it would loop back into itself.
        Zt_Log(kLogFile, 2, kModule, "SelectCamera(%d): %s is this system's own virtual camera",
               index, kOwnCameraName);
        return false;
    }
    m_nCurCamera = index;
    AfxGetConfigManager()->SetString(kSection, kNameKey, name, 0);
    if (m_bCapturing) {
        // Reopened without leaving the capturing state; a failure leaves the
        // camera without new pictures (the frame repeats).
        m_oCameraCapture->StopCapture();
        m_oCameraCapture->CloseCamera();
        if (m_oCameraCapture->OpenCamera(index, m_nCaptureWidth, m_nCaptureHeight)) {
            TakeSettledSize();
        }
        m_oCameraCapture->StartCapture();
    }
    return true;
}

bool CCamera::GetCameraName(int index, std::string& out) {
    std::lock_guard<std::mutex> lock(m_oLock);
    // Emptied first, so a name the caller still had there cannot be taken for this camera's. The
    // result is true in every case.
    out.clear();
    m_oCameraCapture->GetDeviceName(index, out);
    return true;
}

// Appends to both lists without clearing them, and leaves them as they are when no camera is
// selected. An idle camera is opened just for the query and closed again; a capturing one is asked
// as it runs. The brief opening can also change the stored capture size, through TakeSettledSize.
void CCamera::GetAllFrameSize(std::vector<int>& widths, std::vector<int>& heights) {
    std::lock_guard<std::mutex> lock(m_oLock);
    if (m_nCurCamera == -1) {
        return;
    }
    if (!m_bCapturing &&
        m_oCameraCapture->OpenCamera(m_nCurCamera, m_nCaptureWidth, m_nCaptureHeight)) {
        TakeSettledSize();
    }
    const std::string text = m_oCameraCapture->GetFrameSizeList();
    Zt_Log(kLogFile, 0, kModule, "GetAllFrameSize返回%s", text.c_str());
    ParseFrameSizeList(text, widths, heights);
    if (!m_bCapturing) {
        m_oCameraCapture->CloseCamera();
    }
}

// Reads "WxH" items separated by "|". From "640x480|800|abcx5|1280x720" it appends widths 640,
// 1280 and heights 480, 720: "800" has one part and "abc" reads 0. Width and height are added
// together or not at all, so equal indexes in the two lists belong to one size.
void CCamera::ParseFrameSizeList(const std::string& text, std::vector<int>& widths,
                                 std::vector<int>& heights) {
    std::vector<std::string> items;
    RiDiz::StringUtility::Tokenize(text, "|", items);
    for (const std::string& item : items) {
        std::vector<std::string> parts;
        if (RiDiz::StringUtility::Tokenize(item, "x", parts) != 2) {
            continue;
        }
        const int width = ReadNumber(parts[0]);
        const int height = ReadNumber(parts[1]);
        if (width != 0 && height != 0) {
            widths.push_back(width);
            heights.push_back(height);
        }
    }
}

// An idle camera only has the new size stored, to be used at its next opening. A capturing one is
// closed before the size changes and opened again with it; the device may then settle on another
// size, which replaces the requested one in the settings too.
void CCamera::SetCaptureSize(int width, int height) {
    if (!ValidSize(width, height)) {
        Zt_Log(kLogFile, 2, kModule,
               "SetCaptureSize: %dx%d refused: each side must be 1 to %d; the size stays", width,
               height, kMaxSide);
        return;
    }
    std::lock_guard<std::mutex> lock(m_oLock);
    if (width == m_nCaptureWidth && height == m_nCaptureHeight) {
        return;
    }
    if (m_bCapturing) {
        m_oCameraCapture->StopCapture();
        m_oCameraCapture->CloseCamera();
    }
    m_nCaptureWidth = width;
    m_nCaptureHeight = height;
    StoreCaptureSize();
    if (m_bCapturing) {
        if (m_oCameraCapture->OpenCamera(m_nCurCamera, width, height)) {
            TakeSettledSize();
        }
        m_oCameraCapture->StartCapture();
    }
}

void CCamera::GetCaptureSize(int& width, int& height) {
    std::lock_guard<std::mutex> lock(m_oLock);
    width = m_nCaptureWidth;
    height = m_nCaptureHeight;
}

bool CCamera::StartCamera() {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        if (m_nCurCamera == -1 || !OpenCameraInternalLocked()) {
            return false;
        }
    }
    // The camera is already capturing when the stream turns to it. The lock is released by then,
    // so a call from the video manager back into this class can take m_oLock.
    SwitchVideoStream(VideoStream_Camera);
    return true;
}

void CCamera::StopCamera() {
    bool capturing;
    {
        // Only the flag is copied under the lock. The stream leaves the camera before the device
        // is closed, and the switch runs unlocked as in StartCamera.
        std::lock_guard<std::mutex> lock(m_oLock);
        capturing = m_bCapturing;
    }
    // Only a capturing camera is the video source; otherwise switching to
    // the default picture would stop whichever source runs instead.
    if (capturing) {
        SwitchVideoStream(VideoStream_Default);
    }
    CloseCameraInternal();
}

void CCamera::ShowCameraProperty(HWND parent) {
    std::lock_guard<std::mutex> lock(m_oLock);
    m_oCameraCapture->ShowPropertyPage(parent);
}

bool CCamera::OpenCameraInternal() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return OpenCameraInternalLocked();
}

// The caller holds m_oLock; OpenCameraInternal is the same for callers without it. Whatever was
// open is closed first, so a second call reopens the device. The started message goes out only
// after both opening and starting succeeded.
bool CCamera::OpenCameraInternalLocked() {
    m_oCameraCapture->CloseCamera();
    if (!m_oCameraCapture->OpenCamera(m_nCurCamera, m_nCaptureWidth, m_nCaptureHeight)) {
        Zt_Log(kLogFile, 2, kModule,
               "OpenCameraInternal调用m_oCameraCapture.OpenCamera(%d)打开摄像头失败", m_nCurCamera);
        return false;
    }
    // Must come before StartCapture: GetFrame judges each picture by the capture size, so that
    // size has to match the device before pictures arrive.
    TakeSettledSize();
    if (!m_oCameraCapture->StartCapture()) {
        Zt_Log(kLogFile, 2, kModule,
               "OpenCameraInternal(%d)调用m_oCameraCapture.StartCapture(%d)开始采集摄像头失败",
               m_nCurCamera, m_nCurCamera);
        m_oCameraCapture->CloseCamera();
        return false;
    }
    m_bCapturing = true;
    Post(true);
    return true;
}

void CCamera::CloseCameraInternal() {
    std::lock_guard<std::mutex> lock(m_oLock);
    CloseCameraInternalLocked();
}

// The caller holds m_oLock. The flag is cleared and the message posted before the device stops,
// and this happens even when nothing was capturing.
void CCamera::CloseCameraInternalLocked() {
    m_bCapturing = false;
    Post(false);
    m_oCameraCapture->StopCapture();
    m_oCameraCapture->CloseCamera();
}

// `dst` must have room for a whole output frame, 921600 bytes at 640x480. When there is no usable
// picture it is left untouched, so the caller's previous frame remains. The lock is held through
// the copy, which keeps another thread from closing the camera while its picture is read.
void CCamera::GetFrame(unsigned char* dst) {
    std::lock_guard<std::mutex> lock(m_oLock);
    size_t length = 0;
    const unsigned char* picture = m_oCameraCapture->QueryFrame(length);
    if (length == 0 || picture == nullptr) {
        return;
    }
    if (m_nCaptureWidth == m_nOutWidth && m_nCaptureHeight == m_nOutHeight) {
        // The smaller length protects both sides: a short picture fills only the start of `dst`,
        // and a long one is cut at the frame's end.
        std::memcpy(dst, picture, std::min(length, FrameBytes(m_nOutWidth, m_nOutHeight)));
        return;
    }
    // Only a whole picture of the capture size is scaled; anything else would
    // be read past its end or at the wrong row length.
    if (length != FrameBytes(m_nCaptureWidth, m_nCaptureHeight)) {
        return;
    }
    // The scaler is set up again only when the capture size changes. The remembered size is zeroed
    // first, so after a failed SetUp the next picture tries again instead of using a scaler that
    // is not ready. A change of the output size alone is not noticed here.
    if (m_nScalerWidth != m_nCaptureWidth || m_nScalerHeight != m_nCaptureHeight) {
        m_nScalerWidth = m_nScalerHeight = 0;
        if (!m_oScaler.SetUp(m_nCaptureWidth, m_nCaptureHeight, 24, m_nOutWidth, m_nOutHeight,
                             24)) {
            return;
        }
        m_nScalerWidth = m_nCaptureWidth;
        m_nScalerHeight = m_nCaptureHeight;
    }
    m_oScaler.Scale(picture, dst);
}

// Takes over the size the device really opened with, after a successful OpenCamera and under
// m_oLock. If 1000x700 was asked for and the device gives 960x720, GetFrame then expects 2880 *
// 720 = 2073600 bytes. Settings are written only on a difference.
void CCamera::TakeSettledSize() {
    const int width = m_oCameraCapture->Width();
    const int height = m_oCameraCapture->Height();
    if (width != m_nCaptureWidth || height != m_nCaptureHeight) {
        m_nCaptureWidth = width;
        m_nCaptureHeight = height;
        StoreCaptureSize();
    }
}

void CCamera::StoreCaptureSize() {
    IConfigManager* config = AfxGetConfigManager();
    config->SetInt(kSection, kWidthKey, m_nCaptureWidth);
    config->SetInt(kSection, kHeightKey, m_nCaptureHeight);
}

// Both callers hold m_oLock, so this relies on PostMsg not running a listener that calls back into
// the camera before it returns.
void CCamera::Post(bool capturing) {
    AfxGetMessageManager()->PostMsg(kChannel, 0, 0, {RiDiz::Variant(capturing)});
}

void CCamera::SwitchVideoStream(int type) {
    // Outside a kernel (a host without the video manager) there is no stream
    // to switch.
    if (auto* videoMgr =
            dynamic_cast<IDataVideoMgr*>(AfxGetDataManager()->GetData("modVideoMgr"))) {
        videoMgr->OnVideoStreamTypeChange(static_cast<eVideoStreamType>(type));
    }
}
