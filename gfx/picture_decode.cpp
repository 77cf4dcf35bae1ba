// The picture readers: the file sniffed by its first bytes, its header's
// size checked, then the still decoder or the GIF reader.
#include <algorithm>
#include <cstring>

#include "gfx/picture.h"
#include "gfx/picture_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace gfx {

using namespace picture_detail;

namespace {

// Turns a file held whole in memory into one bitmap or a run of animation frames. The public
// loaders go through LoadFirstFrame or DecodeAnimationFile, and both start with LoadFile, which
// reads the bytes, picks the Kind and turns down unknown formats and bad headers before a decoder
// runs. From there the Kind alone steers the work: GIFs and animations go to the frame readers,
// which hand frames to a sink, and the rest goes to DecodeStill, which runs FFmpeg or passes the
// bytes to the WebP, HEIF or SVG reader. No state is kept between calls, and failures travel back
// as false with an optional text.
enum class Kind { Unknown, Png, Apng, Jpeg, Bmp, Gif, Tiff, WebP, Heif, Svg };

// Whether a PNG's chunks before its picture data hold an animation control
// chunk: then it is an animated PNG.
bool PngIsAnimated(const std::vector<uint8_t>& bytes) {
    // The chunks start after the 8-byte signature. Each is a 4-byte length, a 4-byte type, the
    // data and a 4-byte checksum.
    size_t pos = 8;
    while (pos + 8 <= bytes.size()) {
        const uint32_t length = Be32(bytes.data() + pos);
        const uint8_t* type = bytes.data() + pos + 4;
        if (std::memcmp(type, "acTL", 4) == 0) {
            return true;
        }
        // An acTL chunk counts only ahead of the first IDAT, so the search ends there. A length
        // larger than the file ends it too, which keeps the step below from running far past the
        // end or wrapping.
        if (std::memcmp(type, "IDAT", 4) == 0 || length > bytes.size()) {
            return false;
        }
        // The 12 covers length, type and checksum: a 13-byte IHDR at 8 puts the next chunk at 8 +
        // 12 + 13 = 33.
        pos += 12 + size_t(length);
    }
    return false;
}

// The EXIF orientation of a PNG's eXIf chunk; 1 without one.
int PngOrientation(const std::vector<uint8_t>& bytes) {
    size_t pos = 8;
    while (pos + 8 <= bytes.size()) {
        const uint32_t length = Be32(bytes.data() + pos);
        const uint8_t* type = bytes.data() + pos + 4;
        // The loop condition guarantees pos + 8 <= size, so this subtraction cannot wrap. It must
        // come before the eXIf test, because TiffOrientation is given `length` bytes to read.
        if (length > bytes.size() - pos - 8) {
            return 1;
        }
        if (std::memcmp(type, "eXIf", 4) == 0) {
            // The chunk's data is a bare TIFF structure, so the TIFF reader takes it as it is.
            // Unlike PngIsAnimated, this search goes on past IDAT, since eXIf may also follow the
            // picture data.
            return TiffOrientation(type + 4, length);
        }
        if (std::memcmp(type, "IEND", 4) == 0) {
            return 1;
        }
        pos += 12 + size_t(length);
    }
    return 1;
}

// An ISO base media file whose brands name a HEIF picture (HEIC or AVIF).
bool IsHeif(const uint8_t* p, size_t n) {
    if (n < 16 || std::memcmp(p + 4, "ftyp", 4) != 0) {
        return false;
    }
    // The box's own size field bounds the brand list, cut to the file's length so that a larger
    // claim cannot lead the loop past the buffer.
    const size_t box = std::min<size_t>(Be32(p), n);
    static const char* const kBrands[] = {"heic", "heix", "heim", "heis", "hevc",
                                          "hevx", "mif1", "msf1", "avif", "avis"};
    // The major brand, then the compatible brands after the minor version.
    for (size_t at = 8; at + 4 <= box; at += at == 8 ? 8 : 4) {
        for (const char* brand : kBrands) {
            if (std::memcmp(p + at, brand, 4) == 0) {
                return true;
            }
        }
    }
    return false;
}

// An SVG document: XML whose first kilobyte opens an <svg> element.
bool IsSvg(const uint8_t* p, size_t n) {
    size_t i = 0;
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        i = 3;  // a UTF-8 byte order mark
    }
    while (i < n && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) {
        ++i;
    }
    if (i >= n || p[i] != '<') {
        return false;
    }
    // The kilobyte is counted from the first '<', after any byte order mark and white space, which
    // leaves room for an XML declaration, a doctype or comments ahead of the element.
    const std::string head(reinterpret_cast<const char*>(p + i), std::min<size_t>(n - i, 1024));
    return head.find("<svg") != std::string::npos;
}

