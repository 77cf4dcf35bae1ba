// The capture thread and the locks around it are told at the top of
// camera_ds.h.
#include "source/capture/camera_ds.h"

#include <cstdlib>

#include "host/log.h"
#include "platform/bitmap_info.h"

namespace {

const char kLogFile[] = "QmVVideoSrc.txt";
const char kModule[] = "CCameraDS";

constexpr int kMaxSide = 16384;      // beyond any camera; keeps byte sizes far from overflow
constexpr int kReadTimeoutMs = 100;  // how long one read waits before the stop flag is looked at

// DIB rows are padded to 4 bytes: 5 pixels are 15 bytes but take 16, and 640 × 480 gives 1920 ×
// 480 = 921600. The cast comes before the product, so it is computed in size_t.
size_t FrameBytes(int width, int height) {
    return static_cast<size_t>(platform::DibRowBytes(width, 24)) * static_cast<size_t>(height);
}

bool ValidSide(int side) {
    return side > 0 && side <= kMaxSide;
}

}  // namespace

CCameraDS::CCameraDS() : CCameraDS(capture::MakeCameraBackend()) {}

CCameraDS::CCameraDS(std::unique_ptr<capture::ICameraBackend> backend)
    : m_pBackend(std::move(backend)) {}

// A std::thread destroyed while still joinable ends the process, so the capture thread has to be
// joined before the members go.
CCameraDS::~CCameraDS() {
    CloseCamera();
}

std::vector<std::string> CCameraDS::GetDeviceNames() {
    std::vector<std::string> names;
    for (const capture::DeviceInfo& device : m_pBackend->Enumerate()) {
        names.push_back(device.name);
    }
    return names;
}

int CCameraDS::GetCameraCount() {
    return static_cast<int>(m_pBackend->Enumerate().size());
}

bool CCameraDS::GetDeviceName(int index, std::string& out) {
    // One enumeration serves both the range check and the lookup; a second one could be shorter if
    // a camera was unplugged in between.
    const std::vector<capture::DeviceInfo> devices = m_pBackend->Enumerate();
    if (index < 0 || static_cast<size_t>(index) >= devices.size()) {
        return false;
    }
    out = devices[static_cast<size_t>(index)].name;
    return true;
}

// An exact match returns at once, even behind a nearer-looking width: 640x360 then 640x480, asked
// for 640x480, gives the second. Otherwise, 800x600 against 320x240, 640x480 and 1280x720 has
// width differences 480, 160 and 480, so 640x480 is taken. The strict comparison keeps the earlier
// size on a tie.
capture::FrameSize CCameraDS::ChooseFrameSize(const std::vector<capture::FrameSize>& offered,
                                              capture::FrameSize request) {
    const capture::FrameSize* nearest = nullptr;
    for (const capture::FrameSize& size : offered) {
        if (size == request) {
            return request;
        }
        if (nearest == nullptr ||
            std::abs(size.width - request.width) < std::abs(nearest->width - request.width)) {
            nearest = &size;
        }
    }
    return nearest == nullptr ? request : *nearest;
}

bool CCameraDS::OpenCamera(int index, int width, int height) {
    std::lock_guard<std::mutex> control(m_oControlLock);
    // IsOpen takes and releases m_oLock, which is not recursive, so this test must stay ahead of
    // the lock below. The control lock keeps the answer true until the end.
    if (IsOpen() || !ValidSide(width) || !ValidSide(height)) {
        return false;
    }
    const std::vector<capture::DeviceInfo> devices = m_pBackend->Enumerate();
    if (index < 0 || static_cast<size_t>(index) >= devices.size()) {
        return false;
    }
    const capture::DeviceInfo& info = devices[static_cast<size_t>(index)];
    std::string error;
    std::unique_ptr<capture::ICameraDevice> device = m_pBackend->Open(info, error);
    if (device == nullptr) {
        Zt_Log(kLogFile, 1, kModule, "OpenCamera(%d): %s", index, error.c_str());
        return false;
    }
    std::vector<capture::FrameSize> sizes = device->Sizes();
    capture::FrameSize size = ChooseFrameSize(sizes, {width, height});
    // The settled size is checked again because it, not the request, later sizes the picture
    // buffers. On a refusal the local pointer destroys the device and the members stay as they
    // were.
    if (!device->SetFormat(size) || !ValidSide(size.width) || !ValidSide(size.height)) {
        Zt_Log(kLogFile, 1, kModule, "OpenCamera(%d): %s refuses BGR24 at %dx%d", index,
               info.name.c_str(), size.width, size.height);
        return false;
    }
    // Taken only after the device calls, so a slow open does not hold up QueryFrame or the size
    // getters.
    std::lock_guard<std::mutex> lock(m_oLock);
    m_pDevice = std::move(device);
    m_strDeviceName = info.name;
    m_vSizes = std::move(sizes);
    m_nWidth = size.width;
    m_nHeight = size.height;
    m_vLatest.clear();
    // Numbers restart with each open; 0 makes QueryFrame report no picture until the first new one
    // is published.
    m_nLatestSeq = 0;
    m_nFrameSize = 0;
    m_nFrameSeq = 0;
    m_bOpen = true;
    return true;
}

