// What the picture readers share inside gfx: the file read into memory, the
// bounds every reader checks before it allocates, and FFmpeg decoders opened
// with those bounds. Not for use outside gfx/.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/bitmap.h"
#include "gfx/ffmpeg_ptr.h"
#include "gfx/picture.h"

namespace gfx::picture_detail {

// Whole picture files are read into memory. An uncompressed 32-bit BMP at the
// pixel limit (256,000,000 bytes and its header) still fits; anything larger
// cannot be a picture we accept and is refused unread.
inline constexpr long long kMaxFileBytes = 256LL * 1024 * 1024;

// Sets `error` (when given) and returns false.
bool Fail(std::string* error, const std::string& reason);
// False with a reason when the size is empty or beyond the pixel bound.
bool CheckSize(long long width, long long height, std::string* error);
// Prefixes `error` with the path; returns false.
bool PrefixPath(const std::string& path, std::string* error);

// The whole regular file (never a FIFO or device), bounded by kMaxFileBytes.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error);

inline uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
inline uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t Le16(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

// What the decoder's buffer callback refused, so the caller can say why
// decoding stopped.
struct SizeGuard {
    int width = 0;
    int height = 0;
    bool refused = false;
};

// The reason a decode failed: the size refusal when there was one.
std::string DecodeFailure(const SizeGuard& guard, int ret);

// A decoder whose buffers are refused beyond the pixel bound (noted in
// `guard`), single-threaded; `options` go to avcodec_open2.
CodecContextPtr OpenDecoder(AVCodecID id, const AVCodecParameters* par, SizeGuard* guard,
                            std::string* error, AVDictionary** options = nullptr);

// The decoded frame as a straight-alpha BGRA bitmap of its own size.
bool FrameToBitmap(const AVFrame* frame, Bitmap& out, std::string* error);

// The demuxer reads the file from memory: no URL is ever interpreted, and
// the bytes sniffed are the bytes decoded.
struct MemoryReader {
    const std::vector<uint8_t>* bytes = nullptr;
    int64_t pos = 0;

    static int Read(void* opaque, uint8_t* buf, int size);
    static int64_t Seek(void* opaque, int64_t offset, int whence);
};

// Decodes the GIF in `bytes` frame by frame into `onFrame`, at most
// `maxFrames`. The packets are read first and bounded: each frame counts as
// its full bitmap (`countFullFrames`) or as kMinAnimationFrameBytes against
// `maxBytes`.
// `apng`: the file is an animated PNG, read the same way by FFmpeg's APNG
// demuxer and decoder.
bool DecodeGif(const std::vector<uint8_t>& bytes, size_t maxFrames, long long maxBytes,
               bool countFullFrames, const AnimationFrameSink& onFrame, std::string* error,
               bool apng = false);

// WebP (libwebp): a still, or an animation's frames composited on its canvas,
// bounded as DecodeGif bounds them.
bool IsAnimatedWebP(const std::vector<uint8_t>& bytes);
bool DecodeWebP(const std::vector<uint8_t>& bytes, Bitmap& out, std::string* error);
bool DecodeWebPAnimation(const std::vector<uint8_t>& bytes, size_t maxFrames, long long maxBytes,
                         bool countFullFrames, const AnimationFrameSink& onFrame,
                         std::string* error);
// HEIC and AVIF (libheif): the primary picture, turned as the file says.
bool DecodeHeif(const std::vector<uint8_t>& bytes, Bitmap& out, std::string* error);
// SVG (librsvg) drawn to fit fitWidth × fitHeight keeping its aspect, or at
// its own size when that is 0 × 0.
bool DecodeSvg(const std::vector<uint8_t>& bytes, int fitWidth, int fitHeight, Bitmap& out,
               std::string* error);

// The EXIF orientation (1 … 8) in a block of TIFF structure (EXIF's payload
// after "Exif\0\0", or a whole TIFF file); 1 when it holds none.
int TiffOrientation(const uint8_t* p, size_t n);

// What a JPEG's markers before its first scan say.
struct JpegInfo {
    int width = 0;  // from the frame header; 0 when there is none before the scan
    int height = 0;
    int orientation = 1;       // EXIF's, 1 … 8
    bool reachesScan = false;  // without a scan there is no picture data at all
};
JpegInfo ReadJpegInfo(const std::vector<uint8_t>& bytes);

// The stored picture turned and mirrored as EXIF's orientation says it is
// meant to be seen (5 … 8 swap the sides).
Bitmap Orient(Bitmap picture, int orientation);

}  // namespace gfx::picture_detail
