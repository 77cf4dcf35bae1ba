// CCameraDS: the camera source's capture object. Lists the cameras, opens
// one at a chosen size, runs its capture and hands out the latest picture as
// bottom-up BGR24 rows (the frame layout) at the device's size. It knows
// nothing of settings, the host or the video manager.
//
// Threads: StartCapture starts one capture thread, owned by this object, and
// StopCapture (or CloseCamera, or the destructor) ends it: the stop flag,
// the device's Wake, then a join. The thread reads pictures from the device
// and publishes each under m_oLock. If the device vanishes the thread logs
// once and ends by itself; the camera stays open and simply has no new
// pictures until it is stopped.
//
// Locks: m_oControlLock serialises the operations that open, close, start and
// stop (they may come from several host threads); m_oLock guards the device
// pointer's replacement, the open state and size, and both pictures, and is
// the one lock OpenCamera, CloseCamera, QueryFrame and the capture thread
// share. The capture thread is joined without m_oLock held, as it takes
// that lock to publish. Order: m_oControlLock before m_oLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "source/capture/camera_backend.h"

class CCameraDS {
  public:
    CCameraDS();  // the backend MakeCameraBackend chooses
    explicit CCameraDS(std::unique_ptr<capture::ICameraBackend> backend);
    ~CCameraDS();
    CCameraDS(const CCameraDS&) = delete;
    CCameraDS& operator=(const CCameraDS&) = delete;

    // The friendly names of the cameras now present, in enumeration order;
    // each call enumerates afresh.
    std::vector<std::string> GetDeviceNames();
    int GetCameraCount();
    // False, `out` unchanged, when no device has that index.
    bool GetDeviceName(int index, std::string& out);

    // Opens device `index` asking for about width × height; the size the
    // device settled on is then Width() × Height(). False when the index is
    // out of range, the camera is open already, or the device fails.
    bool OpenCamera(int index, int width, int height);
    void CloseCamera();  // closing a closed camera does nothing
    // Starts streaming and the capture thread; false when closed or the
    // device cannot stream.
    bool StartCapture();
    void StopCapture();
    // The latest picture, copied out of the capture thread's, and its length
    // in bytes (`length` 0 and no pointer to use before the first picture or
    // when closed). The pointer stays valid until the next QueryFrame,
    // CloseCamera or OpenCamera.
    const unsigned char* QueryFrame(size_t& length);
    // "WxH|WxH|..." of the sizes the open device offers; "" when closed.
    std::string GetFrameSizeList();
    // No property dialog on this platform: logs that and returns.
    void ShowPropertyPage(void* parent);

    int Width();  // 0 when closed
    int Height();
    bool IsOpen();

    // The size to ask a device for: the request when it is offered exactly or
    // nothing is offered, else the offered size whose width is nearest (the
    // earlier one on a tie; heights play no part).
    static capture::FrameSize ChooseFrameSize(const std::vector<capture::FrameSize>& offered,
                                              capture::FrameSize request);

  private:
    void StopCaptureLocked();  // m_oControlLock held
    void CaptureThread(capture::ICameraDevice* device, size_t frameBytes);

    std::unique_ptr<capture::ICameraBackend> m_pBackend;  // set at construction

    std::mutex m_oControlLock;
    std::mutex m_oLock;
    std::unique_ptr<capture::ICameraDevice> m_pDevice;  // guarded by m_oLock
    std::string m_strDeviceName;                        // guarded by m_oLock
    std::vector<capture::FrameSize> m_vSizes;           // offered; guarded by m_oLock
    bool m_bOpen = false;                               // guarded by m_oLock
    int m_nWidth = 0;                                   // guarded by m_oLock
    int m_nHeight = 0;                                  // guarded by m_oLock
    // The capture thread's latest picture and its number (0: none yet).
    std::vector<uint8_t> m_vLatest;  // guarded by m_oLock
    uint64_t m_nLatestSeq = 0;       // guarded by m_oLock
    // The copy QueryFrame hands out (m_pFrame, m_nFrameSize) and the number
    // of the picture it holds.
    std::vector<uint8_t> m_vFrame;  // guarded by m_oLock
    size_t m_nFrameSize = 0;        // guarded by m_oLock
    uint64_t m_nFrameSeq = 0;       // guarded by m_oLock

    std::thread m_hCaptureThread;  // guarded by m_oControlLock
    std::atomic<bool> m_bStop{false};
};
