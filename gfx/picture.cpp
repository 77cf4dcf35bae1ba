#include "gfx/picture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "gfx/draw.h"
#include "gfx/ffmpeg_ptr.h"
#include "gfx/sws_rows.h"
#include "platform/file_io.h"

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

namespace {

// Whole picture files are read into memory. An uncompressed 32-bit BMP at the
// pixel limit (256,000,000 bytes and its header) still fits; anything larger
// cannot be a picture we accept and is refused unread.
constexpr long long kMaxFileBytes = 256LL * 1024 * 1024;

// Returns false so that a caller can store the reason and leave in one statement. A null `error`
// means nobody wants the reason. OpenDecoder, which returns a pointer, ignores the result and
// returns nullptr itself.
bool Fail(std::string* error, const std::string& reason) {
    if (error != nullptr) {
        *error = reason;
    }
    return false;
}

// Unknown is both the start value and the answer for an unrecognised signature; LoadFile refuses
// it, so the decoding code sees only the other four.
enum class Kind { Unknown, Png, Jpeg, Bmp, Gif };

// Goes by content, not by the file name, so a PNG named .jpg is decoded as a PNG. Each length test
// stands before the bytes it guards, so a short or empty vector falls through to Unknown.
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

// A true return guarantees that `bytes` is not empty and holds at most kMaxFileBytes. After a
// failure it may hold part of the file and must not be used.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string* error) {
    // Non-blocking, so a FIFO in a picture's place is refused below instead
    // of hanging the open until a writer appears; regular files ignore it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return Fail(error, "cannot open " + path + ": " + std::strerror(errno));
    }
    struct stat st {};
    // Asks the open descriptor rather than the path, so the file checked is the file read even if
    // the path is replaced in between. Directories and devices are refused here too.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail(error, path + " is not a file");
    }
    if (st.st_size > kMaxFileBytes) {
        ::close(fd);
        return Fail(error, path + " is larger than a picture may be");
    }
    bytes.clear();
    // Only saves regrowing the vector. The loop below goes by what read() returns, as the file may
    // change its size after fstat.
    bytes.reserve(size_t(st.st_size));
    uint8_t chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            // Saved first, because close() may overwrite errno before the message is built.
            const int err = errno;
            ::close(fd);
            return Fail(error, "cannot read " + path + ": " + std::strerror(err));
        }
        if (got == 0) {
            break;
        }
        // The limit is tested again before each append: a file that grows while it is read would
        // otherwise pass the check on st_size.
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

// Takes long long so that an unsigned 32-bit side from a header keeps its value: 4294967295 is
// refused as too large instead of wrapping to -1.
bool CheckSize(long long width, long long height, std::string* error) {
    if (width <= 0 || height <= 0) {
        return Fail(error, "the picture has no size");
    }
    // The sides are tested before the product, so the multiplication runs only on two bounded
    // values and cannot overflow.
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels) {
        return Fail(error, "the picture is too large: " + std::to_string(width) + " x " +
                               std::to_string(height));
    }
    return true;
}

// Big-endian, as PNG stores numbers: 00 00 04 00 gives 1024. Each byte is widened before its
// shift, since a byte of 0x80 or more shifted by 24 does not fit a signed int.
uint32_t Be32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
// Little-endian, as BMP stores numbers: 80 07 00 00 gives 0x780, which is 1920.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint32_t Le16(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8);
}