void CCameraDS::CloseCamera() {
    std::lock_guard<std::mutex> control(m_oControlLock);
    // Must come before the device is moved out: it finds the device through m_pDevice, and the
    // capture thread holds a raw pointer to it.
    StopCaptureLocked();
    std::unique_ptr<capture::ICameraDevice> device;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        device = std::move(m_pDevice);
        m_bOpen = false;
        m_nWidth = 0;
        m_nHeight = 0;
        m_vSizes.clear();
        std::vector<uint8_t>().swap(m_vLatest);  // freed, not only emptied
        m_nLatestSeq = 0;
        std::vector<uint8_t>().swap(m_vFrame);
        m_nFrameSize = 0;
        m_nFrameSeq = 0;
    }
    // The device closes here, without the picture lock held.
}

bool CCameraDS::StartCapture() {
    std::lock_guard<std::mutex> control(m_oControlLock);
    capture::ICameraDevice* device = nullptr;
    size_t frameBytes = 0;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        if (!m_bOpen) {
            return false;
        }
        // The raw pointer outlives this lock because m_pDevice is replaced only under
        // m_oControlLock, which is still held.
        device = m_pDevice.get();
        frameBytes = FrameBytes(m_nWidth, m_nHeight);
    }
    // A thread that ended by itself stays joinable until it is joined, so after a lost device this
    // returns true without a new thread until StopCapture has run.
    if (m_hCaptureThread.joinable()) {
        return true;
    }
    std::string error;
    if (!device->StartStreaming(error)) {
        Zt_Log(kLogFile, 1, kModule, "StartCapture: %s", error.c_str());
        return false;
    }
    // The previous stop left the flag true; it is cleared before the thread exists, or the new
    // loop could end at once.
    m_bStop = false;
    m_hCaptureThread = std::thread(&CCameraDS::CaptureThread, this, device, frameBytes);
    return true;
}

void CCameraDS::StopCapture() {
    std::lock_guard<std::mutex> control(m_oControlLock);
    StopCaptureLocked();
}

void CCameraDS::StopCaptureLocked() {
    capture::ICameraDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        device = m_pDevice.get();
    }
    if (device == nullptr) {
        return;
    }
    if (m_hCaptureThread.joinable()) {
        // The flag goes up before Wake: a reader woken first could find it still false and wait
        // through another time-out.
        m_bStop = true;
        device->Wake();
        m_hCaptureThread.join();
    }
    // Follows the join, so streaming never stops under a running ReadFrame. An open device gets
    // this call even when no capture was started.
    device->StopStreaming();
}

// Copies only when the picture's number has changed: if pictures 4, 5 and 6 arrive between two
// calls, only 6 is copied, and a further call returns the same buffer. The capture thread never
// writes m_vFrame, so the caller can read it after the lock is released.
const unsigned char* CCameraDS::QueryFrame(size_t& length) {
    std::lock_guard<std::mutex> lock(m_oLock);
    length = 0;
    if (!m_bOpen || m_nLatestSeq == 0) {
        // The pointer may be non-null here; callers must go by the length of 0.
        return m_vFrame.data();
    }
    if (m_nFrameSeq != m_nLatestSeq) {
        m_vFrame.assign(m_vLatest.begin(), m_vLatest.end());
        m_nFrameSize = m_vFrame.size();
        m_nFrameSeq = m_nLatestSeq;
    }
    length = m_nFrameSize;
    return m_vFrame.data();
}

// Two sizes give "640x480|320x240", with no bar at the end.
std::string CCameraDS::GetFrameSizeList() {
    std::lock_guard<std::mutex> lock(m_oLock);
    std::string list;
    if (!m_bOpen) {
        return list;
    }
    for (const capture::FrameSize& size : m_vSizes) {
        if (!list.empty()) {
            list += '|';
        }
        list += std::to_string(size.width) + "x" + std::to_string(size.height);
    }
    return list;
}

void CCameraDS::ShowPropertyPage(void*) {
    Zt_Log(kLogFile, 1, kModule,
           "ShowPropertyPage: no property dialog on this platform; v4l2-ctl or the desktop's "
           "camera settings change the camera's controls");
}

int CCameraDS::Width() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nWidth;
}

int CCameraDS::Height() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nHeight;
}

bool CCameraDS::IsOpen() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_bOpen;
}

void CCameraDS::CaptureThread(capture::ICameraDevice* device, size_t frameBytes) {
    std::string name;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        name = m_strDeviceName;
    }
    std::vector<uint8_t> work(frameBytes);
    while (!m_bStop.load()) {
        std::string error;
        const capture::ReadStatus status = device->ReadFrame(work.data(), kReadTimeoutMs, error);
        if (status == capture::ReadStatus::kFrame) {
            std::lock_guard<std::mutex> lock(m_oLock);
            // Swapping keeps the locked part short, with no pixels copied. The thread gets the
            // previous picture's buffer back, which is empty the first time, so the resize below
            // allocates then and afterwards finds the size already right.
            m_vLatest.swap(work);
            ++m_nLatestSeq;
            work.resize(frameBytes);
        } else if (status != capture::ReadStatus::kTimeout) {
            // An unplugged camera: no picture will come again, so the thread
            // ends; the last picture stays and the owner's next stop or
            // close cleans up as usual.
            Zt_Log(kLogFile, 2, kModule, "CaptureThread: %s %s, capture ended: %s", name.c_str(),
                   status == capture::ReadStatus::kGone ? "is gone" : "failed", error.c_str());
            return;
        }
    }
}
