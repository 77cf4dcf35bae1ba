#include "media/media_utils.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/sws_rows.h"
#include "media/media_decode.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

constexpr int kThumbWidth = 80;
constexpr int kThumbHeight = 60;
// A large picture is decoded at a reduced size where its decoder can (JPEG by
// eighths), down to no less than this: four times the thumbnail's sides still
// give the reduction pixels to average.
constexpr int kMinReducedWidth = 4 * kThumbWidth;
constexpr int kMinReducedHeight = 4 * kThumbHeight;
constexpr int kMaxLowres = 3;  // 1/8, the most any decoder offers for JPEG

constexpr uint32_t kBitmapHeadersSize = 54;  // file header 14 + info header 40
constexpr int32_t kPixelsPerMetre = 100;

// How far a picture of width × height may be reduced in decoding (a power
// of two) and still be at least kMinReducedWidth × kMinReducedHeight.
int ThumbnailLowres(int width, int height) {
    int lowres = 0;
    while (lowres < kMaxLowres && (width >> (lowres + 1)) >= kMinReducedWidth &&
           (height >> (lowres + 1)) >= kMinReducedHeight) {
        ++lowres;
    }
    return lowres;
}

}  // namespace

double GetMediaFileDuration(const char* path) {
    if (!path || access(path, F_OK) != 0) {
        return 0.0;
    }
    media::FormatPtr format = media::OpenInput(path, nullptr);
    if (!format) {
        return 0.0;
    }
    av_dump_format(format.get(), 0, path, 0);
    if (format->duration == AV_NOPTS_VALUE || format->duration < 0) {
        return 0.0;  // unknown length counts as none
    }
    return format->duration / 1000.0 / 1000.0;
}

bool MakeVideoThumbnail(const char* mediaPath, const char* bmpPath, std::string* refusal) {
    if (!mediaPath || !bmpPath || access(mediaPath, F_OK) != 0) {
        return false;
    }
    media::FormatPtr format = media::OpenInput(mediaPath, nullptr);
    if (!format) {
        return false;
    }
    av_dump_format(format.get(), 0, mediaPath, 0);
    int index = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0) {
        return false;
    }
    const AVCodecParameters* par = format->streams[index]->codecpar;
    std::string error;
    media::CodecPtr codec = media::OpenDecoder(format->streams[index], &error,
                                               ThumbnailLowres(par->width, par->height));
    if (!codec) {
        if (refusal) {
            *refusal = "refused: " + error;
        }
        return false;
    }
    media::FramePtr frame(av_frame_alloc());
    media::PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) {
        return false;
    }
    // Upright, in the stream's own colours, straight to the thumbnail's size.
    const media::Orientation turn = media::StreamOrientation(format->streams[index]);
    media::BottomUpConverter converter(1);
    std::vector<uint8_t> pixels(static_cast<size_t>(kThumbWidth) * kThumbHeight * 3);
    bool done = false;
    int failure = 0;  // the last decode error, for the log when no picture came
    // The first picture that converts.
    auto onFrame = [&](AVFrame* picture) {
        const int w = picture->width;
        const int h = picture->height;
        if (w <= 0 || h <= 0 || w > media::kMaxPictureSide || h > media::kMaxPictureSide ||
            static_cast<long long>(w) * h > media::kMaxPicturePixels) {
            return true;
        }
        if (converter.Convert(picture, pixels.data(), kThumbWidth, kThumbHeight, turn)) {
            SaveThumbnailBitmap(kThumbWidth, pixels.data(), kThumbWidth, kThumbHeight, kThumbHeight,
                                bmpPath);
            done = true;
        }
        return !done;
    };
    while (!done && av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            const int ret = media::DecodePacket(codec.get(), packet.get(), frame.get(), onFrame);
            failure = ret < 0 ? ret : failure;
        }
        av_packet_unref(packet.get());
    }
    if (!done) {
        // A short file may leave its only picture inside the decoder.
        const int ret = media::DecodePacket(codec.get(), nullptr, frame.get(), onFrame);
        failure = ret < 0 ? ret : failure;
    }
    if (!done) {
        // A picture claiming more than the bound is among these: it fails to
        // decode before its pixels are allocated. Without a thumbnail the
        // lists refuse the file.
        if (refusal) {
            *refusal = "refused: no picture of at most " +
                       std::to_string(media::kMaxPicturePixels) + " pixels decodes" +
                       (failure < 0 ? ": " + media::ErrorText(failure) : std::string());
        }
    }
    return true;
}

void SaveThumbnailBitmap(int dstWidth, const unsigned char* pixels, int srcWidth, int srcHeight,
                         int dstHeight, const char* bmpPath) {
    if (!pixels || !bmpPath || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 ||
        dstWidth > media::kMaxPictureSide || dstHeight > media::kMaxPictureSide) {
        return;
    }
    const size_t dstBytes = static_cast<size_t>(dstWidth) * dstHeight * 3;
    std::vector<uint8_t> scaled;
    const uint8_t* body = pixels;
    if (srcWidth != dstWidth || srcHeight != dstHeight) {
        SwsContext* sws = sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_BGR24, dstWidth, dstHeight,
                                         AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws) {
            return;
        }
        scaled.assign(dstBytes, 0);
        uint8_t* dstPlanes[4] = {scaled.data(), nullptr, nullptr, nullptr};
        const int dstStrides[4] = {dstWidth * 3, 0, 0, 0};
        std::vector<uint8_t> edgeRow;
        gfx::ScalePackedInBounds(sws, pixels, srcWidth * 3, srcHeight, dstWidth, dstHeight,
                                 dstPlanes, dstStrides, edgeRow);
        sws_freeContext(sws);
        body = scaled.data();
    }
    std::vector<uint8_t> head;
    head.reserve(kBitmapHeadersSize + dstBytes);
    platform::AppendLe16(head, 0x4D42);  // "BM"
    platform::AppendLe32(head, static_cast<uint32_t>(dstBytes + kBitmapHeadersSize));
    platform::AppendLe16(head, 0);
    platform::AppendLe16(head, 0);
    platform::AppendLe32(head, kBitmapHeadersSize);
    platform::AppendLe32(head, 40);
    platform::AppendLe32(head, static_cast<uint32_t>(dstWidth));
    platform::AppendLe32(head, static_cast<uint32_t>(dstHeight));  // positive: rows bottom-up
    platform::AppendLe16(head, 1);
    platform::AppendLe16(head, 24);
    platform::AppendLe32(head, 0);
    platform::AppendLe32(head, 0);
    platform::AppendLe32(head, kPixelsPerMetre);
    platform::AppendLe32(head, kPixelsPerMetre);
    platform::AppendLe32(head, 0);
    platform::AppendLe32(head, 0);
    head.insert(head.end(), body, body + dstBytes);
    platform::WriteFileAtomically(bmpPath, head.data(), head.size(), 0644);
}