// The size the file's own header claims, checked before a decoder sees it;
// JPEG's size sits behind a variable run of markers and is left to the
// decoder's own limits.
bool CheckHeader(Kind kind, const std::vector<uint8_t>& bytes, std::string* error) {
    const uint8_t* p = bytes.data();
    const size_t n = bytes.size();
    switch (kind) {
        case Kind::Png:
            // After the 8-byte signature come the first chunk's length, its type at 12, the width
            // at 16 and the height at 20, so 24 bytes cover all that is read here.
            if (n < 24 || std::memcmp(p + 12, "IHDR", 4) != 0) {
                return Fail(error, "the PNG header is incomplete");
            }
            return CheckSize(Be32(p + 16), Be32(p + 20), error);
        case Kind::Bmp: {
            // The 14-byte file header is followed by the info header's own size at 14, the width
            // at 18 and the height at 22, which ends at byte 26.
            if (n < 26) {
                return Fail(error, "the BMP header is incomplete");
            }
            // The old 12-byte core header holds 16-bit unsigned sides.
            if (Le32(p + 14) == 12) {
                return CheckSize(Le16(p + 18), Le16(p + 20), error);
            }
            // The sides are signed 32-bit values, so the cast must come before the widening.
            // Height bytes C8 FB FF FF read as -1080 and are checked as 1080. In long long even
            // the lowest int32_t can be negated without overflow.
            const long long width = static_cast<int32_t>(Le32(p + 18));
            const long long height = static_cast<int32_t>(Le32(p + 22));  // < 0: top-down
            return CheckSize(width, height < 0 ? -height : height, error);
        }
        case Kind::Gif:
            // The 6-byte signature and the 7-byte logical screen descriptor make 13 bytes; the
            // canvas width sits at 6 and the height at 8.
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

// What the decoder's buffer callback refused, so the caller can say why
// decoding stopped.
struct SizeGuard {
    int width = 0;
    int height = 0;
    bool refused = false;
};

// Refuses a picture before its pixels are allocated: the decoder has parsed
// the header and asks for a buffer of the size it claims.
int GetBufferWithinLimits(AVCodecContext* ctx, AVFrame* frame, int flags) {
    // One side is widened before the multiplication, as the product of two ints may not fit an
    // int.
    if (ctx->width <= 0 || ctx->height <= 0 || ctx->width > kMaxPictureSide ||
        ctx->height > kMaxPictureSide ||
        static_cast<long long>(ctx->width) * ctx->height > kMaxPicturePixels) {
        // Records the claimed size here because the error code alone would reach the user as a
        // plain "invalid argument"; DecodeFailure turns the record into a message.
        if (auto* guard = static_cast<SizeGuard*>(ctx->opaque)) {
            *guard = {ctx->width, ctx->height, true};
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

// The reason a decode failed: the size refusal when there was one.
std::string DecodeFailure(const SizeGuard& guard, int ret) {
    // The guard is asked first, since `ret` after a refusal does not tell that the size was the
    // cause.
    if (guard.refused) {
        return "the picture is too large: " + std::to_string(guard.width) + " x " +
               std::to_string(guard.height);
    }
    return "the picture cannot be decoded: " + ErrorText(ret);
}

// Returns an opened decoder, or nullptr with the reason stored. The context keeps the raw `guard`
// pointer for its buffer callback, so the guard must outlive the context; both callers declare it
// first, so it is destroyed last.
CodecContextPtr OpenDecoder(AVCodecID id, const AVCodecParameters* par, SizeGuard* guard,
                            std::string* error) {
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
    // The GIF path passes the demuxer's stream parameters. Stills have no demuxer and pass
    // nullptr, so their decoder learns everything from the packet itself.
    if (par != nullptr && avcodec_parameters_to_context(ctx.get(), par) < 0) {
        Fail(error, "bad stream parameters");
        return nullptr;
    }
    // FFmpeg's own pixel limit works beside the callback, which also limits each side and keeps
    // the size for the message.
    ctx->max_pixels = kMaxPicturePixels;
    // One picture, one thread: no frame threading around the size check.
    ctx->thread_count = 1;
    ctx->thread_type = 0;
    // Must be set before avcodec_open2, together with `opaque`, so that the decoder finds both in
    // place at its first buffer request.
    ctx->get_buffer2 = GetBufferWithinLimits;
    ctx->opaque = guard;
    // A damaged picture is refused rather than shown half grey; a JPEG is
    // shown as far as its data goes, as viewers do (cameras and downloads
    // often cut the last few percent).
    if (id != AV_CODEC_ID_MJPEG) {
        ctx->err_recognition |= AV_EF_EXPLODE;
    }
    const int ret = avcodec_open2(ctx.get(), codec, nullptr);
    if (ret < 0) {
        Fail(error, "cannot open the decoder: " + ErrorText(ret));
        return nullptr;
    }
    return ctx;
}

// Maps FFmpeg's deprecated YUVJ formats to the plain format with the same plane layout and reports
// the full range separately. YUVJ420P gives YUV420P with `fullRange` true; any format not listed
// comes back unchanged with false, and the caller then looks at the frame's colour range.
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

// Turns a decoded frame of whatever pixel format into a BGRA bitmap of the same size. The work is
// done in a local bitmap, so `out` keeps its old picture when a step fails.
bool FrameToBitmap(const AVFrame* frame, Bitmap& out, std::string* error) {
    if (!CheckSize(frame->width, frame->height, error)) {
        return false;
    }
    Bitmap picture(frame->width, frame->height);
    // No conversion is needed here, but the rows are copied one by one because FFmpeg may pad its
    // lines, so linesize can be larger than the bitmap's stride.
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
    // The range may be given by the format's name or by the frame's own field; either one is
    // enough.
    fullRange = fullRange || frame->color_range == AVCOL_RANGE_JPEG;
    // Both sizes are equal, so nothing is rescaled apart from subsampled chroma; swscale serves as
    // the colour converter.
    SwsPtr sws(sws_getContext(frame->width, frame->height, format, frame->width, frame->height,
                              AV_PIX_FMT_BGRA, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                              nullptr, nullptr, nullptr));
    if (!sws) {
        return Fail(error, std::string("cannot convert pixels of format ") +
                               (av_get_pix_fmt_name(format) ? av_get_pix_fmt_name(format) : "?"));
    }
    // Only YUV has a limited and a full range to tell apart. The flags leave out RGB and palette
    // formats, and the count of components leaves out grey ones.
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
            // Writes back the values just read and changes only the two ranges. The source range
            // matters for the dark and light ends: luma 16 is black in limited range, but a dark
            // grey in full range, where black is 0.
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

// Sends one packet (nullptr: drain) and takes the frame it yields.
int DecodeOne(AVCodecContext* ctx, const AVPacket* packet, AVFrame* frame) {
    int ret = avcodec_send_packet(ctx, packet);
    // End of file from the send means that the decoder is already draining; a frame may still be
    // waiting, so the receive is tried.
    if (ret < 0 && ret != AVERROR_EOF) {
        return ret;
    }
    ret = avcodec_receive_frame(ctx, frame);
    // A decoder may hold its frame back until it knows that no more input follows. The null packet
    // starts the drain, after which the context takes no further packets, so this suits a context
    // used for one picture.
    if (ret == AVERROR(EAGAIN) && packet != nullptr) {
        avcodec_send_packet(ctx, nullptr);
        ret = avcodec_receive_frame(ctx, frame);
    }
    // A frame can be delivered and still be marked as damaged; it counts as a failure although the
    // receive succeeded.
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
        // Both length bytes, at pos + 2 and pos + 3, must exist before they are read.
        if (pos + 3 >= bytes.size()) {
            return false;
        }
        // The length counts its own two bytes but not the marker, hence the extra 2. FF E0 00 10
        // at position 2 adds 2 + 16, so the next marker is expected at 20. A length that points
        // past the end stops the loop, and the result is false.
        pos += 2 + ((size_t(bytes[pos + 2]) << 8) | bytes[pos + 3]);
    }
    return false;
}

// Decodes the whole file as a single packet. A kind other than Png or Jpeg goes to the BMP
// decoder, so the callers must send GIFs elsewhere.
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
    // av_new_packet adds the zeroed padding that decoders may read past the end, which the vector
    // does not have; that is why the bytes are copied. The cast to int is lossless because
    // ReadWholeFile caps the size at 256 MiB.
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

// The demuxer reads the file from memory: no URL is ever interpreted, and
// the bytes sniffed are the bytes decoded.
struct MemoryReader {
    // Borrowed, not owned: the vector must stay alive and unchanged for as long as the demuxer
    // reads.
    const std::vector<uint8_t>* bytes = nullptr;
    int64_t pos = 0;

    // Copies as much as is left, up to `size`. With a 65,536-byte buffer a file of 100,000 bytes
    // is served as 65,536, then 34,464, then end of file, which FFmpeg expects as AVERROR_EOF
    // rather than 0.
    static int Read(void* opaque, uint8_t* buf, int size) {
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
    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* r = static_cast<MemoryReader*>(opaque);
        const int64_t size = int64_t(r->bytes->size());
        // AVSEEK_FORCE is only a hint added to the mode and is masked off. AVSEEK_SIZE asks for
        // the length and must not move the position.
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
        // An offset equal to the size is allowed, and the next Read then reports the end. A
        // refused seek leaves `pos` as it was.
        if (offset < 0 || offset > size) {
            return AVERROR(EINVAL);
        }
        r->pos = offset;
        return offset;
    }
};

// Owns the format context and the I/O context that feeds it from memory. FFmpeg holds the address
// of `m_oReader`, so the object must not be copied or moved once Open has run.
class GifDemuxer {
  public:
    ~GifDemuxer() {
        // The format context goes first, as it still refers to the I/O context.
        // AVFMT_FLAG_CUSTOM_IO makes avformat_close_input leave `m_pIo` alone, so it is freed
        // here.
        avformat_close_input(&m_pFormat);
        if (m_pIo != nullptr) {
            // Freed through the context, not through the pointer Open allocated, because FFmpeg
            // may have replaced the buffer since.
            av_freep(&m_pIo->buffer);
            avio_context_free(&m_pIo);
        }
    }

    // To be called once per object, with `bytes` outliving it. After a failure the destructor
    // releases whatever was already set up.
    bool Open(const std::vector<uint8_t>& bytes, std::string* error) {
        m_oReader.bytes = &bytes;
        constexpr int kIoBuffer = 64 * 1024;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
        if (buffer == nullptr) {
            return Fail(error, "out of memory");
        }
        m_pIo = avio_alloc_context(buffer, kIoBuffer, 0, &m_oReader, MemoryReader::Read, nullptr,
                                   MemoryReader::Seek);
        if (m_pIo == nullptr) {
            // The buffer belongs to the I/O context only once that exists, so on this path it is
            // freed by hand.
            av_free(buffer);
            return Fail(error, "out of memory");
        }
        m_pFormat = avformat_alloc_context();
        if (m_pFormat == nullptr) {
            return Fail(error, "out of memory");
        }
        m_pFormat->pb = m_pIo;
        m_pFormat->flags |= AVFMT_FLAG_CUSTOM_IO;
        AVDictionary* options = nullptr;
        // Raw delays, 0 included: the demuxer would otherwise replace delays
        // below 2 with its default.
        av_dict_set(&options, "min_delay", "0", 0);
        // There is no URL, and the format is fixed to GIF, so FFmpeg does not probe for another
        // one. On failure avformat_open_input frees the context and nulls `m_pFormat`, which the
        // destructor accepts.
        const int ret =
            avformat_open_input(&m_pFormat, nullptr, av_find_input_format("gif"), &options);
        // FFmpeg leaves the options it did not use in the dictionary, so it is freed on success
        // and failure alike.
        av_dict_free(&options);
        if (ret < 0) {
            return Fail(error, "not a readable GIF: " + ErrorText(ret));
        }
        if (m_pFormat->nb_streams < 1 ||
            m_pFormat->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
            return Fail(error, "the GIF has no picture");
        }
        return true;
    }

    AVFormatContext* Format() const { return m_pFormat; }
    // Valid only after Open returned true, which has made sure that stream 0 exists and is video.
    const AVCodecParameters* Parameters() const { return m_pFormat->streams[0]->codecpar; }

  private:
    MemoryReader m_oReader;
    AVIOContext* m_pIo = nullptr;
    AVFormatContext* m_pFormat = nullptr;
};

// The delay of the graphic control extension in front of a frame's image,
// in hundredths of a second; -1 when the packet carries none. The first
// packet also holds the file header and global palette.
int GifPacketDelay(const uint8_t* p, size_t n) {
    size_t i = 0;
    // Bytes 0 to 12 are the signature and screen descriptor. Bit 7 of the flags says that a global
    // palette follows, with 2 << (flags & 7) colours of 3 bytes: flags 0xF7 give 256 colours, so
    // the first block is at 13 + 768 = 781.
    if (n >= 13 && std::memcmp(p, "GIF8", 4) == 0) {
        const uint8_t flags = p[10];
        i = 13;
        if ((flags & 0x80) != 0) {
            i += 3 * (size_t(2) << (flags & 7));
        }
    }
    // Walks the extension blocks, each opened by 0x21 and a label, until something else, such as
    // the image itself, begins.
    while (i + 1 < n && p[i] == 0x21) {
        const uint8_t label = p[i + 1];
        i += 2;
        // The block's size byte must be 4; the delay follows the flag byte, low byte first. In 21
        // F9 04 00 0A 00 the delay bytes 0A 00 give 10, a tenth of a second.
        if (label == 0xF9 && i + 4 < n && p[i] == 4) {
            return int(Le16(p + i + 2));
        }
        // Skips an extension's sub-blocks, each a length byte and that many data bytes, up to the
        // zero length that ends them. A length running past the packet ends both loops, and the
        // result is -1.
        while (i < n && p[i] != 0) {
            i += size_t(p[i]) + 1;
        }
        ++i;
    }
    return -1;
}

// Decodes the GIF frame by frame into `onFrame`. The packets are read
// first and bounded: `frameBytes` per frame against `maxBytes`.
bool DecodeGif(const std::vector<uint8_t>& bytes, size_t maxFrames, long long maxBytes,
               bool countFullFrames, const AnimationFrameSink& onFrame, std::string* error) {
    GifDemuxer demuxer;
    if (!demuxer.Open(bytes, error)) {
        return false;
    }
    const AVCodecParameters* par = demuxer.Parameters();
    // The canvas is checked before any frame is decoded, and its size also prices each frame
    // below.
    if (!CheckSize(par->width, par->height, error)) {
        return false;
    }
    // Every packet first: their count bounds the memory the frames need, and
    // they are no larger than the file. A frame costs at least a page, its
    // packet and bookkeeping included, so a file of many tiny frames is
    // bounded too; reading stops as soon as the bound is passed.
    const long long frameBytes =
        countFullFrames ? std::max(static_cast<long long>(par->width) * par->height * 4,
                                   kMinAnimationFrameBytes)
                        : kMinAnimationFrameBytes;
    std::vector<PacketPtr> packets;
    for (;;) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) {
            return Fail(error, "out of memory");
        }
        const int ret = av_read_frame(demuxer.Format(), packet.get());
        if (ret == AVERROR_EOF) {
            break;
        }
        if (ret < 0) {
            return Fail(error, "the GIF cannot be read: " + ErrorText(ret));
        }
        if (packet->stream_index != 0) {
            continue;
        }
        packets.push_back(std::move(packet));
        // Tested after each packet, so reading stops at the first one over the limit. With
        // `frameBytes` 4,000,000 and `maxBytes` 10,000,000, the third packet makes 12,000,000 and
        // fails the load.
        if (frameBytes * static_cast<long long>(packets.size()) > maxBytes) {
            return Fail(error, "the animation is too large: " + std::to_string(packets.size()) +
                                   " frames or more of " + std::to_string(par->width) + " x " +
                                   std::to_string(par->height) + " need more than " +
                                   std::to_string(maxBytes) + " bytes");
        }
        // Reaching `maxFrames` is no error; the rest of the file is simply left unread.
        // LoadPicture passes 1 and so gets the first frame.
        if (packets.size() >= maxFrames) {
            break;
        }
    }
    if (packets.empty()) {
        return Fail(error, "the GIF has no frame");
    }
    SizeGuard guard;
    CodecContextPtr ctx = OpenDecoder(AV_CODEC_ID_GIF, par, &guard, error);
    if (!ctx) {
        return false;
    }
    FramePtr frame(av_frame_alloc());
    if (!frame) {
        return Fail(error, "out of memory");
    }
    size_t decodedFrames = 0;
    for (size_t i = 0; i < packets.size(); ++i) {
        const AVPacket* packet = packets[i].get();
        // Read from the packet's raw bytes; the demuxer's duration is used only when there is no
        // control extension, clamped to what a 16-bit delay field can hold.
        int delay = GifPacketDelay(packet->data, size_t(packet->size));
        if (delay < 0) {
            delay = int(std::clamp<int64_t>(packet->duration, 0, 65535));
        }
        int ret = avcodec_send_packet(ctx.get(), packet);
        if (ret >= 0) {
            ret = avcodec_receive_frame(ctx.get(), frame.get());
        }
        if (ret == AVERROR(EAGAIN)) {
            continue;  // a packet without a picture of its own
        }
        if (ret < 0) {
            return Fail(error, "frame " + std::to_string(i + 1) +
                                   " of the GIF: " + DecodeFailure(guard, ret));
        }
        // A fresh object for each frame, because the sink gets it by reference and may move the
        // picture out.
        AnimationFrame decoded;
        if (!FrameToBitmap(frame.get(), decoded.picture, error)) {
            return false;
        }
        decoded.delayCs = delay;
        // Releases the frame's buffers so that the same AVFrame can take the next picture.
        av_frame_unref(frame.get());
        // The packet is no longer needed once its picture is out.
        packets[i].reset();
        ++decodedFrames;
        if (!onFrame(decoded)) {
            // A reason the sink has already put into the same string is kept; the general one is
            // used only when the string is empty.
            if (error != nullptr && error->empty()) {
                *error = "frame " + std::to_string(decodedFrames) + " of the GIF was refused";
            }
            return false;
        }
    }
    // Packets that yielded no picture were skipped above, so the count of packets alone does not
    // prove that there is a frame. Callers rely on a true return meaning at least one.
    if (decodedFrames == 0) {
        return Fail(error, "the GIF has no frame");
    }
    return true;
}

// Collects whole frames, so the memory bound counts each at its full bitmap size. `out` is
// replaced only when every frame succeeded.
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

// The common start of all loads: read, sniff, check the header. On true, `kind` is not Unknown and
// `bytes` is ready for the decoder of that kind.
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

// For decoding errors that do not name their file: "the JPEG ends before its picture data" becomes
// "a.jpg: the JPEG ends before its picture data". Returns false so it can end a failing function;
// a null or empty error is left alone.
bool PrefixPath(const std::string& path, std::string* error) {
    if (error != nullptr && !error->empty()) {
        *error = path + ": " + *error;
    }
    return false;
}

// Encodes one frame with an image encoder and writes the single packet.
bool EncodeAndWrite(AVCodecContext* ctx, const AVFrame* frame, const std::string& path,
                    std::string* error) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return Fail(error, "out of memory");
    }
    int ret = avcodec_send_frame(ctx, frame);
    if (ret >= 0) {
        avcodec_send_frame(ctx, nullptr);
        ret = avcodec_receive_packet(ctx, packet.get());
    }
    if (ret < 0) {
        return Fail(error, "cannot encode " + path + ": " + ErrorText(ret));
    }
    return platform::WriteFileAtomically(path, packet->data, size_t(packet->size), 0644, error);
}

// `data` points to the top row of the picture and `stride` leads to the next row down; it is
// negative when the rows lie bottom-up in memory.
bool SaveJpegPixels(const uint8_t* data, int stride, AVPixelFormat format, int width, int height,
                    const std::string& path, int quality, std::string* error) {
    if (width <= 0 || height <= 0 || data == nullptr) {
        return Fail(error, "nothing to save in " + path);
    }
    if (!CheckSize(width, height, error)) {
        return false;
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (codec == nullptr) {
        return Fail(error, "no JPEG encoder");
    }
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    if (!ctx || !frame) {
        return Fail(error, "out of memory");
    }
    ctx->width = width;
    ctx->height = height;
    ctx->pix_fmt = AV_PIX_FMT_YUVJ420P;
    ctx->color_range = AVCOL_RANGE_JPEG;
    // FFmpeg wants a time base from every video encoder; for a single picture the value has no
    // effect on the pixels.
    ctx->time_base = AVRational{1, 25};
    ctx->thread_count = 1;
    // Quality 100 … 1 onto the quantiser scale 2 … 31.
    const int q = 31 - (std::clamp(quality, 1, 100) - 1) * 29 / 99;
    // The flag selects a fixed quantiser, given in lambda units, hence FF_QP2LAMBDA. Quality 100
    // gives q = 2 and quality 1 gives 31; quality 75 gives 74 × 29 / 99 = 21 in whole numbers, so
    // q = 10.
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = q * FF_QP2LAMBDA;
    int ret = avcodec_open2(ctx.get(), codec, nullptr);
    if (ret < 0) {
        return Fail(error, "cannot open the JPEG encoder: " + ErrorText(ret));
    }
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->width = width;
    frame->height = height;
    frame->color_range = AVCOL_RANGE_JPEG;
    frame->quality = ctx->global_quality;
    frame->pts = 0;
    ret = av_frame_get_buffer(frame.get(), 0);
    if (ret < 0) {
        return Fail(error, "out of memory");
    }
    // Names the plain YUV420P although the frame is YUVJ420P: the planes are laid out alike, and
    // the full range is set through the colourspace details below.
    SwsPtr sws(sws_getContext(width, height, format, width, height, AV_PIX_FMT_YUV420P,
                              SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr));
    if (!sws) {
        return Fail(error, "cannot convert the picture for JPEG");
    }
    int* inTable = nullptr;
    int* outTable = nullptr;
    int inFull = 0, outFull = 0, brightness = 0, contrast = 0, saturation = 0;
    if (sws_getColorspaceDetails(sws.get(), &inTable, &inFull, &outTable, &outFull, &brightness,
                                 &contrast, &saturation) >= 0) {
        // JPEG files are read as BT.601 at full range, so both are set by hand; swscale's default
        // for YUV output is the limited range, which would look washed out in a viewer.
        sws_setColorspaceDetails(sws.get(), sws_getCoefficients(SWS_CS_ITU601), 1,
                                 sws_getCoefficients(SWS_CS_ITU601), 1, brightness, contrast,
                                 saturation);
    }
    // A frame may end where an unmapped page begins (the channel's region).
    std::vector<uint8_t> edgeRow;
    if (ScalePackedInBounds(sws.get(), data, stride, height, width, height, frame->data,
                            frame->linesize, edgeRow) != height) {
        return Fail(error, "cannot convert the picture for JPEG");
    }
    return EncodeAndWrite(ctx.get(), frame.get(), path, error);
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
        // Only the first frame is read and decoded, however long the animation is.
        if (!LoadGif(bytes, frames, 1, kMaxAnimationBytes, error)) {
            return PrefixPath(path, error);
        }
        // front() is valid because DecodeGif fails when no frame was decoded.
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
        // SIZE_MAX leaves the number of frames to the memory bound alone. Frames delivered before
        // a failure stay with the sink, which has to cope with a false return after some calls.
        if (!DecodeGif(bytes, SIZE_MAX, maxBytes, countFullFrames, onFrame, error)) {
            return PrefixPath(path, error);
        }
        return true;
    }
    AnimationFrame still;
    if (!DecodeStill(kind, bytes, still.picture, error)) {
        return PrefixPath(path, error);
    }
    // A still goes through the same sink as animation frames, so its refusal is reported the same
    // way.
    if (!onFrame(still)) {
        if (error != nullptr && error->empty()) {
            *error = "the picture was refused";
        }
        return PrefixPath(path, error);
    }
    return true;
}

}  // namespace

