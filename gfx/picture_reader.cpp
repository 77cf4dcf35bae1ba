#include "gfx/picture_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace gfx::picture_detail {

namespace {

// Refuses a picture before its pixels are allocated: the decoder has parsed
// the header and asks for a buffer of the size it claims.
int GetBufferWithinLimits(AVCodecContext* ctx, AVFrame* frame, int flags) {
    // The coded size: a reduced decode (JPEG's lowres) of a picture beyond
    // the bound is refused as the picture it is.
    const int width = ctx->coded_width > 0 ? ctx->coded_width : ctx->width;
    const int height = ctx->coded_height > 0 ? ctx->coded_height : ctx->height;
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxPicturePixels) {
        if (auto* guard = static_cast<SizeGuard*>(ctx->opaque)) {
            *guard = {width, height, true};
        }
        return AVERROR(EINVAL);
    }
    const int ret = avcodec_default_get_buffer2(ctx, frame, flags);
    if (ret >= 0 && ctx->codec_id == AV_CODEC_ID_MJPEG) {
        // What a JPEG that ends early leaves undecoded shows mid grey (every
        // sample 128), as picture viewers show it, not the pool's leftovers.
        for (AVBufferRef* buffer : frame->buf) {
            if (buffer != nullptr) {
                std::memset(buffer->data, 0x80, buffer->size);
            }
        }
    }
    return ret;
}

AVPixelFormat FullRangeTwin(AVPixelFormat format, bool& fullRange) {
    fullRange = true;
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        default:
            fullRange = false;
            return format;
    }
}

}  // namespace

bool Fail(std::string* error, const std::string& reason) {
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
    // Non-blocking, so a FIFO in a picture's place is refused below instead
    // of hanging the open until a writer appears; regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Fail(error, "cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(error, path + " is not a file");
    }
    if (st.st_size > kMaxFileBytes) {
        ::close(fd);
        return Fail(error, path + " is larger than a picture may be");
    }
    bytes.clear();
    bytes.reserve(size_t(st.st_size));
    uint8_t chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            return Fail(error, "cannot read " + path + ": " + std::strerror(err));
        }
        if (got == 0) {
            break;
        }
        if (static_cast<long long>(bytes.size()) + got > kMaxFileBytes) {
            ::close(fd);
            return Fail(error, path + " is larger than a picture may be");
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    ::close(fd);
    if (bytes.empty()) {
        return Fail(error, path + " is empty");
    }
    return true;
}

bool CheckSize(long long width, long long height, std::string* error) {
    if (width <= 0 || height <= 0) {
        return Fail(error, "the picture has no size");
    }
    // A side alone over the bound first: the product of two 32-bit sides
    // would overflow.
    if (width > kMaxPicturePixels || height > kMaxPicturePixels ||
        width * height > kMaxPicturePixels) {
        return Fail(error, "the picture is too large: " + std::to_string(width) + " x " +
                               std::to_string(height) + " is more than " +
                               std::to_string(kMaxPicturePixels / 1000000) + " megapixels");
    }
    return true;
}

bool PrefixPath(const std::string& path, std::string* error) {
    if (error != nullptr && !error->empty()) {
        *error = path + ": " + *error;
    }
    return false;
}

std::string DecodeFailure(const SizeGuard& guard, int ret) {
    if (guard.refused) {
        return "the picture is too large: " + std::to_string(guard.width) + " x " +
               std::to_string(guard.height) + " is more than " +
               std::to_string(kMaxPicturePixels / 1000000) + " megapixels";
    }
    return "the picture cannot be decoded: " + ErrorText(ret);
}

