// Picture files written: JPEG through the one JPEG encoder, PNG through
// FFmpeg's PNG encoder, each replaced atomically.
#include <algorithm>
#include <cstring>

#include "gfx/draw.h"
#include "gfx/jpeg_encoder.h"
#include "gfx/picture.h"
#include "gfx/picture_reader.h"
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

using namespace picture_detail;

namespace {

// Encodes one frame with an image encoder and writes the single packet.
bool EncodeAndWrite(AVCodecContext* ctx, const AVFrame* frame, const std::string& path,
                    std::string* error) {
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return Fail(error, "out of memory");
    }
    int ret = avcodec_send_frame(ctx, frame);
    if (ret >= 0) {
        // The null frame tells the encoder that no more input follows, so it gives out a packet it
        // may still hold back. Its result is not looked at, because the receive call below reports
        // whether a packet came out.
        avcodec_send_frame(ctx, nullptr);
        ret = avcodec_receive_packet(ctx, packet.get());
    }
    if (ret < 0) {
        return Fail(error, "cannot encode " + path + ": " + ErrorText(ret));
    }
    // The path is touched only here, after encoding has succeeded, so a failed encode leaves an
    // existing picture as it was.
    return platform::WriteFileAtomically(path, packet->data, size_t(packet->size), 0644, error);
}

}  // namespace

namespace {

// Shared end of both SaveJpeg overloads. `topRow` is the picture's first row and `stride` the step
// to the next one down, which may be negative; `format` tells the encoder the byte order.
bool SaveJpegPixels(const uint8_t* topRow, int stride, AVPixelFormat format, int width, int height,
                    const std::string& path, int quality, std::string* error) {
    if (topRow == nullptr || width <= 0 || height <= 0) {
        return Fail(error, "nothing to save in " + path);
    }
    JpegEncoder encoder(quality);
    std::vector<uint8_t> bytes;
    std::string reason;
    // The encoder's reason is collected separately so that the path can be put in front of it. The
    // whole JPEG is built in memory before any file is written.
    if (!encoder.Encode(topRow, stride, format, width, height, bytes, &reason)) {
        return Fail(error, path + ": " + reason);
    }
    return platform::WriteFileAtomically(path, bytes.data(), bytes.size(), 0644, error);
}

}  // namespace

bool SaveJpeg(const Bitmap& bitmap, const std::string& path, int quality, std::string* error) {
    return SaveJpegPixels(bitmap.Data(), bitmap.Stride(), AV_PIX_FMT_BGRA, bitmap.Width(),
                          bitmap.Height(), path, quality, error);
}

bool SaveJpeg(const FrameView& frame, const std::string& path, int quality, std::string* error) {
    // SaveJpegPixels makes a similar check, but Row(0) is evaluated before that call, so an empty
    // frame has to be turned away here.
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
    ctx->pix_fmt = AV_PIX_FMT_RGBA;
    // FFmpeg wants a time base from every video encoder before it is opened; for a single picture
    // the rate itself has no effect.
    ctx->time_base = AVRational{1, 25};
    // With one thread the frame is encoded without frame threading, which could delay its packet.
    ctx->thread_count = 1;
    int ret = avcodec_open2(ctx.get(), codec, nullptr);
    if (ret < 0) {
        return Fail(error, "cannot open the PNG encoder: " + ErrorText(ret));
    }
    // Format and size must be set before av_frame_get_buffer, which works out the allocation from
    // them, and must agree with the encoder context above.
    frame->format = AV_PIX_FMT_RGBA;
    frame->width = bitmap.Width();
    frame->height = bitmap.Height();
    frame->pts = 0;
    if (av_frame_get_buffer(frame.get(), 0) < 0) {
        return Fail(error, "out of memory");
    }
    for (int y = 0; y < bitmap.Height(); ++y) {
        const uint8_t* src = bitmap.Data() + size_t(y) * bitmap.Stride();
        // FFmpeg may pad its rows, so source and target each step by their own stride.
        uint8_t* dst = frame->data[0] + ptrdiff_t(y) * frame->linesize[0];
        for (int x = 0; x < bitmap.Width(); ++x) {
            // BGRA becomes RGBA by swapping bytes 0 and 2: 10, 20, 30, 255 is written as 30, 20,
            // 10, 255.
            dst[4 * x] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x];
            dst[4 * x + 3] = src[4 * x + 3];
        }
    }
    return EncodeAndWrite(ctx.get(), frame.get(), path, error);
}

// The aspect ratio is not considered here: the caller chooses a width and height that suit the
// picture. A size of zero or less gives an empty bitmap.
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
    // Shrinking (the usual case) averages; growing a tiny picture needs the
    // smoother filter.
    if (width < bitmap.Width() && height < bitmap.Height()) {
        // Both sides must get strictly smaller: 800 x 600 to 160 x 120 comes here, while 100 x 50
        // to 100 x 25 goes to ScaleBitmap because the width stays the same.
        return ShrinkBitmap(bitmap, width, height);
    }
    return ScaleBitmap(bitmap, width, height);
}

}  // namespace gfx