// Gathers the frames in a local list, so `out` keeps its old content unless the whole file loads.
// `maxBytes` bounds GIFs; a still is held by the picture limits only.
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

// For sinks that do not keep whole pictures: each frame counts as kMinAnimationFrameBytes,
// whatever its size, so a long animation with a large canvas can pass where LoadAnimationWithin
// would refuse it.
bool LoadAnimationFrames(const std::string& path, const AnimationFrameSink& onFrame,
                         long long maxBytes, std::string* error) {
    return DecodeAnimationFile(path, maxBytes, false, onFrame, error);
}

bool SaveJpeg(const Bitmap& bitmap, const std::string& path, int quality, std::string* error) {
    return SaveJpegPixels(bitmap.Data(), bitmap.Stride(), AV_PIX_FMT_BGRA, bitmap.Width(),
                          bitmap.Height(), path, quality, error);
}

bool SaveJpeg(const FrameView& frame, const std::string& path, int quality, std::string* error) {
    // Tested before Row(0) is asked for below, as an empty view has no row to give.
    if (frame.Data() == nullptr || frame.Width() <= 0 || frame.Height() <= 0) {
        return Fail(error, "nothing to save in " + path);
    }
    // The top row of the picture is the last in memory; a negative stride
    // walks it top-down.
    return SaveJpegPixels(frame.Row(0), -frame.Stride(), AV_PIX_FMT_BGR24, frame.Width(),
                          frame.Height(), path, quality, error);
}

