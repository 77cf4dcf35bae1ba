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

enum class Kind { Unknown, Png, Jpeg, Bmp, Gif };

Kind Sniff(const std::vector<uint8_t>& bytes) {
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) {
        return Kind::Png;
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
    return Kind::Unknown;
}

// The size the file's own header claims, checked before a decoder sees it;
// JPEG's size sits behind a variable run of markers and is left to the
// decoder's own limits.
bool CheckHeader(Kind kind, const std::vector<uint8_t>& bytes, std::string* error) {
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    switch (kind) {
        case Kind::Png:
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
            const long long width = static_cast<int32_t>(Le32(p + 18));
            const long long height = static_cast<int32_t>(Le32(p + 22));  // < 0: top-down
            return CheckSize(width, height < 0 ? -height : height, error);
        }
        case Kind::Gif:
            if (n < 13) {
                return Fail(error, "the GIF header is incomplete");
            }
            return CheckSize(Le16(p + 6), Le16(p + 8), error);
        case Kind::Jpeg:
        case Kind::Unknown:
            break;
    }
    return true;
}

// Sends one packet (nullptr: drain) and takes the frame it yields.
int DecodeOne(AVCodecContext* ctx, const AVPacket* packet, AVFrame* frame) {
    int ret = avcodec_send_packet(ctx, packet);
    if (ret < 0 && ret != AVERROR_EOF) {
        return ret;
    }
    ret = avcodec_receive_frame(ctx, frame);
    if (ret == AVERROR(EAGAIN) && packet != nullptr) {
        avcodec_send_packet(ctx, nullptr);
        ret = avcodec_receive_frame(ctx, frame);
    }
    if (ret >= 0 && (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        return AVERROR_INVALIDDATA;
    }
    return ret;
}

// Whether the JPEG's markers reach the start of a scan: before it there is
// no picture data at all, and the decoder would make up a grey picture.
bool JpegReachesAScan(const std::vector<uint8_t>& bytes) {
    size_t pos = 2;  // after SOI
    while (pos + 1 < bytes.size()) {
        if (bytes[pos] != 0xFF) {
            return false;  // not a marker where one must be
        }
        const uint8_t marker = bytes[pos + 1];
        if (marker == 0xFF) {
            ++pos;  // fill byte
            continue;
        }
        if (marker == 0xDA) {
            return true;
        }
        if (marker == 0xD9) {
            return false;  // the end of the picture, before any scan
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;  // standalone markers have no length
            continue;
        }
        if (pos + 3 >= bytes.size()) {
            return false;
        }
        pos += 2 + ((size_t(bytes[pos + 2]) << 8) | bytes[pos + 3]);
    }
    return false;
}

bool DecodeStill(Kind kind, const std::vector<uint8_t>& bytes, Bitmap& out, std::string* error) {
    if (kind == Kind::Jpeg && !JpegReachesAScan(bytes)) {
        return Fail(error, "the JPEG ends before its picture data");
    }
    const AVCodecID id = kind == Kind::Png    ? AV_CODEC_ID_PNG
                         : kind == Kind::Jpeg ? AV_CODEC_ID_MJPEG
                                              : AV_CODEC_ID_BMP;
    SizeGuard guard;
    CodecContextPtr ctx = OpenDecoder(id, nullptr, &guard, error);
    if (!ctx) {
        return false;
    }
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame || av_new_packet(packet.get(), int(bytes.size())) < 0) {
        return Fail(error, "out of memory");
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->flags |= AV_PKT_FLAG_KEY;
    const int ret = DecodeOne(ctx.get(), packet.get(), frame.get());
    if (ret < 0) {
        return Fail(error, DecodeFailure(guard, ret));
    }
    return FrameToBitmap(frame.get(), out, error);
}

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

bool LoadFile(const std::string& path, std::vector<uint8_t>& bytes, Kind& kind,
              std::string* error) {
    if (!ReadWholeFile(path, bytes, error)) {
        return false;
    }
    kind = Sniff(bytes);
    if (kind == Kind::Unknown) {
        return Fail(error, path + " is not a JPEG, PNG, BMP or GIF picture");
    }
    return CheckHeader(kind, bytes, error);
}

}  // namespace

bool LoadPicture(const std::string& path, Bitmap& out, std::string* error) {
    std::vector<uint8_t> bytes;
    Kind kind = Kind::Unknown;
    if (!LoadFile(path, bytes, kind, error)) {
        return false;
    }
    if (kind == Kind::Gif) {
        std::vector<AnimationFrame> frames;
        if (!LoadGif(bytes, frames, 1, kMaxAnimationBytes, error)) {
            return PrefixPath(path, error);
        }
        out = std::move(frames.front().picture);
        return true;
    }
    if (!DecodeStill(kind, bytes, out, error)) {
        return PrefixPath(path, error);
    }
    return true;
}

namespace {

// The frames of the picture at `path` handed to `onFrame` one at a time (a
// still picture is one frame); `countFullFrames` bounds a GIF by its frames
// as whole bitmaps, else by what the sink keeps of them.
bool DecodeAnimationFile(const std::string& path, long long maxBytes, bool countFullFrames,
                         const AnimationFrameSink& onFrame, std::string* error) {
    std::vector<uint8_t> bytes;
    Kind kind = Kind::Unknown;
    if (!LoadFile(path, bytes, kind, error)) {
        return false;
    }
    if (kind == Kind::Gif) {
        if (!DecodeGif(bytes, SIZE_MAX, maxBytes, countFullFrames, onFrame, error)) {
            return PrefixPath(path, error);
        }
        return true;
    }
    AnimationFrame still;
    if (!DecodeStill(kind, bytes, still.picture, error)) {
        return PrefixPath(path, error);
    }
    if (!onFrame(still)) {
        if (error != nullptr && error->empty()) {
            *error = "the picture was refused";
        }
        return PrefixPath(path, error);
    }
    return true;
}

}  // namespace

bool LoadAnimationWithin(const std::string& path, std::vector<AnimationFrame>& out,
                         long long maxBytes, std::string* error) {
    std::vector<AnimationFrame> frames;
    const auto keep = [&frames](AnimationFrame& frame) {
        frames.push_back(std::move(frame));
        return true;
    };
    if (!DecodeAnimationFile(path, maxBytes, true, keep, error)) {
        return false;
    }
    out = std::move(frames);
    return true;
}

bool LoadAnimation(const std::string& path, std::vector<AnimationFrame>& out, std::string* error) {
    return LoadAnimationWithin(path, out, kMaxAnimationBytes, error);
}

bool LoadAnimationFrames(const std::string& path, const AnimationFrameSink& onFrame,
                         long long maxBytes, std::string* error) {
    return DecodeAnimationFile(path, maxBytes, false, onFrame, error);
}

}  // namespace gfx
