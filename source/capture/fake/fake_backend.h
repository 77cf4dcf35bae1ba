// The synthetic camera backend: named devices that draw a moving test
// pattern with a frame counter in it, with fault switches, so the camera path
// runs where no camera is (tests, a demo on a machine without one).
//
// Devices come from one text, ';' between devices (QMHOST_FAKE_CAMERAS):
//   name[@WxH,WxH,...][!fault]...
// "@" lists the sizes the device offers (a bare "@" offers none; without it
// 640x480, 1280x720 and 320x240). Faults: "!fail-open" (cannot be opened),
// "!no-frames" (opens and streams but never delivers), "!vanish-after=N"
// (delivers N pictures, then reports the device gone; opened again, it
// starts afresh, as a camera plugged back in).
//
// Threads: a device's ReadFrame runs on the capture thread; Wake on any
// thread. m_oWakeLock guards the wake flag, which the condition variable
// announces; everything else of a device is the capture thread's while it
// streams and the host thread's otherwise.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "source/capture/camera_backend.h"

namespace capture {

struct FakeDeviceSpec {
    std::string name;
    std::vector<FrameSize> sizes;
    bool failOpen = false;
    bool noFrames = false;
    int vanishAfter = -1;  // pictures before the device is gone; -1 never
};

// The devices of a QMHOST_FAKE_CAMERAS text; empty names and unknown
// switches are dropped.
std::vector<FakeDeviceSpec> ParseFakeDevices(const std::string& text);

// The test pattern, top-down, for picture number `counter` of a
// width × height picture. The top eighth of the rows (at least one) is the
// counter: 16 cells across the width, the most significant bit at the left,
// white for 1 and black for 0. Below it blue rises from left to right, green
// from top to bottom, and red is a triangle wave of period 512 columns that
// moves 8 columns per picture, so every colour changes smoothly.
struct PatternLayout {
    static constexpr int kCounterBits = 16;
    static int CounterRows(int height) { return height / 8 > 0 ? height / 8 : 1; }
};
void PatternPixel(uint32_t counter, int width, int height, int x, int y, uint8_t bgr[3]);
void DrawPattern(uint32_t counter, int width, int height, uint8_t* topDown, size_t stride);

class FakeBackend : public ICameraBackend {
  public:
    explicit FakeBackend(const std::string& devices);

    std::vector<DeviceInfo> Enumerate() override;
    std::unique_ptr<ICameraDevice> Open(const DeviceInfo& device, std::string& error) override;

  private:
    std::vector<FakeDeviceSpec> m_vDevices;  // fixed at construction
};

class FakeDevice : public ICameraDevice {
  public:
    explicit FakeDevice(FakeDeviceSpec spec);

    std::vector<FrameSize> Sizes() override { return m_oSpec.sizes; }
    bool SetFormat(FrameSize& size) override;
    bool StartStreaming(std::string& error) override;
    void StopStreaming() override;
    ReadStatus ReadFrame(uint8_t* dib, int timeoutMs, std::string& error) override;
    void Wake() override;

  private:
    // A synthetic camera's rate.
    static constexpr int kFrameIntervalMs = 33;

    FakeDeviceSpec m_oSpec;
    FrameSize m_oSize{640, 480};
    bool m_bStreaming = false;
    uint32_t m_nCounter = 0;          // pictures delivered since StartStreaming
    int64_t m_nNextFrameMs = 0;       // steady-clock deadline of the next picture
    std::vector<uint8_t> m_vPicture;  // the "device buffer", top-down

    std::mutex m_oWakeLock;
    std::condition_variable m_oWakeCond;
    bool m_bWake = false;  // guarded by m_oWakeLock
};

}  // namespace capture