bool SavePng(const Bitmap& bitmap, const std::string& path, std::string* error) {
    if (bitmap.Empty()) {
        return Fail(error, "nothing to save in " + path);
    }
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    if (codec == nullptr) {
        return Fail(error, "no PNG encoder");
    }
    CodecContextPtr ctx(avcodec_alloc_context3(codec));
    FramePtr frame(av_frame_alloc());
    if (!ctx || !frame) {
        return Fail(error, "out of memory");
    }
    ctx->width = bitmap.Width();
    ctx->height = bitmap.Height();
    // The PNG encoder takes RGBA but not BGRA, so the red and blue bytes change places in the copy
    // below.
    ctx->pix_fmt = AV_PIX_FMT_RGBA;
    ctx->time_base = AVRational{1, 25};
    ctx->thread_count = 1;
    int ret = avcodec_open2(ctx.get(), codec, nullptr);
    if (ret < 0) {
        return Fail(error, "cannot open the PNG encoder: " + ErrorText(ret));
    }
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = bitmap.Width();
    frame->height = bitmap.Height();
    frame->pts = 0;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return Fail(error, "out of memory");
    }
    // Each side advances by its own line length, because av_frame_get_buffer may pad the frame's
    // rows for alignment.
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* src = bitmap.Data() + size_t(y) * bitmap.Stride();
        uint8_t* dst = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
        for (int x = 0; x < bitmap.Width(); ++x) {
            // Source bytes 10, 20, 30, 255 (blue, green, red, alpha) are stored as 30, 20, 10,
            // 255. Alpha is copied as it stands.
            dst[4 * x] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x];
            dst[4 * x + 3] = src[4 * x + 3];
        }
    }
    return EncodeAndWrite(ctx.get(), frame.get(), path, error);
}

// The result has exactly the size asked for and does not keep the picture's proportions by itself.
// A width or height of 0 or less gives an empty bitmap.
Bitmap MakeThumbnail(const Bitmap& bitmap, int width, int height) {
    if (width <= 0 || height <= 0) {
        return Bitmap();
    }
    if (bitmap.Empty()) {
        // Still the promised size: an opaque black tile.
        Bitmap black(width, height);
        black.Fill(MakeArgb(255, 0, 0, 0));
        return black;
    }
    return ScaleBitmap(bitmap, width, height);
}

}  // namespace gfx
