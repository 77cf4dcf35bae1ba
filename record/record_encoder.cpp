// The record encoder's two workers and the clock that keeps picture and
// sound together.
//
// Threads: OpenAudioRecord/OpenVideoRecord (the host's thread) start the
// sound worker and, for video, the video worker; CloseRecord quits their
// queues, and each encodes what is queued, drains its encoder and ends before
// it is joined. The producers (the frame thread's PushVideoFrame, the
// capture thread's PushAudioFrame) take m_oPushLock only to post and to move
// the sound clock; workers never take it. The clock thread (started with the
// workers, stopped first by CloseRecord) takes m_oClockLock to wait and
// m_oPushLock to fill silence. The writer has its own lock.
//
// Time: the sound clock is the sound handed in (captured, stretched or
// silence), counted from the open (a video record: from its first picture). Each picture is stamped
// with it when pushed, on the video stream's 50 ms grid, and keeps that stamp through the encoder;
// the sound is kept with the wall clock (see kSync* below), so pictures pushed at 20 a second land
// one to a slot.
#include "record/record_encoder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "gfx/ffmpeg_ptr.h"
#include "gfx/sws_rows.h"
#include "host/log.h"
#include "platform/tick.h"
#include "record/flv_muxer.h"
#include "record/record_writer.h"

namespace {

const char kLogFile[] = "DeDOvuzud.txt";
const char kLogModule[] = "RecordEncoder";

constexpr int kSoundRate = 44100;
constexpr int kVideoRate = 20;
constexpr int kVideoBitRate = 400000;
constexpr int kVideoGop = 10;
constexpr int kAacBitRate = 128000;
constexpr int kMp3BitRate = 64000;
// The video worker skips the oldest frames once more than 2 s of them wait,
// so a machine too slow to encode cannot run out of memory.
constexpr size_t kMaxQueuedFrames = 2 * kVideoRate;
// Sound that has not arrived for this long is taken as lost and replaced by
// silence, so the sound clock, which stamps every picture, never stalls.
// Sound that comes later than a stall but within it (a device that stops,
// then delivers what it held in one burst) is placed at its own time.
constexpr uint32_t kSilenceAfterMs = 500;
// How often the clock thread looks for sound that has not come.
constexpr int kClockPeriodMs = 50;
// A captured chunk that would put the sound clock this far ahead of the wall
// clock repeats time the silence has already filled, and is dropped.
constexpr double kMaxSoundLeadMs = 150;
// A video record's sound that stays this far ahead of the wall clock for two
// of the clock thread's looks (not a device's momentary burst) has its
// excess skipped, whole chunks at a time, down to kSyncDeadZoneMs.
constexpr double kMaxSteadyLeadMs = 60;
// A sound device runs on its own crystal, a little faster or slower than the
// clock the pictures come by (SDL's disk driver by over 1 %). While the sound
// clock is more than kSyncDeadZoneMs off the wall clock, each chunk of a
// video record is resampled a little longer or shorter to win the gap back
// over about kSyncHorizonMs, by at most 1/kMaxStretchDivisor of its samples:
// 0.4 %, which moves a 1 kHz tone by 4 Hz at most.
constexpr double kSyncDeadZoneMs = 20;
// Sound that stays this far behind for two looks while it keeps coming (an
// input slower than real time, or one that lost some) is caught up with
// silence; below the point where pictures run far enough ahead to be
// dropped.
constexpr double kMaxSoundLagMs = 120;
// Pictures more than this ahead of the sound clock are dropped.
constexpr double kMaxPictureLeadMs = 150;
constexpr double kSyncHorizonMs = 1000;
constexpr int kMaxStretchDivisor = 250;
// ADTS holds a frame length of 13 bits, header included.
constexpr int kMaxAdtsFrame = 8191;

// What a video frame message carries in front of the frame: the sound clock
// when the frame was handed in, which its tags are stamped with.
struct FrameCopyHeader {
    double dStampMs;
    int64_t nLength;
};

// What a sound chunk message carries in front of the samples: how many
// samples more (or fewer) the chunk is to become, for the sync above.
struct ChunkCopyHeader {
    int32_t nStretch;
    int32_t nReserved;
};

// Makes each chunk of 16-bit mono sound the number of samples the producer
// counted for it (its length + its stretch) with libswresample's drift
// compensation, which resamples by a hair rather than cutting or repeating
// samples, so the pitch stays. What the resampler gives back is compared
// with what was counted at every chunk, so its rounding never adds up.
// Without a resampler the chunks pass as they are.
class SoundStretcher {
  public:
    SoundStretcher() {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        if (swr_alloc_set_opts2(&m_pSwr, &mono, AV_SAMPLE_FMT_S16, kSoundRate, &mono,
                                AV_SAMPLE_FMT_S16, kSoundRate, 0, nullptr) < 0 ||
            swr_init(m_pSwr) < 0 || swr_set_compensation(m_pSwr, 0, 0) < 0) {
            Zt_Log(kLogFile, 2, kLogModule,
                   "no resampler: the sound is kept with the pictures "
                   "by silence and skips only");
            swr_free(&m_pSwr);
        }
    }
    ~SoundStretcher() { swr_free(&m_pSwr); }
    SoundStretcher(const SoundStretcher&) = delete;
    SoundStretcher& operator=(const SoundStretcher&) = delete;

