// The camera source's interface, registered as "modCamera".
//
// The host's user interface calls it from its own threads; the camera
// serialises the calls with its frame lock, so an operation that reopens the
// device waits for a frame being taken and the other way round. Device
// indexes are positions in the enumeration of the cameras present, listed
// afresh on every call; -1 means none.
//
// Notification on "modCamera_ob": 0 (posted), one bool: true when capture
// has started, false when it has stopped.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "host/data_manager.h"

// A window handle where the original platform shows dialogs; no dialog is
// shown here, so any value serves.
using HWND = void*;

// One camera of the list given to the host.
struct CameraInfo {
    int nIndex = -1;      // the device's position in the enumeration
    std::string strName;  // its friendly name
};

class IDataCamera : public IData {
  public:
    // Every camera in enumeration order but our own virtual camera ("ZADEdi").
    virtual void GetCameraList(std::list<CameraInfo>& out) = 0;
    virtual int GetCurCamera() = 0;
    // SelectCamera of the first camera of exactly that name (-1 if none).
    virtual bool SelectCameraByName(const std::string& name) = 0;
    // Chooses the camera (stored in the settings) and, while capturing,
    // reopens capture on it. False only for our own virtual camera.
    virtual bool SelectCamera(int index) = 0;
    // "" for an index outside the list; always true.
    virtual bool GetCameraName(int index, std::string& out) = 0;
    // Appends the sizes the chosen camera offers (duplicates stay).
    virtual void GetAllFrameSize(std::vector<int>& widths, std::vector<int>& heights) = 0;
    // Stores the size (reopening while capturing); a side of 0 or less or
    // above 16384 is refused with a log line. The camera may settle on
    // another size, which then replaces it.
    virtual void SetCaptureSize(int width, int height) = 0;
    virtual void GetCaptureSize(int& width, int& height) = 0;
    // Opens and starts the chosen camera and makes it the video source.
    virtual bool StartCamera() = 0;
    // Stops capture; while capturing it also gives the video stream back to
    // the default picture.
    virtual void StopCamera() = 0;
    virtual void ShowCameraProperty(HWND parent) = 0;
};
