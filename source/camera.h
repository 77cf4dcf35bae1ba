// CCamera: the webcam video source, registered as "modCamera". Chooses a
// camera, keeps the choice and the capture size in the "Camera" settings,
// starts and stops capture through its capture object, tells the video
// manager when it becomes or stops being the source, and hands the frame
// thread the latest picture at the output size, scaled when the capture size
// differs.
//
// Threads: the host's threads call the interface; the video manager's frame
// thread calls GetFrame and, when the stream switches away from the camera,
// some host thread calls CloseCameraInternal. The capture object runs its own
// capture thread (source/capture/camera_ds.h).
//
// Locks: m_oLock guards every member below it and every call into the capture
// object, so a GetFrame never overlaps a reopen, a close or a size change. It
// is never held across a call into the video manager, which may call back
// into CloseCameraInternal.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/i_data_camera.h"
#include "source/camera_scaler.h"
#include "source/capture/camera_ds.h"

class CCamera : public IDataCamera {
  public:
    CCamera();
    ~CCamera() override;
    CCamera(const CCamera&) = delete;
    CCamera& operator=(const CCamera&) = delete;

    // IDataCamera
    void GetCameraList(std::list<CameraInfo>& out) override;
    int GetCurCamera() override;
    bool SelectCameraByName(const std::string& name) override;
    bool SelectCamera(int index) override;
    bool GetCameraName(int index, std::string& out) override;
    void GetAllFrameSize(std::vector<int>& widths, std::vector<int>& heights) override;
    void SetCaptureSize(int width, int height) override;
    void GetCaptureSize(int& width, int& height) override;
    bool StartCamera() override;
    void StopCamera() override;
    void ShowCameraProperty(HWND parent) override;

    // Called by the video manager: registers "modCamera", reads the settings
    // and chooses a camera when the stored one is not present. Always true.
    bool Init();
    // Stops capture without a notification and unregisters.
    void UnInit();
    bool OpenCameraInternal();
    // Stops capture and tells the observers (false).
    void CloseCameraInternal();
    // The latest picture at the output size into `dst` (the frame of the
    // video manager, 640 × 480 × 24 bits); `dst` is left as it is when there
    // is none.
    void GetFrame(unsigned char* dst);

    // Appends the sizes of a "WxH|WxH|..." text: items that are not two
    // numbers joined by 'x', or hold a 0, are dropped; duplicates stay.
    static void ParseFrameSizeList(const std::string& text, std::vector<int>& widths,
                                   std::vector<int>& heights);

    // The name of our own virtual camera, which is never a source.
    static constexpr char kOwnCameraName[] = "ZADEdi";

  private:
    bool OpenCameraInternalLocked();
    void CloseCameraInternalLocked();
    // After a successful open: the size the device settled on becomes the
    // capture size (and is stored) when it differs.
    void TakeSettledSize();
    void StoreCaptureSize();
    void Post(bool capturing);
    void SwitchVideoStream(int type);

    std::mutex m_oLock;
    std::unique_ptr<CCameraDS> m_oCameraCapture;  // guarded by m_oLock
    int m_nOutWidth = 640;                        // guarded by m_oLock
    int m_nOutHeight = 480;                       // guarded by m_oLock
    int m_nCaptureWidth = 640;                    // guarded by m_oLock
    int m_nCaptureHeight = 480;                   // guarded by m_oLock
    bool m_bCapturing = false;                    // guarded by m_oLock
    int m_nCurCamera = -1;                        // guarded by m_oLock
    CCameraScaler m_oScaler;                      // guarded by m_oLock
    // The pair of sizes m_oScaler is set up for (0 when not).
    int m_nScalerWidth = 0;   // guarded by m_oLock
    int m_nScalerHeight = 0;  // guarded by m_oLock
};