    // Appends `count` samples of `in`, made about count + stretch, to `out`.
    void Append(const int16_t* in, int count, int stretch, std::vector<int16_t>& out) {
        if (m_pSwr == nullptr) {
            out.insert(out.end(), in, in + count);
            return;
        }
        m_nCounted += count + stretch;
        const int64_t delay = swr_get_delay(m_pSwr, kSoundRate);
        const int limit = std::max(1, count / kMaxStretchDivisor);
        const int delta = static_cast<int>(
            std::clamp<int64_t>(m_nCounted - (m_nProduced + delay + count), -limit, limit));
        swr_set_compensation(m_pSwr, delta, delta != 0 ? count + delta : 0);
        Convert(reinterpret_cast<const uint8_t*>(in), count, count + limit + 64, out);
    }
    // What the resampler still holds, at the end.
    void Flush(std::vector<int16_t>& out) {
        if (m_pSwr != nullptr) {
            Convert(nullptr, 0, static_cast<int>(swr_get_delay(m_pSwr, kSoundRate)) + 64, out);
        }
    }

  private:
    void Convert(const uint8_t* in, int count, int room, std::vector<int16_t>& out) {
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(room));
        auto* dst = reinterpret_cast<uint8_t*>(out.data() + at);
        const int got = swr_convert(m_pSwr, &dst, room, in != nullptr ? &in : nullptr, count);
        out.resize(at + static_cast<size_t>(std::max(got, 0)));
        m_nProduced += std::max(got, 0);
    }

    SwrContext* m_pSwr = nullptr;
    int64_t m_nCounted = 0;   // samples the producer counted so far
    int64_t m_nProduced = 0;  // samples the resampler gave back so far
};

int AdtsFrequencyIndex(int rate) {
    static const int kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                 22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < static_cast<int>(std::size(kRates)); ++i) {
        if (kRates[i] == rate) {
            return i;
        }
    }
    return 4;
}

bool Supports(const AVCodec* codec, AVSampleFormat format) {
    for (const AVSampleFormat* f = codec->sample_fmts; f && *f != AV_SAMPLE_FMT_NONE; ++f) {
        if (*f == format) {
            return true;
        }
    }
    return false;
}

double SamplesToMs(int64_t samples) {
    return samples * 1000.0 / kSoundRate;
}

// Hands every packet the encoder has ready to `deliver`.
template <typename Deliver>
void ReceivePackets(AVCodecContext* ctx, AVPacket* packet, Deliver&& deliver) {
    while (avcodec_receive_packet(ctx, packet) == 0) {
        if (packet->size > 0) {
            deliver(packet);
        }
        av_packet_unref(packet);
    }
}