// Each test checks the length before it touches the bytes, so an empty or very short file falls
// through to Unknown. SVG has no fixed signature and needs a text search, so it is tried last.
Kind Sniff(const std::vector<uint8_t>& bytes) {
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) {
        return PngIsAnimated(bytes) ? Kind::Apng : Kind::Png;
    }
    if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) {
        return Kind::Jpeg;
    }
    if (n >= 2 && p[0] == 'B' && p[1] == 'M') {
        return Kind::Bmp;
    }
    if (n >= 6 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0)) {
        return Kind::Gif;
    }
    // memcmp with an explicit length is needed here, as both signatures contain a zero byte that
    // would end a string comparison.
    if (n >= 4 && (std::memcmp(p, "II*\0", 4) == 0 || std::memcmp(p, "MM\0*", 4) == 0)) {
        return Kind::Tiff;
    }
    if (n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0) {
        return Kind::WebP;
    }
    if (IsHeif(p, n)) {
        return Kind::Heif;
    }
    if (IsSvg(p, n)) {
        return Kind::Svg;
    }
    return Kind::Unknown;
}

// The size the file's own header claims, checked before a decoder sees it;
// the other formats' sizes are checked by their readers before they
// allocate.
bool CheckHeader(Kind kind, const std::vector<uint8_t>& bytes, std::string* error) {
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    switch (kind) {
        case Kind::Png:
            // The signature takes 8 bytes and the IHDR chunk's length 4, so its type stands at 12,
            // the width at 16 and the height at 20, which makes 24 bytes the least that will do.
            if (n < 24 || std::memcmp(p + 12, "IHDR", 4) != 0) {
                return Fail(error, "the PNG header is incomplete");
            }
            return CheckSize(Be32(p + 16), Be32(p + 20), error);
        case Kind::Bmp: {
            if (n < 26) {
                return Fail(error, "the BMP header is incomplete");
            }
            // The old 12-byte core header holds 16-bit unsigned sides.
            if (Le32(p + 14) == 12) {
                return CheckSize(Le16(p + 18), Le16(p + 20), error);
            }
            // The sides are signed 32-bit values widened before the sign is dropped: negating
            // -2147483648 would overflow an int but fits a long long.
            const long long width = static_cast<int32_t>(Le32(p + 18));
            const long long height = static_cast<int32_t>(Le32(p + 22));  // < 0: top-down
            return CheckSize(width, height < 0 ? -height : height, error);
        }
        case Kind::Gif:
            // 13 bytes are the 6-byte signature and the 7-byte screen descriptor, whose first two
            // fields are the width and height.
            if (n < 13) {
                return Fail(error, "the GIF header is incomplete");
            }
            return CheckSize(Le16(p + 6), Le16(p + 8), error);
        default:
            break;
    }
    return true;
}

