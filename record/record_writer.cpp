/*
 * Turns encoder output into a record file, choosing MP3 or FLV by the path's extension and handing
 * each piece to libavformat or to the FLV muxer. The Writer functions take m_oLock, and the
 * helpers above them expect it to be held. For MP3, OpenMp3 connects a muxer to Mp3Write and
 * Mp3Seek, WriteMp3Frame feeds it one frame at a time, and StopMp3 completes the Info frame and
 * closes the file. m_nMp3End marks where the last whole frame ends, which is where the file is cut
 * after a failed write.
 */
#include "record/record_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "host/log.h"
#include "platform/file_io.h"

namespace {

const char kLogFile[] = "DeDOvuzud.txt";
const char kLogModule[] = "RecordWriter";
constexpr int kSoundRate = 44100;
constexpr int kMp3BitRate = 64000;  // what the MP3 encoder runs at
// The muxer's write buffer: more than one MP3 frame, which is flushed alone.
constexpr int kMp3IoBufferBytes = 4096;

// `lower` must already be in lower case. The size test comes first because the subtraction would
// wrap on a text shorter than the suffix.
bool EndsWith(const std::string& lower, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
}

// The MP3 muxer's output. Once a write has failed only rewrites inside the
// whole frames already in the file go through (the Info frame at the end).
int Mp3Write(void* opaque, uint8_t* data, int size) {
    auto* w = static_cast<RecordWriter*>(opaque);
    // With 1000 bytes of whole frames, 417 bytes at position 200 end at 617 and are in place; at
    // position 900 they would end at 1317 and are not.
    const bool inPlace = w->m_nMp3Pos + size <= w->m_nMp3End;
    if (w->m_nMp3Error != 0 && !inPlace) {
        return AVERROR(w->m_nMp3Error);
    }
    if (!platform::WriteFullyAt(w->m_nMp3Fd, data, static_cast<size_t>(size), w->m_nMp3Pos)) {
        // Only the first errno is kept, so a failure during the trailer does not hide the one that
        // ended the record.
        if (w->m_nMp3Error == 0) {
            w->m_nMp3Error = errno;
            Zt_Log(kLogFile, 3, kLogModule, "record file: write failed, recording ends: %s",
                   std::strerror(errno));
        }
        // The frame cut short goes again.
        if (::ftruncate(w->m_nMp3Fd, static_cast<off_t>(w->m_nMp3End)) != 0) {
            Zt_Log(kLogFile, 2, kLogModule, "record file: cannot cut off the failed frame: %s",
                   std::strerror(errno));
        }
        return AVERROR(w->m_nMp3Error);
    }
    // Only the position moves here. WriteMp3Frame moves m_nMp3End once the whole packet is out,
    // since one frame may arrive in several writes.
    w->m_nMp3Pos += size;
    return size;
}

// Moves m_nMp3Pos only. The descriptor's own offset plays no part, as Mp3Write passes the position
// with each write.
int64_t Mp3Seek(void* opaque, int64_t offset, int whence) {
    auto* w = static_cast<RecordWriter*>(opaque);
    // In the middle of a frame the position is ahead of m_nMp3End; after a seek back to the Info
    // frame it is behind. The larger of the two is the size in both cases.
    const int64_t size = std::max(w->m_nMp3End, w->m_nMp3Pos);
    // libavformat may add AVSEEK_FORCE to `whence` as a flag, so it is masked off before the
    // comparison.
    switch (whence & ~AVSEEK_FORCE) {
        case AVSEEK_SIZE:
            return size;
        case SEEK_SET:
            break;
        case SEEK_CUR:
            offset += w->m_nMp3Pos;
            break;
        case SEEK_END:
            offset += size;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (offset < 0) {
        return AVERROR(EINVAL);
    }
    w->m_nMp3Pos = offset;
    return offset;
}

// Releases everything without writing a trailer. Each handle is tested and then cleared, so this
// works on a half-opened writer and does nothing the second time.
void FreeMp3(RecordWriter* w) {
    if (w->m_pMp3Format != nullptr) {
        if (w->m_pMp3Format->pb != nullptr) {
            // With custom I/O, avformat_free_context leaves `pb` to its owner. The buffer is freed
            // through `pb` because libavformat may have replaced the one it was given.
            av_freep(&w->m_pMp3Format->pb->buffer);
            avio_context_free(&w->m_pMp3Format->pb);
        }
        avformat_free_context(w->m_pMp3Format);
        w->m_pMp3Format = nullptr;
    }
    if (w->m_nMp3Fd >= 0) {
        ::close(w->m_nMp3Fd);
        w->m_nMp3Fd = -1;
    }
}

// Creates `path` and writes the MP3 muxer's header: the Info frame the
// trailer fills in, and no ID3 tag before it, so the Info frame is the
// file's first frame.
bool OpenMp3(RecordWriter* w, int frameSize, const std::string& path, const AVCodecContext* codec) {
    // A failed return below leaves what was already made in the writer; WriterOpen frees it.
    w->m_nMp3Pos = w->m_nMp3End = w->m_nMp3Frames = 0;
    w->m_nMp3Error = 0;
    if (avformat_alloc_output_context2(&w->m_pMp3Format, nullptr, "mp3", nullptr) < 0) {
        Zt_Log(kLogFile, 3, kLogModule, "%s: no MP3 muxer", path.c_str());
        return false;
    }
    AVStream* stream = avformat_new_stream(w->m_pMp3Format, nullptr);
    if (stream == nullptr) {
        return false;
    }
    AVCodecParameters* par = stream->codecpar;
    if (codec != nullptr) {
        avcodec_parameters_from_context(par, codec);
    } else {
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_MP3;
        par->sample_rate = kSoundRate;
        par->bit_rate = kMp3BitRate;
        // WriteMp3Frame reads this back to work out each packet's time stamp.
        par->frame_size = frameSize;
        av_channel_layout_default(&par->ch_layout, 1);
    }
    // One tick is one sample, so packet times can be counted in samples without rounding.
    stream->time_base = AVRational{1, par->sample_rate > 0 ? par->sample_rate : kSoundRate};
    // An existing file at this path is emptied. From here on a descriptor of 0 or more tells
    // WriterOpen that there is a file to remove if the rest fails.
    w->m_nMp3Fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (w->m_nMp3Fd < 0) {
        Zt_Log(kLogFile, 3, kLogModule, "cannot create %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    auto* buffer = static_cast<uint8_t*>(av_malloc(kMp3IoBufferBytes));
    AVIOContext* io =
        buffer ? avio_alloc_context(buffer, kMp3IoBufferBytes, 1, w, nullptr, &Mp3Write, &Mp3Seek)
               : nullptr;
    if (io == nullptr) {
        av_free(buffer);
        return false;
    }
    // Without this the muxer would not go back to fill in the Info frame at the end.
    io->seekable = AVIO_SEEKABLE_NORMAL;
    w->m_pMp3Format->pb = io;
    w->m_pMp3Format->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "id3v2_version", "0", 0);
    av_dict_set(&options, "write_xing", "1", 0);
    const int err = avformat_write_header(w->m_pMp3Format, &options);
    av_dict_free(&options);
    if (err >= 0) {
        // Pushes the header through Mp3Write now, so that a full disk shows in m_nMp3Error before
        // the open is reported as done.
        avio_flush(io);
    }
    if (err < 0 || w->m_nMp3Error != 0) {
        Zt_Log(kLogFile, 3, kLogModule, "cannot write %s: %s", path.c_str(),
               w->m_nMp3Error != 0 ? std::strerror(w->m_nMp3Error) : "no MP3 header");
        return false;
    }
    // The header counts as whole data, which is what lets the trailer rewrite the Info frame in
    // place after a failure.
    w->m_nMp3End = w->m_nMp3Pos;
    return true;
}

void WriteMp3Frame(RecordWriter* w, const uint8_t* data, int length) {
    if (w->m_pMp3Format == nullptr || w->m_nMp3Error != 0) {
        return;
    }
    // A frame goes to the muxer only when the disk has room for it, so the
    // count in the Info frame is the count of frames in the file.
    if (::fallocate(w->m_nMp3Fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(w->m_nMp3End), length) !=
            0 &&
        (errno == ENOSPC || errno == EDQUOT || errno == EFBIG)) {
        // These three errors mean there is no room. Any other, such as from a file system without
        // fallocate, is ignored and the frame goes on to the ordinary write.
        w->m_nMp3Error = errno;
        Zt_Log(kLogFile, 3, kLogModule, "record file: no room for more, recording ends: %s",
               std::strerror(errno));
        return;
    }
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        return;
    }
    const int frameSize = w->m_pMp3Format->streams[0]->codecpar->frame_size;
    // The packet borrows the caller's bytes and holds no buffer reference, so av_packet_free does
    // not touch them.
    packet->data = const_cast<uint8_t*>(data);
    packet->size = length;
    // In samples: with 1152 samples per frame, the fourth frame (three already written) gets 3 ×
    // 1152 = 3456.
    packet->pts = packet->dts = w->m_nMp3Frames * frameSize;
    packet->duration = frameSize;
    packet->stream_index = 0;
    const int err = av_write_frame(w->m_pMp3Format, packet);
    av_packet_free(&packet);
    // The muxer's bytes may still sit in the I/O buffer, so a write error can appear only here.
    // That is why m_nMp3Error is tested along with `err`.
    avio_flush(w->m_pMp3Format->pb);
    if (err < 0 || w->m_nMp3Error != 0) {
        return;
    }
    // End, count and clock advance together and only after a complete frame, so after a failure
    // all three still describe the last whole one.
    w->m_nMp3End = w->m_nMp3Pos;
    ++w->m_nMp3Frames;
    w->m_dMp3Clock += w->m_dMp3Step;
}

// The order matters: the trailer needs the open muxer, the cut must follow the trailer's writes,
// and the flush to disk must cover both before the descriptor is closed.
void StopMp3(RecordWriter* w) {
    if (w->m_pMp3Format == nullptr) {
        return;
    }
    // The trailer fills in the Info frame, in place: allowed after a
    // failure too, which the muxer's own error flag would stop.
    w->m_pMp3Format->pb->error = 0;
    av_write_trailer(w->m_pMp3Format);
    avio_flush(w->m_pMp3Format->pb);
    // Room reserved past the end and a frame cut short go.
    if (::ftruncate(w->m_nMp3Fd, static_cast<off_t>(w->m_nMp3End)) != 0) {
        Zt_Log(kLogFile, 2, kLogModule, "record file: cannot set its length: %s",
               std::strerror(errno));
    }
    // EINVAL means the descriptor's file does not support syncing, which is no loss of data. An
    // earlier write error takes precedence over this one.
    if (::fdatasync(w->m_nMp3Fd) != 0 && errno != EINVAL && w->m_nMp3Error == 0) {
        w->m_nMp3Error = errno;
        Zt_Log(kLogFile, 3, kLogModule, "record file: cannot be flushed to disk: %s",
               std::strerror(errno));
    }
    FreeMp3(w);
}

// Needs m_oLock held. Closes both sides whatever the kind is. The kind, the MP3 error and the
// frame count stay, so WriterError and WriterHasMedia still answer afterwards, while the MP3 clock
// returns to 0.
void StopLocked(RecordWriter* w) {
    StopMp3(w);
    FreeMp3(w);
    w->m_dMp3Clock = 0;
    FlvMuxerFinish(&w->m_oMuxer);
}

}  // namespace

RecordWriter::~RecordWriter() {
    WriterStop(this);
}

int RecordKindOfPath(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        // Only ASCII bytes are lowered; the bytes of a UTF-8 name pass through whatever the
        // locale.
        return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    });
    if (EndsWith(lower, ".mp3")) {
        return RecordKind_Mp3;
    }
    if (EndsWith(lower, ".mp4")) {
        return RecordKind_Mp4;
    }
    if (EndsWith(lower, ".flv")) {
        return RecordKind_Flv;
    }
    return RecordKind_None;
}