// The sound worker: converts each chunk to the codec's sample format, encodes
// it, and writes each packet (AAC behind an ADTS header). At quit it encodes
// what is still queued and drains the encoder.
void AudioWorker(RecordEncoder* e, platform::MessageQueue* queue) {
    AVCodecContext* ctx = e->m_pAudioContext;
    RecordWriter* writer = e->m_pWriter.get();
    const int chunkSize = e->m_nAudioChunkSize;
    const bool aac = ctx->codec_id == AV_CODEC_ID_AAC;
    gfx::FramePtr frame(av_frame_alloc());
    gfx::PacketPtr packet(av_packet_alloc());
    bool usable = frame && packet;
    if (usable) {
        frame->nb_samples = ctx->frame_size;
        frame->format = ctx->sample_fmt;
        frame->sample_rate = ctx->sample_rate;
        usable = av_channel_layout_copy(&frame->ch_layout, &ctx->ch_layout) == 0 &&
                 av_frame_get_buffer(frame.get(), 0) == 0;
    }
    if (!usable) {
        Zt_Log(kLogFile, 3, kLogModule, "sound worker: no memory for its frame");
    }
    const int profile = ctx->profile >= 0 ? ctx->profile : FF_PROFILE_AAC_LOW;
    const int sfi = AdtsFrequencyIndex(ctx->sample_rate);
    const int channels = ctx->ch_layout.nb_channels;
    std::vector<uint8_t> adts;
    auto deliver = [&](AVPacket* p) {
        if (!aac) {
            WriterWriteAudio(writer, p->data, p->size);
            return;
        }
        if (p->size + kAdtsHeaderBytes > kMaxAdtsFrame) {
            Zt_Log(kLogFile, 2, kLogModule, "AAC frame of %d bytes dropped", p->size);
            return;
        }
        adts.resize(static_cast<size_t>(p->size + kAdtsHeaderBytes));
        WriteAdtsHeader(profile, sfi, channels, p->size, adts.data());
        std::memcpy(adts.data() + kAdtsHeaderBytes, p->data, static_cast<size_t>(p->size));
        WriterWriteAudio(writer, adts.data(), static_cast<int>(adts.size()));
    };
    // 16-bit chunks in; only 16-bit formats and float are offered here.
    const bool toFloat =
        ctx->sample_fmt == AV_SAMPLE_FMT_FLTP || ctx->sample_fmt == AV_SAMPLE_FMT_FLT;
    if (!toFloat && ctx->sample_fmt != AV_SAMPLE_FMT_S16 && ctx->sample_fmt != AV_SAMPLE_FMT_S16P) {
        Zt_Log(kLogFile, 3, kLogModule, "sound worker: the encoder takes no 16-bit or float sound");
        usable = false;
    }
    const size_t frameSamples = static_cast<size_t>(ctx->frame_size) * channels;
    std::vector<int16_t> pending;  // samples not yet making a whole codec frame
    SoundStretcher stretcher;
    int64_t pts = 0;
    auto encodeFrame = [&](const int16_t* samples) {
        if (av_frame_make_writable(frame.get()) != 0) {
            return;
        }
        if (toFloat) {
            // One channel: planar and interleaved are the same layout.
            auto* out = reinterpret_cast<float*>(frame->data[0]);
            for (size_t i = 0; i < frameSamples; ++i) {
                out[i] = samples[i] * (1.0f / 32768.0f);
            }
        } else {
            std::memcpy(frame->data[0], samples, frameSamples * 2);
        }
        frame->pts = pts;
        pts += ctx->frame_size;
        if (avcodec_send_frame(ctx, frame.get()) == 0) {
            ReceivePackets(ctx, packet.get(), deliver);
        }
    };
    platform::Message msg;
    while (queue->Get(msg)) {
        if (msg.message != kMsgAudioChunk) {
            continue;
        }
        auto* copy = reinterpret_cast<ChunkCopyHeader*>(msg.wParam);
        if (usable && msg.lParam == chunkSize) {
            const auto* in = reinterpret_cast<const int16_t*>(copy + 1);
            const int count = chunkSize / 2;
            if (channels == 1) {
                stretcher.Append(in, count, copy->nStretch, pending);
            } else {
                pending.insert(pending.end(), in, in + count);
            }
            size_t used = 0;
            while (pending.size() - used >= frameSamples) {
                encodeFrame(pending.data() + used);
                used += frameSamples;
            }
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
        }
        av_free(copy);
    }
    if (usable && channels == 1) {
        stretcher.Flush(pending);
    }
    if (usable && !pending.empty()) {
        // The last samples, made a whole frame with silence.
        pending.resize(frameSamples, 0);
        encodeFrame(pending.data());
    }
    if (usable && avcodec_send_frame(ctx, nullptr) == 0) {
        ReceivePackets(ctx, packet.get(), deliver);
    }
}

// The video worker: converts each bottom-up BGR24 frame to YUV 4:2:0,
// encodes it and hands each packet to the writer with the stamp its frame
// was handed in with. At quit it encodes what is queued and drains.
void VideoWorker(RecordEncoder* e, platform::MessageQueue* queue) {
    AVCodecContext* ctx = e->m_pVideoContext;
    RecordWriter* writer = e->m_pWriter.get();
    const int width = ctx->width;
    const int height = ctx->height;
    const int stride = width * 3;
    gfx::SwsPtr sws(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height,
                                   AV_PIX_FMT_YUV420P, SWS_POINT, nullptr, nullptr, nullptr));
    gfx::PacketPtr packet(av_packet_alloc());
    AVFrame* picture = e->m_pEncoderPicture;
    const bool usable = sws && packet && picture && e->m_pSourceBuffer;
    if (!usable) {
        Zt_Log(kLogFile, 3, kLogModule, "video worker: no converter or packet for %dx%d", width,
               height);
    }
    std::vector<uint8_t> edgeRow;                   // the frame's top row, padded for the converter
    std::deque<std::pair<int64_t, double>> stamps;  // pts and stamp of frames in the encoder
    auto deliver = [&](AVPacket* p) {
        double stamp = 0;
        while (!stamps.empty() && stamps.front().first <= p->pts) {
            stamp = stamps.front().second;
            stamps.pop_front();
        }
        WriterWriteVideo(writer, p->data, p->size, stamp);
    };
    platform::Message msg;
    while (queue->Get(msg)) {
        if (msg.message != kMsgVideoFrame) {
            continue;
        }
        auto* copy = reinterpret_cast<FrameCopyHeader*>(msg.wParam);
        if (queue->Size() > kMaxQueuedFrames) {
            ++e->m_nDroppedFrames;
        } else if (usable && av_frame_make_writable(picture) == 0) {
            const auto* frame = reinterpret_cast<const uint8_t*>(copy + 1);
            const size_t bytes = std::min(static_cast<size_t>(copy->nLength),
                                          static_cast<size_t>(e->m_nSourceBufferBytes));
            std::memcpy(e->m_pSourceBuffer, frame, bytes);
            // The frame is bottom-up: start at its last row and step back;
            // its top row ends the buffer, so it is read from a padded copy.
            gfx::ScalePackedInBounds(
                sws.get(), e->m_pSourceBuffer + static_cast<size_t>(height - 1) * stride, -stride,
                height, width, height, picture->data, picture->linesize, edgeRow);
            picture->pts += 1;
            stamps.emplace_back(picture->pts, copy->dStampMs);
            if (avcodec_send_frame(ctx, picture) == 0) {
                ReceivePackets(ctx, packet.get(), deliver);
            } else {
                stamps.pop_back();
            }
        }
        av_free(copy);
    }
    if (usable && avcodec_send_frame(ctx, nullptr) == 0) {
        ReceivePackets(ctx, packet.get(), deliver);
    }
}