// Sends one packet (nullptr: drain) and takes the frame it yields.
int DecodeOne(AVCodecContext* ctx, const AVPacket* packet, AVFrame* frame) {
    int ret = avcodec_send_packet(ctx, packet);
    // AVERROR_EOF means the decoder is already draining. It may still hold a frame, so that is not
    // treated as a failure here.
    if (ret < 0 && ret != AVERROR_EOF) {
        return ret;
    }
    ret = avcodec_receive_frame(ctx, frame);
    // A decoder may hold its frame back until it knows that no more input follows. The null packet
    // says so, and the second receive then gets the frame. After this the context takes no further
    // packets unless it is flushed, so use it for one picture only.
    if (ret == AVERROR(EAGAIN) && packet != nullptr) {
        avcodec_send_packet(ctx, nullptr);
        ret = avcodec_receive_frame(ctx, frame);
    }
    // A frame that FFmpeg delivers but marks as damaged counts as a failure, so a partly decoded
    // picture is not shown as a good one.
    if (ret >= 0 && (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        return AVERROR_INVALIDDATA;
    }
    return ret;
}

// The reduction (0 … 3: by 1, 2, 4, 8) that keeps both sides of a
// width × height JPEG at least fitWidth × fitHeight.
int JpegReduction(int width, int height, int fitWidth, int fitHeight) {
    // A 0 × 0 box means full size, which is how LoadPicture asks for it. A JPEG whose size was not
    // found is not reduced either.
    if (fitWidth <= 0 || fitHeight <= 0 || width <= 0 || height <= 0) {
        return 0;
    }
    int reduction = 0;
    while (reduction < 3) {
        const int shift = reduction + 1;
        // Sides are rounded up, as FFmpeg does for reduced pictures. For 4000 × 3000 and a 900 ×
        // 700 box, 2000 × 1500 and 1000 × 750 still cover the box but 500 × 375 does not, so the
        // result is 2.
        const int w = (width + (1 << shift) - 1) >> shift;
        const int h = (height + (1 << shift) - 1) >> shift;
        if (w < fitWidth || h < fitHeight) {
            break;
        }
        reduction = shift;
    }
    return reduction;
}

// A picture FFmpeg decodes from the whole file as one packet, JPEG reduced
// by 2^lowres.
bool DecodeWithFFmpeg(AVCodecID id, const std::vector<uint8_t>& bytes, int lowres, Bitmap& out,
                      std::string* error) {
    // Declared ahead of the context, so it is destroyed after it. DecodeFailure reads it later to
    // word the reason.
    SizeGuard guard;
    AVDictionary* options = nullptr;
    if (lowres > 0) {
        av_dict_set_int(&options, "lowres", lowres, 0);
    }
    CodecContextPtr ctx = OpenDecoder(id, nullptr, &guard, error, &options);
    // Opening a decoder leaves the options it did not use in the dictionary, so it is freed here,
    // before the early return on failure.
    av_dict_free(&options);
    if (!ctx) {
        return false;
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame || av_new_packet(packet.get(), int(bytes.size())) < 0) {
        return Fail(error, "out of memory");
    }
    // The bytes are copied because FFmpeg's decoders may read a little past the end of their
    // input; av_new_packet adds the zeroed padding for that, which the vector lacks.
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->flags |= AV_PKT_FLAG_KEY;
    const int ret = DecodeOne(ctx.get(), packet.get(), frame.get());
    if (ret < 0) {
        return Fail(error, DecodeFailure(guard, ret));
    }
    return FrameToBitmap(frame.get(), out, error);
}

// The FFmpeg formats decode into a local picture and reach `out` only through Orient at the end.
// WebP, HEIF and SVG return straight from their readers, so no orientation is applied to them
// here.
bool DecodeStill(Kind kind, const std::vector<uint8_t>& bytes, int fitWidth, int fitHeight,
                 Bitmap& out, std::string* error) {
    Bitmap picture;
    int orientation = 1;
    switch (kind) {
        case Kind::Jpeg: {
            const JpegInfo info = ReadJpegInfo(bytes);
            if (!info.reachesScan) {
                return Fail(error, "the JPEG ends before its picture data");
            }
            if (info.width > 0 && info.height > 0 && !CheckSize(info.width, info.height, error)) {
                return false;
            }
            orientation = info.orientation;
            // The box in the stored picture's terms: a quarter turn swaps it.
            const bool swap = orientation >= 5;
            // For a stored 4000 × 3000 picture with orientation 6 and a 700 × 900 box, the swapped
            // box 900 × 700 allows a reduction of 2. Unswapped, 750 would fall short of 900 and it
            // would stop at 1.
            const int lowres = JpegReduction(info.width, info.height, swap ? fitHeight : fitWidth,
                                             swap ? fitWidth : fitHeight);
            // Lossless JPEGs cannot be decoded reduced: those are tried whole.
            if (!DecodeWithFFmpeg(AV_CODEC_ID_MJPEG, bytes, lowres, picture, error)) {
                if (lowres == 0 || !DecodeWithFFmpeg(AV_CODEC_ID_MJPEG, bytes, 0, picture, error)) {
                    return false;
                }
                // The first try left its message behind although the second worked.
                // DecodeAnimationFile takes a non-empty error for the sink's own text, so a stale
                // one would be reported as the reason for a refusal.
                if (error != nullptr) {
                    error->clear();
                }
            }
            break;
        }
        case Kind::Png:
        case Kind::Apng:
            orientation = PngOrientation(bytes);
            if (!DecodeWithFFmpeg(AV_CODEC_ID_PNG, bytes, 0, picture, error)) {
                return false;
            }
            break;
        case Kind::Bmp:
            if (!DecodeWithFFmpeg(AV_CODEC_ID_BMP, bytes, 0, picture, error)) {
                return false;
            }
            break;
        case Kind::Tiff:
            orientation = TiffOrientation(bytes.data(), bytes.size());
            if (!DecodeWithFFmpeg(AV_CODEC_ID_TIFF, bytes, 0, picture, error)) {
                return false;
            }
            break;
        case Kind::WebP:
            return DecodeWebP(bytes, out, error);
        case Kind::Heif:
            return DecodeHeif(bytes, out, error);
        case Kind::Svg:
            return DecodeSvg(bytes, fitWidth, fitHeight, out, error);
        // Callers send GIFs to DecodeGif and LoadFile turns down Unknown, so neither should get
        // here. A new Kind needs its own case in this switch.
        case Kind::Gif:
        case Kind::Unknown:
            return Fail(error, "not a still picture");
    }
    out = Orient(std::move(picture), orientation);
    return true;
}

// Frames are gathered in a local vector and moved at the end, so `out` keeps its old content when
// decoding fails partway.
bool LoadGif(const std::vector<uint8_t>& bytes, std::vector<AnimationFrame>& out, size_t maxFrames,
             long long maxBytes, std::string* error) {
    std::vector<AnimationFrame> frames;
    const auto keep = [&frames](AnimationFrame& frame) {
        frames.push_back(std::move(frame));
        return true;
    };
    if (!DecodeGif(bytes, maxFrames, maxBytes, true, keep, error)) {
        return false;
    }
    out = std::move(frames);
    return true;
}

// On success `kind` is never Unknown and the header check has passed, which the callers rely on.
// On failure `bytes` and `kind` may already be filled and should not be used.
bool LoadFile(const std::string& path, std::vector<uint8_t>& bytes, Kind& kind,
              std::string* error) {
    if (!ReadWholeFile(path, bytes, error)) {
        return false;
    }
    kind = Sniff(bytes);
    if (kind == Kind::Unknown) {
        return Fail(error, path +
                               " is not a picture of a known format (JPEG, PNG, GIF, BMP, "
                               "TIFF, WebP, HEIC, AVIF or SVG)");
    }
    return CheckHeader(kind, bytes, error);
}

}  // namespace

