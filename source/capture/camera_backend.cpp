/*
 * Picks the camera backend from the environment and turns top-down BGR24 pictures into the
 * bottom-up rows that the capture object works with.
 */
#include "source/capture/camera_backend.h"

#include <cstdlib>
#include <cstring>

#include "platform/bitmap_info.h"
#include "source/capture/fake/fake_backend.h"
#include "source/capture/v4l2/v4l2_backend.h"

namespace capture {

std::unique_ptr<ICameraBackend> MakeCameraBackend() {
    const char* fake = std::getenv(kFakeCamerasEnv);
    // A variable that is set but empty counts as not set.
    if (fake != nullptr && *fake != '\0') {
        return std::make_unique<FakeBackend>(fake);
    }
    return std::make_unique<V4l2Backend>();
}

void CopyToBottomUp(const uint8_t* src, size_t stride, int width, int height, uint8_t* dib) {
    const size_t rowBytes = static_cast<size_t>(platform::DibRowBytes(width, 24));
    const size_t pixelBytes = static_cast<size_t>(width) * 3;
    for (int y = 0; y < height; ++y) {
        // Source row 0 lands in the last DIB row. At width 3, 9 pixel bytes are followed by 3
        // zeros.
        uint8_t* row = dib + static_cast<size_t>(height - 1 - y) * rowBytes;
        std::memcpy(row, src + static_cast<size_t>(y) * stride, pixelBytes);
        if (rowBytes > pixelBytes) {
            std::memset(row + pixelBytes, 0, rowBytes - pixelBytes);
        }
    }
}

}  // namespace capture