void FreeCodecs(RecordEncoder* e) {
    e->m_nAudioChunkSize = 0;
    e->m_pAudioCodec = nullptr;
    e->m_pVideoCodec = nullptr;
    avcodec_free_context(&e->m_pAudioContext);
    avcodec_free_context(&e->m_pVideoContext);
    av_freep(&e->m_pSourceBuffer);
    e->m_nSourceBufferBytes = 0;
    av_frame_free(&e->m_pSourcePicture);
    av_frame_free(&e->m_pEncoderPicture);
}

// Opens `codec` into `ctx`; logs and returns false on failure.
bool OpenCodec(AVCodecContext* ctx, const AVCodec* codec, const std::string& path) {
    const int err = avcodec_open2(ctx, codec, nullptr);
    if (err < 0) {
        Zt_Log(kLogFile, 3, kLogModule, "%s: cannot open the %s encoder: %s", path.c_str(),
               codec->name, gfx::ErrorText(err).c_str());
        return false;
    }
    return true;
}

void ResetClock(RecordEncoder* e, bool fillSilence) {
    std::lock_guard<std::mutex> lock(e->m_oPushLock);
    const uint32_t now = platform::TickCount();
    e->m_nSoundSamples = 0;
    e->m_nOpenTick = now;
    e->m_nLastCaptureTick = now;
    e->m_nLastAdvanceTick = now;
    e->m_dLastVideoStamp = 0;
    e->m_dFirstVideoStamp = 0;
    e->m_nPushedFrames = 0;
    e->m_nSilenceChunks = 0;
    e->m_nSkippedChunks = 0;
    e->m_nBehindLooks = 0;
    e->m_nAheadLooks = 0;
    e->m_dSkipMs = 0;
    e->m_nFrameSize = e->m_pAudioContext->frame_size;
    e->m_bVideoRecord = fillSilence;
    e->m_nDroppedFrames = 0;
}

void ClockThread(RecordEncoder* e);

// Creates the writer and starts the workers; the recording runs from here.
// False (everything opened so far freed) when the writer has no file to
// write: a recording that writes nothing must not show as running.
bool StartRecording(RecordEncoder* e, const std::string& path, int videoRate,
                    std::FILE* flvOut = nullptr) {
    auto writer = std::make_unique<RecordWriter>();
    e->m_bClosedPlays = false;
    const int frameSize = e->m_pAudioContext->frame_size;
    if ((flvOut != nullptr
             ? WriterOpenFlvOn(writer.get(), frameSize, flvOut, path, videoRate)
             : WriterOpen(writer.get(), frameSize, path, videoRate, e->m_pAudioContext)) != 0) {
        e->m_nClosedError = WriterError(writer.get());
        FreeCodecs(e);
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(e->m_oPushLock);
        e->m_pWriter = std::move(writer);
    }
    ResetClock(e, e->m_pVideoContext != nullptr);
    // Each queue exists before its worker starts and before anything is posted.
    e->m_pAudioQueue = std::make_unique<platform::MessageQueue>();
    e->m_oAudioWorker = std::thread(AudioWorker, e, e->m_pAudioQueue.get());
    if (e->m_pVideoContext != nullptr) {
        e->m_pVideoQueue = std::make_unique<platform::MessageQueue>();
        e->m_oVideoWorker = std::thread(VideoWorker, e, e->m_pVideoQueue.get());
    }
    e->m_bRunning = true;
    {
        std::lock_guard<std::mutex> lock(e->m_oClockLock);
        e->m_bClockStop = false;
    }
    e->m_oClockThread = std::thread(ClockThread, e);
    return true;
}

// Posts a copy of `length` bytes of `data` (silence when null), to become
// frameSize + stretch samples, and moves the sound clock on by as much. The
// caller holds m_oPushLock.
bool PostChunk(RecordEncoder* e, const uint8_t* data, long length, int stretch) {
    auto* copy = static_cast<ChunkCopyHeader*>(
        av_malloc(sizeof(ChunkCopyHeader) + static_cast<size_t>(length)));
    if (copy == nullptr || !e->m_pAudioQueue) {
        av_free(copy);
        return false;
    }
    copy->nStretch = stretch;
    copy->nReserved = 0;
    if (data != nullptr) {
        std::memcpy(copy + 1, data, static_cast<size_t>(length));
    } else {
        std::memset(copy + 1, 0, static_cast<size_t>(length));
    }
    if (!e->m_pAudioQueue->Post(kMsgAudioChunk, reinterpret_cast<uintptr_t>(copy), length)) {
        av_free(copy);
        return false;
    }
    e->m_nSoundSamples += e->m_nFrameSize + stretch;
    return true;
}

