#include "app/qmvcam/yuyv.h"

#include "gfx/pixel_convert.h"

namespace qmvcam {

void Bgr24BottomUpToYuyv(const uint8_t* bgr, int width, int height, int stride, uint8_t* yuyv) {
    // The same converter the qmhost outputs use, so a loopback device fed by
    // either program shows the same bytes.
    thread_local gfx::PixelConverter converter;
    converter.Convert(bgr, width, height, stride, gfx::CameraFormat::kYuy2, yuyv);
}

}  // namespace qmvcam
