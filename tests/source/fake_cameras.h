// Helpers for tests on the synthetic camera backend: the devices of a test
// (QMHOST_FAKE_CAMERAS while the object lives), and what its test pattern
// holds at any point of a picture it was scaled into.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "source/capture/camera_backend.h"
#include "source/capture/fake/fake_backend.h"

namespace qmtest {

// Sets the synthetic devices for the lifetime of the object; the capture
// object reads them when it is made, so make the camera after this.
class ScopedFakeCameras {
  public:
    explicit ScopedFakeCameras(const std::string& devices) {
        setenv(capture::kFakeCamerasEnv, devices.c_str(), 1);
    }
    ~ScopedFakeCameras() { unsetenv(capture::kFakeCamerasEnv); }
    ScopedFakeCameras(const ScopedFakeCameras&) = delete;
    ScopedFakeCameras& operator=(const ScopedFakeCameras&) = delete;
};

// The pattern of picture `counter` (srcWidth × srcHeight) at the continuous
// source point (sx, sy), in blue, green, red: the colours are linear ramps
// and a triangle wave, so any interpolating scaler lands within rounding of
// these values away from the counter band and the picture's edges.
inline void PatternAt(uint32_t counter, int srcWidth, int srcHeight, double sx, double sy,
                      double bgr[3]) {
    bgr[0] = sx * 255.0 / (srcWidth - 1);
    bgr[1] = sy * 255.0 / (srcHeight - 1);
    const double t = std::fmod(sx + counter * 8.0, 512.0);
    bgr[2] = t < 256 ? t : 511 - t;
}

// The counter drawn in a bottom-up BGR24 picture of width × height (rows of
// `rowBytes`) that shows a whole srcHeight-row pattern picture, read at the
// centres of the counter's cells.
inline uint32_t ReadCounter(const uint8_t* dib, int width, int height, int rowBytes,
                            int srcHeight) {
    const int bandRows = capture::PatternLayout::CounterRows(srcHeight) * height / srcHeight;
    const int y = bandRows / 2;  // from the top
    const uint8_t* row = dib + static_cast<size_t>(height - 1 - y) * rowBytes;
    uint32_t counter = 0;
    for (int cell = 0; cell < capture::PatternLayout::kCounterBits; ++cell) {
        const int x = (2 * cell + 1) * width / (2 * capture::PatternLayout::kCounterBits);
        counter = (counter << 1) | (row[x * 3 + 1] > 128 ? 1u : 0u);
    }
    return counter;
}

}  // namespace qmtest