namespace {

// A GIF counts as an animation even with a single frame, because only the GIF reader handles it. A
// WebP is looked into further, since its signature does not tell a still from an animation.
bool IsAnimationKind(Kind kind, const std::vector<uint8_t>& bytes) {
    return kind == Kind::Gif || kind == Kind::Apng || (kind == Kind::WebP && IsAnimatedWebP(bytes));
}

// The frames of an animation in `bytes` handed to `onFrame`.
bool DecodeAnimationBytes(Kind kind, const std::vector<uint8_t>& bytes, size_t maxFrames,
                          long long maxBytes, bool countFullFrames,
                          const AnimationFrameSink& onFrame, std::string* error) {
    if (kind == Kind::WebP) {
        return DecodeWebPAnimation(bytes, maxFrames, maxBytes, countFullFrames, onFrame, error);
    }
    // Only GIF and animated PNG arrive here, as DecodeAnimationFile checks IsAnimationKind first.
    // The last argument tells the shared reader which of the two it has.
    return DecodeGif(bytes, maxFrames, maxBytes, countFullFrames, onFrame, error,
                     kind == Kind::Apng);
}

bool LoadFirstFrame(const std::string& path, int fitWidth, int fitHeight, Bitmap& out,
                    std::string* error) {
    std::vector<uint8_t> bytes;
    Kind kind = Kind::Unknown;
    if (!LoadFile(path, bytes, kind, error)) {
        return false;
    }
    if (kind == Kind::Gif) {
        std::vector<AnimationFrame> frames;
        // The limit of one frame spares decoding the rest of a long animation. front() below
        // relies on a successful read having delivered at least one frame.
        if (!LoadGif(bytes, frames, 1, kMaxAnimationBytes, error)) {
            return PrefixPath(path, error);
        }
        out = std::move(frames.front().picture);
        return true;
    }
    if (!DecodeStill(kind, bytes, fitWidth, fitHeight, out, error)) {
        return PrefixPath(path, error);
    }
    return true;
}

// The frames of the picture at `path` handed to `onFrame` one at a time (a
// still picture is one frame); `countFullFrames` bounds an animation by its
// frames as whole bitmaps, else by what the sink keeps of them.
bool DecodeAnimationFile(const std::string& path, long long maxBytes, bool countFullFrames,
                         const AnimationFrameSink& onFrame, std::string* error, int fitWidth,
                         int fitHeight) {
    std::vector<uint8_t> bytes;
    Kind kind = Kind::Unknown;
    if (!LoadFile(path, bytes, kind, error)) {
        return false;
    }
    if (IsAnimationKind(kind, bytes)) {
        // SIZE_MAX sets no separate limit on the number of frames, so `maxBytes` is the bound that
        // applies.
        if (!DecodeAnimationBytes(kind, bytes, SIZE_MAX, maxBytes, countFullFrames, onFrame,
                                  error)) {
            return PrefixPath(path, error);
        }
        return true;
    }
    AnimationFrame still;
    if (!DecodeStill(kind, bytes, fitWidth, fitHeight, still.picture, error)) {
        return PrefixPath(path, error);
    }
    // The sink may move the picture out, so `still` must not be used after this call. A false
    // return makes the whole load fail, and the general text is set only if the sink left none.
    if (!onFrame(still)) {
        if (error != nullptr && error->empty()) {
            *error = "the picture was refused";
        }
        return PrefixPath(path, error);
    }
    return true;
}

}  // namespace

