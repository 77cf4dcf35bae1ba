// The GIF reader: FFmpeg's GIF demuxer over the bytes in memory, each
// frame's delay taken from its graphic control extension, every frame
// composited by FFmpeg's decoder and handed on as it is decoded. Animated
// PNGs take the same path through FFmpeg's APNG demuxer.
#include <algorithm>
#include <cstring>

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

namespace gfx::picture_detail {

namespace {

class GifDemuxer {
  public:
    ~GifDemuxer() {
        avformat_close_input(&m_pFormat);
        if (m_pIo != nullptr) {
            av_freep(&m_pIo->buffer);
            avio_context_free(&m_pIo);
        }
    }

    // `format`: FFmpeg's demuxer, "gif" or "apng".
    bool Open(const std::vector<uint8_t>& bytes, const char* format, std::string* error) {
        m_oReader.bytes = &bytes;
        constexpr int kIoBuffer = 64 * 1024;
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
        if (buffer == nullptr) {
            return Fail(error, "out of memory");
        }
        m_pIo = avio_alloc_context(buffer, kIoBuffer, 0, &m_oReader, MemoryReader::Read, nullptr,
                                   MemoryReader::Seek);
        if (m_pIo == nullptr) {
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
        // Raw delays, 0 included: the GIF demuxer would otherwise replace
        // delays below 2 with its default.
        if (std::strcmp(format, "gif") == 0) {
            av_dict_set(&options, "min_delay", "0", 0);
        }
        const int ret =
            avformat_open_input(&m_pFormat, nullptr, av_find_input_format(format), &options);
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
    AVRational TimeBase() const { return m_pFormat->streams[0]->time_base; }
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
    if (n >= 13 && std::memcmp(p, "GIF8", 4) == 0) {
        const uint8_t flags = p[10];
        i = 13;
        if ((flags & 0x80) != 0) {
            i += 3 * (size_t(2) << (flags & 7));
        }
    }
    while (i + 1 < n && p[i] == 0x21) {
        const uint8_t label = p[i + 1];
        i += 2;
        if (label == 0xF9 && i + 4 < n && p[i] == 4) {
            return int(Le16(p + i + 2));
        }
        while (i < n && p[i] != 0) {
            i += size_t(p[i]) + 1;
        }
        ++i;
    }
    return -1;
}

}  // namespace

bool DecodeGif(const std::vector<uint8_t>& bytes, size_t maxFrames, long long maxBytes,
               bool countFullFrames, const AnimationFrameSink& onFrame, std::string* error,
               bool apng) {
    GifDemuxer demuxer;
    if (!demuxer.Open(bytes, apng ? "apng" : "gif", error)) {
        return false;
    }
    const AVCodecParameters* par = demuxer.Parameters();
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
        if (frameBytes * static_cast<long long>(packets.size()) > maxBytes) {
            return Fail(error, "the animation is too large: " + std::to_string(packets.size()) +
                                   " frames or more of " + std::to_string(par->width) + " x " +
                                   std::to_string(par->height) + " need more than " +
                                   std::to_string(maxBytes) + " bytes");
        }
        if (packets.size() >= maxFrames) {
            break;
        }
    }
    if (packets.empty()) {
        return Fail(error, "the GIF has no frame");
    }
    SizeGuard guard;
    CodecContextPtr ctx = OpenDecoder(par->codec_id, par, &guard, error);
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
        int delay = apng ? -1 : GifPacketDelay(packet->data, size_t(packet->size));
        if (delay < 0) {
            const int64_t cs =
                av_rescale_q(packet->duration, demuxer.TimeBase(), AVRational{1, 100});
            delay = int(std::clamp<int64_t>(cs, 0, 65535));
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
        AnimationFrame decoded;
        if (!FrameToBitmap(frame.get(), decoded.picture, error)) {
            return false;
        }
        decoded.delayCs = delay;
        av_frame_unref(frame.get());
        // The packet is no longer needed once its picture is out.
        packets[i].reset();
        ++decodedFrames;
        if (!onFrame(decoded)) {
            if (error != nullptr && error->empty()) {
                *error = "frame " + std::to_string(decodedFrames) + " of the GIF was refused";
            }
            return false;
        }
    }
    if (decodedFrames == 0) {
        return Fail(error, "the GIF has no frame");
    }
    return true;
}

}  // namespace gfx::picture_detail
