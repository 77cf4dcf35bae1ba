#include "app/panel/panel_jpeg.h"

namespace qmapp {
namespace {

// The preview travels over loopback many times a second: a middle quality
// (MJPEG's quantiser 6) keeps a frame near 40 KB, and the eye does not see
// the loss at this size; the chroma is picked, not filtered, for speed.
constexpr int kQuality = 87;
static_assert(gfx::JpegEncoder::Quantiser(kQuality) == 6);

}  // namespace

PanelJpeg::PanelJpeg() : m_oEncoder(kQuality, true) {}

bool PanelJpeg::Encode(const uint8_t* pixels, int width, int height, int stride,
                       std::vector<uint8_t>& out, std::string& error) {
    if (pixels == nullptr || width <= 0 || height <= 0 || stride < width * 3) {
        error = "no picture to encode";
        return false;
    }
    // Rows are bottom-up: start at the last row and walk back.
    return m_oEncoder.Encode(pixels + static_cast<ptrdiff_t>(height - 1) * stride, -stride,
                             AV_PIX_FMT_BGR24, width, height, out, &error);
}

}  // namespace qmapp