// How far the sound clock is behind the wall clock of the recording, in ms
// (negative: ahead), once `samples` more have been handed in.
double SoundLagMs(const RecordEncoder* e, uint32_t now, int samples) {
    return platform::TicksSince(now, e->m_nOpenTick) - SamplesToMs(e->m_nSoundSamples + samples);
}

// Fills the sound clock with silence up to the wall clock when no sound has
// been captured for kSilenceAfterMs. The caller holds m_oPushLock.
void FillSilence(RecordEncoder* e, uint32_t now) {
    if (!e->m_bRunning || (e->m_bVideoRecord && e->m_nPushedFrames == 0) ||
        platform::TicksSince(now, e->m_nLastCaptureTick) < kSilenceAfterMs) {
        return;
    }
    const int chunk = e->m_nAudioChunkSize;
    if (chunk <= 0 || e->m_nFrameSize <= 0) {
        return;
    }
    while (SoundLagMs(e, now, e->m_nFrameSize) >= 0) {
        if (!PostChunk(e, nullptr, chunk, 0)) {
            return;
        }
        ++e->m_nSilenceChunks;
        e->m_nLastAdvanceTick = now;
    }
}

// One look of the clock thread at the sound against the wall clock. The
// caller holds m_oPushLock.
void KeepSoundWithClock(RecordEncoder* e, uint32_t now) {
    if (!e->m_bRunning || e->m_nFrameSize <= 0 || e->m_nAudioChunkSize <= 0 ||
        (e->m_bVideoRecord && e->m_nPushedFrames == 0)) {
        return;
    }
    FillSilence(e, now);
    const double lag = SoundLagMs(e, now, 0);
    // Behind while sound keeps coming (a stall waits for its late sound in
    // FillSilence instead): silence catches the clock up.
    const bool coming = platform::TicksSince(now, e->m_nLastCaptureTick) < 2 * kClockPeriodMs;
    if (lag > kMaxSoundLagMs && coming) {
        if (++e->m_nBehindLooks >= 2) {
            while (SoundLagMs(e, now, e->m_nFrameSize) >= kSyncDeadZoneMs &&
                   PostChunk(e, nullptr, e->m_nAudioChunkSize, 0)) {
                ++e->m_nSilenceChunks;
            }
            e->m_nLastAdvanceTick = now;
            e->m_nBehindLooks = 0;
        }
    } else {
        e->m_nBehindLooks = 0;
    }
    // Ahead of the pictures for good (sound placed after a stall had been
    // filled with silence): the excess is skipped.
    if (e->m_bVideoRecord && lag < -kMaxSteadyLeadMs && e->m_dSkipMs <= 0) {
        if (++e->m_nAheadLooks >= 2) {
            e->m_dSkipMs = -lag - kSyncDeadZoneMs;
            e->m_nAheadLooks = 0;
        }
    } else {
        e->m_nAheadLooks = 0;
    }
}

// The clock thread: every kClockPeriodMs, on absolute deadlines, a look at
// the sound against the wall clock: silence where the input has delivered
// nothing (none at all when there is no input device), for sound records as
// for video records, and the corrections of KeepSoundWithClock.
void ClockThread(RecordEncoder* e) {
    auto deadline = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(e->m_oClockLock);
    while (!e->m_bClockStop) {
        deadline += std::chrono::milliseconds(kClockPeriodMs);
        if (e->m_oClockWake.wait_until(lock, deadline, [e] { return e->m_bClockStop; })) {
            break;
        }
        lock.unlock();
        {
            std::lock_guard<std::mutex> push(e->m_oPushLock);
            KeepSoundWithClock(e, platform::TickCount());
        }
        lock.lock();
    }
}

void StopClockThread(RecordEncoder* e) {
    {
        std::lock_guard<std::mutex> lock(e->m_oClockLock);
        e->m_bClockStop = true;
    }
    e->m_oClockWake.notify_all();
    if (e->m_oClockThread.joinable()) {
        e->m_oClockThread.join();
    }
}

}  // namespace

RecordEncoder::RecordEncoder() = default;

RecordEncoder::~RecordEncoder() {
    CloseRecord(this);
}

