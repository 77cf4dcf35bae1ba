/*
 * Reads a media file's duration and writes a small BMP picture of its first convertible video
 * frame. MakeVideoThumbnail opens the file, feeds packets of the first video stream to the
 * decoder, and converts a decoded picture to 24-bit pixels at its own size. SaveThumbnailBitmap
 * then scales those pixels if needed, builds the 54 header bytes by hand and passes both to
 * WriteFileAtomically. Nothing is shared between calls; codec, frame, packet and format are held
 * by smart pointers, so early returns need no clean-up.
 */
#include "source/media/media_utils.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "source/media/media_decode.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// Each picture is stretched to exactly this size whatever its shape: a 1920x1080 frame comes out
// as 80x60, its aspect ratio not kept.
constexpr int kThumbWidth = 80;
constexpr int kThumbHeight = 60;
constexpr uint32_t kBitmapHeadersSize = 54;  // file header 14 + info header 40
constexpr int32_t kPixelsPerMetre = 100;

void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// Lowest byte first whatever the host's byte order: 14454 (0x3876) goes out as 76 38 00 00.
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

// Writes `bytes` to a temporary file beside `path` and renames it over
// `path`, so a reader never finds a half-written bitmap.
bool WriteFileAtomically(const std::string& path, const std::vector<uint8_t>& head,
                         const uint8_t* body, size_t bodySize) {
    // The process id keeps two processes writing the same bitmap from sharing one temporary file.
    std::string temp = path + ".tmp" + std::to_string(getpid());
    FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) {
        return false;
    }
    bool ok = std::fwrite(head.data(), 1, head.size(), file) == head.size() &&
              std::fwrite(body, 1, bodySize, file) == bodySize;
    // fclose stands before `&& ok` so the file is closed even after a short write; its result
    // counts because buffered bytes may only fail to reach the disk here.
    ok = std::fclose(file) == 0 && ok;
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0) {
        return true;
    }
    // Reached when writing, closing or renaming failed; the temporary file goes and whatever stood
    // at `path` is left as it was.
    std::remove(temp.c_str());
    return false;
}

}  // namespace

// Length in seconds. A null path, a missing file, one that does not open and an unknown length all
// give 0.0, so callers cannot tell them apart.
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
    // libavformat counts the duration in microseconds: 12500000 becomes 12.5.
    return format->duration / 1000.0 / 1000.0;
}

bool MakeVideoThumbnail(const char* mediaPath, const char* bmpPath) {
    if (!mediaPath || !bmpPath || access(mediaPath, F_OK) != 0) {
        return false;
    }
    media::FormatPtr format = media::OpenInput(mediaPath, nullptr);
    if (!format) {
        return false;
    }
    av_dump_format(format.get(), 0, mediaPath, 0);
    int index = -1;
    // The first video stream in file order is taken; packets of other streams are read and dropped
    // below.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            index = static_cast<int>(i);
            break;
        }
    }
    if (index < 0) {
        return false;
    }
    media::CodecPtr codec = media::OpenDecoder(format->streams[index], nullptr);
    if (!codec) {
        return false;
    }
    media::FramePtr frame(av_frame_alloc());
    media::PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) {
        return false;
    }
    media::BottomUpConverter converter;
    std::vector<uint8_t> pixels;
    bool done = false;
    // The first picture converted at its own size, then scaled by the writer.
    auto onFrame = [&](AVFrame* picture) {
        const int w = picture->width;
        const int h = picture->height;
        // A picture of unusable size is passed over by returning true, which asks for the next
        // one; the bound also limits the allocation below.
        if (w <= 0 || h <= 0 || w > media::kMaxPictureSide || h > media::kMaxPictureSide) {
            return true;
        }
        // The cast comes first so that the whole product is computed as size_t rather than int.
        pixels.assign(static_cast<size_t>(w) * h * 3, 0);
        if (converter.Convert(picture, pixels.data(), w, h)) {
            SaveThumbnailBitmap(kThumbWidth, pixels.data(), w, h, kThumbHeight, bmpPath);
            done = true;
        }
        // False once a picture was converted, so later ones do not replace it; a failed conversion
        // lets the next picture try.
        return !done;
    };
    while (!done && av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == index) {
            // The result is not looked at: a packet that fails to decode just leaves `done` false
            // and the loop reads on.
            media::DecodePacket(codec.get(), packet.get(), frame.get(), onFrame);
        }
        // av_read_frame hands over a new reference each time, so it is released for packets of
        // other streams too.
        av_packet_unref(packet.get());
    }
    if (!done) {
        // A short file may leave its only picture inside the decoder.
        media::DecodePacket(codec.get(), nullptr, frame.get(), onFrame);
    }
    return true;
}

// `pixels` must hold srcHeight rows of srcWidth * 3 bytes, blue first and without padding, the
// bottom row first: scaling keeps the row order and the header declares it.
void SaveThumbnailBitmap(int dstWidth, const unsigned char* pixels, int srcWidth, int srcHeight,
                         int dstHeight, const char* bmpPath) {
    if (!pixels || !bmpPath || dstWidth <= 0 || dstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0 ||
        dstWidth > media::kMaxPictureSide || dstHeight > media::kMaxPictureSide) {
        return;
    }
    const size_t dstBytes = static_cast<size_t>(dstWidth) * dstHeight * 3;
    std::vector<uint8_t> scaled;
    // Pixels already of the target size are written straight from the caller's buffer, without a
    // copy.
    const uint8_t* body = pixels;
    if (srcWidth != dstWidth || srcHeight != dstHeight) {
        SwsContext* sws = sws_getContext(srcWidth, srcHeight, AV_PIX_FMT_BGR24, dstWidth, dstHeight,
                                         AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (!sws) {
            return;
        }
        scaled.assign(dstBytes, 0);
        const uint8_t* srcPlanes[4] = {pixels, nullptr, nullptr, nullptr};
        int srcStrides[4] = {srcWidth * 3, 0, 0, 0};
        uint8_t* dstPlanes[4] = {scaled.data(), nullptr, nullptr, nullptr};
        int dstStrides[4] = {dstWidth * 3, 0, 0, 0};
        sws_scale(sws, srcPlanes, srcStrides, 0, srcHeight, dstPlanes, dstStrides);
        sws_freeContext(sws);
        body = scaled.data();
    }
    std::vector<uint8_t> head;
    head.reserve(kBitmapHeadersSize);
    PutLe16(head, 0x4D42);  // "BM"
    // Whole file size: 80 * 60 * 3 = 14400 pixel bytes plus 54 gives 14454.
    PutLe32(head, static_cast<uint32_t>(dstBytes + kBitmapHeadersSize));
    PutLe16(head, 0);
    PutLe16(head, 0);
    // Offset of the pixels, which follow the headers directly; the field order from here on is
    // fixed by the BMP format.
    PutLe32(head, kBitmapHeadersSize);
    PutLe32(head, 40);
    PutLe32(head, static_cast<uint32_t>(dstWidth));
    PutLe32(head, static_cast<uint32_t>(dstHeight));  // positive: rows bottom-up
    // One plane of 24 bits per pixel, so no colour table follows; the zeros after it mean
    // uncompressed, for which the image size may stay 0.
    PutLe16(head, 1);
    PutLe16(head, 24);
    PutLe32(head, 0);
    PutLe32(head, 0);
    PutLe32(head, kPixelsPerMetre);
    PutLe32(head, kPixelsPerMetre);
    PutLe32(head, 0);
    PutLe32(head, 0);
    WriteFileAtomically(bmpPath, head, body, dstBytes);
}