int WriterOpen(RecordWriter* w, int frameSize, const std::string& path, int videoRate,
               const AVCodecContext* codec) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    // A writer may be used again: the record before is finished and closed first.
    StopLocked(w);
    // Stays set even when the open fails. Later MP3 frames then find no muxer and are dropped in
    // WriteMp3Frame.
    w->m_nKind = RecordKindOfPath(path);
    if (w->m_nKind == RecordKind_Mp3) {
        // 1152 samples give 1152 × 1000 / 44100, about 26.12 ms. Kept as a fraction so that a long
        // record does not drift.
        w->m_dMp3Step = frameSize * 1000.0 / kSoundRate;
        w->m_dMp3Clock = 0;
        if (frameSize <= 0 || !OpenMp3(w, frameSize, path, codec)) {
            // Noted before FreeMp3, which resets the descriptor. A frame size of 0 or less fails
            // before the open, so no file is removed then.
            const bool created = w->m_nMp3Fd >= 0;
            FreeMp3(w);
            if (created) {
                ::unlink(path.c_str());
            }
            return -1;
        }
        return 0;
    }
    if (w->m_nKind == RecordKind_Flv) {
        if (FlvMuxerOpen(&w->m_oMuxer, frameSize, path, videoRate) != 0 || w->m_oMuxer.m_nFd < 0) {
            FlvMuxerFinish(&w->m_oMuxer);
            return -1;
        }
        return 0;
    }
    Zt_Log(kLogFile, 2, kLogModule, "%s: no record format for this name; nothing written",
           path.c_str());
    return -1;
}