CodecContextPtr OpenDecoder(AVCodecID id, const AVCodecParameters* par, SizeGuard* guard,
                            std::string* error, AVDictionary** options) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (codec == nullptr) {
        Fail(error, std::string("no decoder for ") + avcodec_get_name(id));
        return nullptr;
    }
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx) {
        Fail(error, "out of memory");
        return nullptr;
    }
    if (par != nullptr && avcodec_parameters_to_context(ctx.get(), par) < 0) {
        Fail(error, "bad stream parameters");
        return nullptr;
    }
    ctx->max_pixels = kMaxPicturePixels;
    // One picture, one thread: no frame threading around the size check.
    ctx->thread_count = 1;
    ctx->thread_type = 0;
    ctx->get_buffer2 = GetBufferWithinLimits;
    ctx->opaque = guard;
    // A damaged picture is refused rather than shown half grey; a JPEG is
    // shown as far as its data goes, as viewers do (cameras and downloads
    // often cut the last few percent). FFmpeg's TIFF reader would refuse any
    // tag it does not know (most cameras' files have some): it is left to
    // fail on damage it cannot read past.
    if (id != AV_CODEC_ID_MJPEG && id != AV_CODEC_ID_TIFF) {
        ctx->err_recognition |= AV_EF_EXPLODE;
    }
    const int ret = avcodec_open2(ctx.get(), codec, options);
    if (ret < 0) {
        Fail(error, "cannot open the decoder: " + ErrorText(ret));
        return nullptr;
    }
    return ctx;
}

bool FrameToBitmap(const AVFrame* frame, Bitmap& out, std::string* error) {
    if (!CheckSize(frame->width, frame->height, error)) {
        return false;
    }
    Bitmap picture(frame->width, frame->height);
    if (frame->format == AV_PIX_FMT_BGRA) {
        for (int y = 0; y < frame->height; ++y) {
            std::memcpy(picture.Row(y), frame->data[0] + ptrdiff_t(y) * frame->linesize[0],
                        size_t(picture.Stride()));
        }
        out = std::move(picture);
        return true;
    }
    bool fullRange = false;
    const AVPixelFormat format = FullRangeTwin(AVPixelFormat(frame->format), fullRange);
    fullRange = fullRange || frame->color_range == AVCOL_RANGE_JPEG;
    SwsPtr sws(sws_getContext(frame->width, frame->height, format, frame->width, frame->height,
                              AV_PIX_FMT_BGRA, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                              nullptr, nullptr, nullptr));
    if (!sws) {
        return Fail(error, std::string("cannot convert pixels of format ") +
                               (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "?"));
    }
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const bool yuv = desc != nullptr &&
                     (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0 &&
                     desc->nb_components >= 3;
    if (yuv) {
        int* inTable = nullptr;
        int* outTable = nullptr;
        int inFull = 0, outFull = 0, brightness = 0, contrast = 0, saturation = 0;
        if (sws_getColorspaceDetails(sws.get(), &inTable, &inFull, &outTable, &outFull, &brightness,
                                     &contrast, &saturation) >= 0) {
            sws_setColorspaceDetails(sws.get(), inTable, fullRange ? 1 : 0, outTable, 1, brightness,
                                     contrast, saturation);
        }
    }
    uint8_t* dst[4] = {picture.Data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {picture.Stride(), 0, 0, 0};
    if (sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, dstStride) !=
        frame->height) {
        return Fail(error, "pixel conversion failed");
    }
    out = std::move(picture);
    return true;
}

int MemoryReader::Read(void* opaque, uint8_t* buf, int size) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const int64_t left = int64_t(r->bytes->size()) - r->pos;
    if (left <= 0) {
        return AVERROR_EOF;
    }
    const int n = int(std::min<int64_t>(left, size));
    std::memcpy(buf, r->bytes->data() + r->pos, size_t(n));
    r->pos += n;
    return n;
}

int64_t MemoryReader::Seek(void* opaque, int64_t offset, int whence) {
    auto* r = static_cast<MemoryReader*>(opaque);
    const int64_t size = int64_t(r->bytes->size());
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += r->pos;
            break;
        case SEEK_END:
            offset += size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0 || offset > size) {
        return AVERROR(EINVAL);
    }
    r->pos = offset;
    return offset;
}

}  // namespace gfx::picture_detail