int OpenAudioRecord(RecordEncoder* e, const std::string& path) {
    CloseRecord(e);
    e->m_nClosedError = 0;
    e->m_pAudioCodec = avcodec_find_encoder(AV_CODEC_ID_MP3);
    if (e->m_pAudioCodec == nullptr) {
        Zt_Log(kLogFile, 3, kLogModule, "%s: no MP3 encoder", path.c_str());
        return -1;
    }
    e->m_pAudioContext = avcodec_alloc_context3(e->m_pAudioCodec);
    if (e->m_pAudioContext == nullptr) {
        return -1;
    }
    AVCodecContext* ctx = e->m_pAudioContext;
    ctx->bit_rate = kMp3BitRate;
    ctx->sample_rate = kSoundRate;
    av_channel_layout_default(&ctx->ch_layout, 1);
    // 16-bit samples as captured; with one channel the planar form holds the
    // same bytes, and it is the one the MP3 encoder offers.
    ctx->sample_fmt = Supports(e->m_pAudioCodec, AV_SAMPLE_FMT_S16) ? AV_SAMPLE_FMT_S16
                      : Supports(e->m_pAudioCodec, AV_SAMPLE_FMT_S16P)
                          ? AV_SAMPLE_FMT_S16P
                          : e->m_pAudioCodec->sample_fmts[0];
    if (!OpenCodec(ctx, e->m_pAudioCodec, path)) {
        return -1;
    }
    const bool wide = ctx->sample_fmt == AV_SAMPLE_FMT_S32 || ctx->sample_fmt == AV_SAMPLE_FMT_S32P;
    e->m_nAudioChunkSize = ctx->frame_size * ctx->ch_layout.nb_channels * (wide ? 4 : 2);
    return StartRecording(e, path, 0) ? 0 : -1;
}

int OpenVideoRecord(RecordEncoder* e, const std::string& path, int width, int height) {
    return OpenVideoRecordWith(e, path, width, height, VideoEncodeSettings{});
}

int OpenVideoRecordWith(RecordEncoder* e, const std::string& path, int width, int height,
                        const VideoEncodeSettings& settings) {
    CloseRecord(e);
    e->m_nClosedError = 0;
    // The output is ours from here on, whatever happens below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> flvOut(settings.pFlvOut, std::fclose);
    if (width <= 0 || height <= 0 || width > 8192 || height > 8192) {
        Zt_Log(kLogFile, 3, kLogModule, "%s: no video record of %dx%d", path.c_str(), width,
               height);
        return -1;
    }
    e->m_pAudioCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (e->m_pAudioCodec == nullptr) {
        Zt_Log(kLogFile, 3, kLogModule, "%s: no AAC encoder", path.c_str());
        return -1;
    }
    e->m_pAudioContext = avcodec_alloc_context3(e->m_pAudioCodec);
    if (e->m_pAudioContext == nullptr) {
        return -1;
    }
    AVCodecContext* actx = e->m_pAudioContext;
    actx->bit_rate = kAacBitRate;
    actx->sample_rate = kSoundRate;
    av_channel_layout_default(&actx->ch_layout, 1);
    actx->sample_fmt =
        e->m_pAudioCodec->sample_fmts ? e->m_pAudioCodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    if (!OpenCodec(actx, e->m_pAudioCodec, path)) {
        return -1;
    }
    // Captured chunks stay 16-bit; the worker converts them for the codec.
    e->m_nAudioChunkSize = actx->frame_size * actx->ch_layout.nb_channels * 2;

    e->m_pVideoCodec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (e->m_pVideoCodec == nullptr) {
        Zt_Log(kLogFile, 3, kLogModule, "%s: no H.264 encoder", path.c_str());
        return -1;
    }
    e->m_pVideoContext = avcodec_alloc_context3(e->m_pVideoCodec);
    if (e->m_pVideoContext == nullptr) {
        return -1;
    }
    AVCodecContext* vctx = e->m_pVideoContext;
    vctx->width = width;
    vctx->height = height;
    vctx->bit_rate = settings.nBitRate > 0 ? settings.nBitRate : kVideoBitRate;
    if (settings.bConstantRate) {
        // A link's budget: the rate never runs over it for longer than a
        // second's buffer.
        vctx->rc_max_rate = vctx->bit_rate;
        vctx->rc_buffer_size = static_cast<int>(vctx->bit_rate);
    }
    vctx->time_base = AVRational{1, kVideoRate};
    vctx->framerate = AVRational{kVideoRate, 1};
    vctx->gop_size = settings.nKeyFrameInterval > 0 ? settings.nKeyFrameInterval : kVideoGop;
    // No B-frames: FLV tags here carry no composition time, so pictures must
    // leave the encoder in presentation order.
    vctx->max_b_frames = 0;
    vctx->pix_fmt = AV_PIX_FMT_YUV420P;
    // Whole frames per thread: one slice, so one tag, per picture.
    vctx->thread_type = FF_THREAD_FRAME;
    if (vctx->codec_id == AV_CODEC_ID_H264) {
        av_opt_set(vctx->priv_data, "preset", settings.pPreset ? settings.pPreset : "slow", 0);
        av_opt_set(vctx->priv_data, "x264-params", "slices=1:sliced-threads=0", 0);
    }
    if (!OpenCodec(vctx, e->m_pVideoCodec, path)) {
        return -1;
    }
    e->m_pSourcePicture = av_frame_alloc();
    e->m_pEncoderPicture = av_frame_alloc();
    e->m_nSourceBufferBytes = av_image_get_buffer_size(AV_PIX_FMT_BGR24, width, height, 1);
    e->m_pSourceBuffer =
        static_cast<uint8_t*>(av_malloc(static_cast<size_t>(e->m_nSourceBufferBytes)));
    if (!e->m_pSourcePicture || !e->m_pEncoderPicture || !e->m_pSourceBuffer) {
        Zt_Log(kLogFile, 3, kLogModule, "%s: no memory for the pictures", path.c_str());
        return -1;
    }
    AVFrame* src = e->m_pSourcePicture;
    av_image_fill_arrays(src->data, src->linesize, e->m_pSourceBuffer, AV_PIX_FMT_BGR24, width,
                         height, 1);
    src->width = width;
    src->height = height;
    src->format = AV_PIX_FMT_BGR24;
    src->pts = 0;
    AVFrame* pic = e->m_pEncoderPicture;
    pic->width = width;
    pic->height = height;
    pic->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(pic, 0) < 0) {
        Zt_Log(kLogFile, 3, kLogModule, "%s: no memory for the pictures", path.c_str());
        return -1;
    }
    pic->pts = 0;
    return StartRecording(e, path, kVideoRate, flvOut.release()) ? 0 : -1;
}