int WriterOpenFlvOn(RecordWriter* w, int frameSize, std::FILE* out, const std::string& label,
                    int videoRate) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    StopLocked(w);
    w->m_nKind = RecordKind_Flv;
    if (FlvMuxerOpenOn(&w->m_oMuxer, frameSize, out, label, videoRate) != 0 ||
        w->m_oMuxer.m_pOut == nullptr) {
        FlvMuxerFinish(&w->m_oMuxer);
        return -1;
    }
    return 0;
}

// Returns 0 whether or not the piece was written; a caller learns of a failed write from
// WriterError.
int WriterWriteAudio(RecordWriter* w, const uint8_t* data, int length) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    if (data == nullptr || length <= 0) {
        return 0;
    }
    if (w->m_nKind == RecordKind_Mp3) {
        WriteMp3Frame(w, data, length);
    } else if (w->m_nKind == RecordKind_Flv) {
        FlvMuxerWriteAudio(&w->m_oMuxer, data, length);
    }
    return 0;
}

int WriterWriteVideo(RecordWriter* w, const uint8_t* data, int length, double stampMs) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    // Pictures offered to an MP3 record are ignored without an error.
    if (w->m_nKind != RecordKind_Flv) {
        return 0;
    }
    return FlvMuxerWriteVideo(&w->m_oMuxer, data, length, stampMs);
}

void WriterStop(RecordWriter* w) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    StopLocked(w);
}

double WriterRecordedMs(RecordWriter* w) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    if (w->m_nKind == RecordKind_Mp3) {
        return w->m_dMp3Clock;
    }
    if (w->m_nKind == RecordKind_Flv) {
        return w->m_oMuxer.m_dSoundClock;
    }
    return 0;
}

int WriterError(RecordWriter* w) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    if (w->m_nKind == RecordKind_Mp3) {
        return w->m_nMp3Error;
    }
    return w->m_nKind == RecordKind_Flv ? w->m_oMuxer.m_nWriteError : 0;
}

bool WriterHasMedia(RecordWriter* w) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    if (w->m_nKind == RecordKind_Mp3) {
        return w->m_nMp3Frames > 0;
    }
    return w->m_nKind == RecordKind_Flv && w->m_oMuxer.m_nMediaTags > 0;
}