// The 0 × 0 box turns off JPEG reduction.
bool LoadPicture(const std::string& path, Bitmap& out, std::string* error) {
    return LoadFirstFrame(path, 0, 0, out, error);
}

bool LoadPictureFor(const std::string& path, int width, int height, Bitmap& out,
                    std::string* error) {
    return LoadFirstFrame(path, width, height, out, error);
}

// Passing true counts each frame as a whole bitmap, which fits here because all of them stay in
// memory together. As in LoadGif, `out` changes only on success.
bool LoadAnimationWithin(const std::string& path, std::vector<AnimationFrame>& out,
                         long long maxBytes, std::string* error) {
    std::vector<AnimationFrame> frames;
    const auto keep = [&frames](AnimationFrame& frame) {
        frames.push_back(std::move(frame));
        return true;
    };
    if (!DecodeAnimationFile(path, maxBytes, true, keep, error, 0, 0)) {
        return false;
    }
    out = std::move(frames);
    return true;
}

bool LoadAnimation(const std::string& path, std::vector<AnimationFrame>& out, std::string* error) {
    return LoadAnimationWithin(path, out, kMaxAnimationBytes, error);
}

// Passing false counts frames by the small fixed size instead: the default bound divided by 4096
// bytes comes to 65536 frames. Frames already handed over stay with the sink if a later one fails,
// so the caller must discard them itself.
bool LoadAnimationFrames(const std::string& path, const AnimationFrameSink& onFrame,
                         long long maxBytes, std::string* error, int fitWidth, int fitHeight) {
    return DecodeAnimationFile(path, maxBytes, false, onFrame, error, fitWidth, fitHeight);
}

}  // namespace gfx