void CloseRecord(RecordEncoder* e) {
    StopClockThread(e);
    {
        std::lock_guard<std::mutex> lock(e->m_oPushLock);
        if (e->m_bRunning && !e->m_bVideoRecord) {
            // A sound record is as long as it ran: silence for what the
            // input had not delivered by the close.
            const double end = platform::TicksSince(platform::TickCount(), e->m_nOpenTick);
            while (SamplesToMs(e->m_nSoundSamples + e->m_nFrameSize) <= end &&
                   PostChunk(e, nullptr, e->m_nAudioChunkSize, 0)) {
                ++e->m_nSilenceChunks;
            }
        }
        if (e->m_bRunning && e->m_bVideoRecord && e->m_nPushedFrames > 0) {
            // The sound runs at least to the end of the last picture:
            // silence for what the capture had not delivered yet. Not to the
            // close itself: a close that comes late (a slow stop of the
            // capture) would leave the sound that much longer than the
            // pictures. Sound tags are stamped at the end of their frame,
            // hence one frame less for the picture.
            const double end =
                e->m_dLastVideoStamp + 1000.0 / kVideoRate - SamplesToMs(e->m_nFrameSize);
            while (SamplesToMs(e->m_nSoundSamples) < end &&
                   PostChunk(e, nullptr, e->m_nAudioChunkSize, 0)) {
            }
        }
        if (e->m_bRunning && e->m_nSilenceChunks > 0) {
            Zt_Log(kLogFile, 1, kLogModule,
                   "%.0f ms of silence stand in for sound the input did not deliver in time",
                   SamplesToMs(e->m_nSilenceChunks * e->m_nFrameSize));
        }
        if (e->m_bRunning && e->m_nSkippedChunks > 0) {
            Zt_Log(kLogFile, 1, kLogModule,
                   "%.0f ms of sound that came after its time were skipped",
                   SamplesToMs(e->m_nSkippedChunks * e->m_nFrameSize));
        }
        e->m_bRunning = false;
    }
    if (e->m_pAudioQueue) {
        e->m_pAudioQueue->Quit();
    }
    if (e->m_pVideoQueue) {
        e->m_pVideoQueue->Quit();
    }
    if (e->m_oAudioWorker.joinable()) {
        e->m_oAudioWorker.join();
    }
    if (e->m_oVideoWorker.joinable()) {
        e->m_oVideoWorker.join();
    }
    e->m_pAudioQueue.reset();
    e->m_pVideoQueue.reset();
    if (const int dropped = e->m_nDroppedFrames.exchange(0); dropped > 0) {
        Zt_Log(kLogFile, 1, kLogModule,
               "%d pictures of this recording were skipped (the video encoder fell behind, "
               "or pictures came faster than the sound)",
               dropped);
    }
    FreeCodecs(e);
    std::unique_ptr<RecordWriter> writer;
    {
        std::lock_guard<std::mutex> lock(e->m_oPushLock);
        writer = std::move(e->m_pWriter);
    }
    if (writer) {
        WriterStop(writer.get());
        e->m_nClosedError = WriterError(writer.get());
        e->m_bClosedPlays = WriterHasMedia(writer.get());
    }
}

