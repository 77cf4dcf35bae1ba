// Decoding and conversion steps shared by the media player, the media
// utilities and the decode benchmark: opening a decoder, send/receive
// decoding of every frame a packet holds, the bottom-up BGR24 conversion,
// volume scaling and the player's frame-step and delay rules. No threads of
// their own but the converter's libswscale workers, which run only inside
// Convert; each object is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "gfx/ffmpeg_ptr.h"
#include "gfx/picture.h"

namespace media {

using CodecPtr = gfx::CodecContextPtr;
using FormatPtr = gfx::FormatContextPtr;
using gfx::ErrorText;
using gfx::FramePtr;
using gfx::PacketPtr;

// The bounds of pictures, the same as for picture files: a hostile header
// cannot make the decoders or the converters allocate gigabytes.
inline constexpr int kMaxPictureSide = gfx::kMaxPictureSide;
inline constexpr long long kMaxPicturePixels = gfx::kMaxPicturePixels;

// Opens `path` and reads its stream information, the decoders that analysis
// opens held to kMaxPicturePixels (a stream claiming more is left without a
// size). Null with `error` set when either fails.
FormatPtr OpenInput(const char* path, std::string* error);

// A decoder for `stream`, opened with as many threads as the machine has
// cores, but at most four (each thread holds pictures of its own), and held
// to the picture bounds:
// a stream whose stated size is beyond them is refused here, and a picture
// that claims more fails to decode. `lowres` asks for pictures of 1 / 2^lowres
// of the size, as far as the decoder can reduce (most cannot: they decode at
// full size). Null with `error` set when no decoder exists or it cannot be
// opened.
CodecPtr OpenDecoder(const AVStream* stream, std::string* error, int lowres = 0);

// Sends `packet` (null: the end of the stream, which drains the decoder) and
// hands every frame that comes out to `onFrame`, so packets holding several
// frames lose none. `onFrame` returns false to stop early. Returns 0, or the
// decoder's error for the packet.
int DecodePacket(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame,
                 const std::function<bool(AVFrame*)>& onFrame);

// Threads a converter splits one picture over when the machine has cores to
// spare: half the cores, at most four; one on a machine of one or two cores.
int ConvertThreads();

// How a stream's pictures are turned to be seen as meant: the signs of the
// display matrix (a phone's portrait clip is stored landscape with a quarter
// turn, a mirrored selfie clip with a flip). A displayed pixel (x, y), y down,
// comes from the stored pixel (a x + b y, c x + d y), each coordinate taken
// from the far side of the picture where its sign is negative.
struct Orientation {
    int a = 1;
    int b = 0;
    int c = 0;
    int d = 1;
    bool Identity() const { return a == 1 && b == 0 && c == 0 && d == 1; }
    // A quarter turn: the displayed width is the stored height.
    bool Swaps() const { return a == 0; }
    bool operator==(const Orientation&) const = default;
};
// The orientation an FFmpeg display matrix (nine 16.16/2.30 fixed-point
// values) describes; identity for a null or degenerate matrix.
Orientation OrientationFromMatrix(const int32_t* matrix);
// The stream's display matrix (the container's track matrix), identity
// without one.
Orientation StreamOrientation(const AVStream* stream);

// How a picture fills the destination: stretched over all of it, or fitted
// inside with its own shape (its sample aspect ratio counted) and the rest
// filled with `barColour` (0xRRGGBB).
struct Fit {
    bool stretch = true;
    uint32_t barColour = 0;
};

// Converts decoded pictures to packed B, G, R rows, bottom-up, at a fixed
// size: turned upright first (Orientation), then fitted (Fit). The colours
// follow the picture's own matrix (BT.601, BT.709, BT.2020 …), range
// (limited or full) and depth; a picture that names no matrix is taken as
// BT.709 from 1280 × 720 up and BT.601 below, as HD and SD files are made.
// The scaler works on the YUV planes and converts only the pixels shown,
// with a bilinear (area-weighted) filter where the picture shrinks by more
// than half, bicubic otherwise. With more than one thread, libswscale
// converts bands of output rows side by side (its own worker threads,
// started with the scaler and idle between pictures), where they pay; each
// row comes out as it does in one thread.
class BottomUpConverter {
  public:
    // `threads` 0: one thread for outputs under kThreadedPixels, else
    // ConvertThreads().
    explicit BottomUpConverter(int threads = 0);
    ~BottomUpConverter();
    BottomUpConverter(const BottomUpConverter&) = delete;
    BottomUpConverter& operator=(const BottomUpConverter&) = delete;

    // `dst` holds dstWidth × dstHeight × 3 bytes. `turn` is the stream's
    // orientation; a display matrix attached to the picture itself takes
    // its place. False when the picture cannot be converted (no scaler for
    // its format or size); `dst` is then unchanged.
    bool Convert(const AVFrame* frame, uint8_t* dst, int dstWidth, int dstHeight,
                 Orientation turn = {}, Fit fit = {});
    // Whether a picture of this size can be converted at all.
    static bool TakesSize(const AVFrame* frame) {
        return frame->width > 0 && frame->height > 0 && frame->width <= kMaxPictureSide &&
               frame->height <= kMaxPictureSide;
    }
    // The threads of the last conversion.
    int Threads() const { return m_nThreads; }
    static constexpr long long kThreadedPixels = 1280 * 720;

  private:
    // What m_pSws was made for.
    struct Key {
        int srcWidth = 0;
        int srcHeight = 0;
        int srcFormat = -1;
        int colourSpace = -1;
        int fullRange = -1;
        int dstWidth = 0;
        int dstHeight = 0;
        bool operator==(const Key&) const = default;
    };
    const int m_nAskedThreads;
    int m_nThreads = 1;
    SwsContext* m_pSws = nullptr;
    Key m_oKey;
    // The scaled picture, top-down, before it is turned into `dst`.
    FramePtr m_pScaled{av_frame_alloc()};
};

// Multiplies each sample by `volume`, truncating toward zero; 1.0 leaves the
// samples untouched. Results beyond the 16-bit range are clamped.
void ScaleSamples(int16_t* samples, size_t count, double volume);

// Video time per decoded picture: 1 / rate, with rates below 15, above 50 or
// unknown taken as 25.
double FrameStepSeconds(AVRational rate);

// Milliseconds to wait before showing a picture: the base delay, shortened
// when the sound is ahead and lengthened when the picture is ahead.
// `audioPlayed` false: the base delay.
int VideoDelayMs(double frameStep, bool audioPlayed, double videoClock, double audioClock);

}  // namespace media