void PushAudioFrame(RecordEncoder* e, const unsigned char* data, long length) {
    if (data == nullptr || length <= 0 || !e->m_bRunning || length != e->m_nAudioChunkSize) {
        return;
    }
    std::lock_guard<std::mutex> lock(e->m_oPushLock);
    if (!e->m_bRunning || e->m_nFrameSize <= 0) {
        return;
    }
    const uint32_t now = platform::TickCount();
    e->m_nLastCaptureTick = now;
    int stretch = 0;
    if (e->m_bVideoRecord && e->m_nPushedFrames == 0) {
        return;  // a video record starts with its first picture
    }
    if (e->m_dSkipMs > 0) {
        // Sound that has stayed ahead of the clock: skipped.
        e->m_dSkipMs -= SamplesToMs(e->m_nFrameSize);
        ++e->m_nSkippedChunks;
        return;
    }
    // A video record's sound also keeps step with its pictures: sound ahead
    // is squeezed or dropped, sound a little behind stretched. A sound record
    // keeps every sample the input delivers.
    if (e->m_bVideoRecord) {
        const double lag = SoundLagMs(e, now, e->m_nFrameSize);
        if (lag < -kMaxSoundLeadMs) {
            ++e->m_nSkippedChunks;
            return;  // time the silence has already filled
        }
        if (std::abs(lag) > kSyncDeadZoneMs) {
            const double chunkMs = SamplesToMs(e->m_nFrameSize);
            const int limit = e->m_nFrameSize / kMaxStretchDivisor;
            stretch =
                static_cast<int>(std::lround(lag * kSoundRate / 1000 * chunkMs / kSyncHorizonMs));
            stretch = std::clamp(stretch, -limit, limit);
        }
    }
    if (PostChunk(e, data, length, stretch)) {
        e->m_nLastAdvanceTick = now;
    }
}

void PushVideoFrame(RecordEncoder* e, const unsigned char* data, long length) {
    if (data == nullptr || length <= 0 || !e->m_bRunning) {
        return;
    }
    auto* copy = static_cast<FrameCopyHeader*>(
        av_malloc(sizeof(FrameCopyHeader) + static_cast<size_t>(length)));
    if (copy == nullptr) {
        return;
    }
    copy->nLength = length;
    std::memcpy(copy + 1, data, static_cast<size_t>(length));
    std::lock_guard<std::mutex> lock(e->m_oPushLock);
    if (!e->m_bRunning || !e->m_bVideoRecord || !e->m_pVideoQueue || e->m_nFrameSize <= 0) {
        av_free(copy);
        return;
    }
    const uint32_t now = platform::TickCount();
    if (e->m_nPushedFrames == 0) {
        // The record starts with its first picture, sound and pictures
        // together: the clock starts now (no sound was taken before), so
        // the pictures after it come 50 ms apart, however long the start
        // of the sound capture took.
        e->m_nOpenTick = e->m_nLastCaptureTick = e->m_nLastAdvanceTick = now;
    }
    FillSilence(e, now);
    // The sound clock now: the sound handed in, carried forward by the time
    // since it last moved (at most until silence would take over). Sound tags
    // run one frame behind their samples, as the first frame only yields the
    // stream's configuration, and the pictures share that offset.
    const double since =
        std::min<uint32_t>(platform::TicksSince(now, e->m_nLastAdvanceTick), kSilenceAfterMs);
    const double clock = SamplesToMs(e->m_nSoundSamples + e->m_nFrameSize) + since;
    // Pictures sit on a grid of the video stream's frame period (50 ms at 20
    // per second) that starts at the first picture: each at the grid point
    // nearest the sound clock, and always one period after the picture
    // before. A reader that counts frames at the stream's rate then sees each
    // picture in a slot of its own. A picture that would land more than
    // kMaxPictureLeadMs ahead of the sound (pictures arriving faster than
    // the sound runs) is dropped.
    constexpr double kPeriod = 1000.0 / kVideoRate;
    double stamp = std::floor(clock);
    if (e->m_nPushedFrames == 0) {
        // The first picture stands from the start of the record, where the
        // first sound tag is, so both streams begin together.
        stamp = std::floor(SamplesToMs(e->m_nFrameSize));
        e->m_dFirstVideoStamp = stamp;
    } else {
        const double first = e->m_dFirstVideoStamp;
        stamp = first + std::round((clock - first) / kPeriod) * kPeriod;
        stamp = std::max(stamp, e->m_dLastVideoStamp + kPeriod);
        if (stamp > clock + kMaxPictureLeadMs) {
            ++e->m_nDroppedFrames;
            av_free(copy);
            return;
        }
    }
    copy->dStampMs = stamp;
    ++e->m_nPushedFrames;
    e->m_dLastVideoStamp = copy->dStampMs;
    if (!e->m_pVideoQueue->Post(kMsgVideoFrame, reinterpret_cast<uintptr_t>(copy), length)) {
        av_free(copy);
    }
}

double GetRecordedMs(RecordEncoder* e) {
    std::lock_guard<std::mutex> lock(e->m_oPushLock);
    return e->m_pWriter ? WriterRecordedMs(e->m_pWriter.get()) : 0;
}

int GetRecordError(RecordEncoder* e) {
    std::lock_guard<std::mutex> lock(e->m_oPushLock);
    return e->m_pWriter ? WriterError(e->m_pWriter.get()) : e->m_nClosedError.load();
}

bool ClosedRecordPlays(const RecordEncoder* e) {
    return e->m_bClosedPlays;
}

int GetAudioChunkSize(const RecordEncoder* e) {
    return e->m_nAudioChunkSize;
}
