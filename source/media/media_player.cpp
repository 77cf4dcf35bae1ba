// Threads of an open file, all started by Open and joined by Close:
// - the demultiplexer reads packets into the two packet queues, holding back
//   while they are full, and carries out seeks (flushing both queues);
// - the video thread decodes, paces each picture against the audio clock,
//   converts it and publishes it into the output buffer under m_oOutputLock;
// - the audio thread decodes, resamples to 44.1 kHz 16-bit stereo, applies
//   the volume and plays through LibWaveOut, whose back-pressure gives it its
//   real-time pace.
// Flags and clocks shared between them are atomics in PlayerState; threads
// idle on PlayerState's wake condition (paused, queues full, end of file)
// and every Close, SetPause or Seek wakes them. No thread holds two locks.
#include "source/media/media_player.h"

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "source/media/media_decode.h"
#include "source/media/packet_queue.h"
#include "source/media/wave_out.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace {

constexpr int kOutputRate = 44100;
constexpr int kOutputChannels = 2;
constexpr int kOutputBytesPerSample = 2 * kOutputChannels;  // 16-bit stereo
constexpr unsigned kDefaultOutputDevice = 0xFFFFFFFF;       // the system's default output
// AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD: land on a packet at or before the target.
constexpr int kSeekFlags = AVSEEK_FLAG_ANY | AVSEEK_FLAG_BACKWARD;
constexpr int kIdleMs = 10;
// Queue limits: enough read-ahead for smooth playback, bounded memory; near
// the end of the file the queues are kept short.
constexpr int kMaxAudioPackets = 400;
constexpr int kMaxVideoPackets = 100;
constexpr int kMaxAudioPacketsNearEnd = 40;
constexpr int kMaxVideoPacketsNearEnd = 10;
constexpr double kNearEndSeconds = 2.0;
// A video clock jump beyond this (a seek) withholds the next pictures, so
// none decoded from a non-key packet reaches the screen.
constexpr double kClockJumpSeconds = 1.0;
constexpr int kPicturesWithheldAfterJump = 20;
constexpr int kMaxAudioFailures = 5;

// Seek failures of every player in the process, numbered in the message.
std::atomic<int> g_nSeekFailures{0};

void AddTo(std::atomic<double>& value, double delta) {
    double old = value.load();
    while (!value.compare_exchange_weak(old, old + delta)) {
    }
}

}  // namespace

struct PlayerState {
    media::FormatPtr format;  // used by the demultiplexer while running
    int videoIndex = -1;
    int audioIndex = -1;
    int width = 0;
    int height = 0;
    int64_t durationUs = 0;  // the container's duration, 0 when unknown
    std::string fileName;

    std::atomic<bool> audioEnabled{false};
    std::atomic<bool> videoEnabled{false};
    std::atomic<bool> running{false};
    std::atomic<bool> reading{false};
    std::atomic<bool> paused{false};
    std::atomic<bool> hasAudio{false};
    std::atomic<bool> hasVideo{false};
    std::atomic<bool> seekRequest{false};
    // Raised by the demultiplexer from taking a request until the queues
    // are flushed and the clocks reset, so no stale picture or sound counts.
    std::atomic<bool> seeking{false};
    std::atomic<bool> demuxAlive{false};  // false once a failed seek ended the demultiplexer
    std::atomic<int64_t> seekTarget{0};
    std::atomic<int> seekFlags{0};

    std::thread demuxThread;
    std::thread audioThread;
    std::thread videoThread;
    std::atomic<bool> audioDone{false};
    std::atomic<bool> videoDone{false};

    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    media::CodecPtr audioCodec;  // used by the audio thread while running
    media::CodecPtr videoCodec;  // used by the video thread while running
    bool outputOpen = false;
    media::PacketQueue audioQueue;
    media::PacketQueue videoQueue;

    std::atomic<double> videoClock{0};
    std::atomic<double> audioClock{0};
    std::atomic<double> frameStep{0};
    std::atomic<double> audioFrameDuration{0};
    std::atomic<int64_t> decodedPictures{0};
    std::atomic<int64_t> publishedPictures{0};

    std::mutex wakeLock;
    std::condition_variable wakeCond;
    uint64_t wakes = 0;  // guarded by wakeLock

    bool SeekPending() const { return seekRequest || seeking; }
    bool AudioPlayed() const { return hasAudio && audioEnabled; }
    bool VideoPlayed() const { return hasVideo && videoEnabled; }

    // Waits up to `ms` or until Wake; false once running is cleared.
    bool Idle(int ms) {
        std::unique_lock<std::mutex> lock(wakeLock);
        const uint64_t seen = wakes;
        wakeCond.wait_for(lock, std::chrono::milliseconds(ms),
                          [&] { return wakes != seen || !running; });
        return running;
    }
    void Wake() {
        {
            std::lock_guard<std::mutex> lock(wakeLock);
            ++wakes;
        }
        wakeCond.notify_all();
    }
    void WaitWhilePaused() {
        while (paused && running) {
            Idle(kIdleMs);
        }
    }
};

CMediaPlayer::CMediaPlayer()
    : m_pState(std::make_unique<PlayerState>()), m_pOutput(std::make_unique<LibWaveOut>()) {}

CMediaPlayer::~CMediaPlayer() {
    Close();
}

int CMediaPlayer::Open(const char* path, int width, int height) {
    PlayerState* s = m_pState.get();
    if (!s || s->running || !path || width <= 0 || height <= 0 || width > media::kMaxPictureSide ||
        height > media::kMaxPictureSide) {
        return -1;
    }
    // Negative for a size FFmpeg refuses to hold in one picture.
    const int length = av_image_get_buffer_size(AV_PIX_FMT_RGB24, width, height, 1);
    if (length <= 0) {
        return -1;
    }
    std::string error;
    media::FormatPtr format = media::OpenInput(path, &error);
    if (!format) {
        std::fprintf(stderr, "%s: %s\n", path, error.c_str());
        return -1;
    }
    int videoIndex = -1;
    int audioIndex = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* par = format->streams[i]->codecpar;
        if (par->codec_id == AV_CODEC_ID_NONE) {
            continue;
        }
        if (par->codec_type == AVMEDIA_TYPE_VIDEO && videoIndex < 0) {
            videoIndex = static_cast<int>(i);
        } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && audioIndex < 0) {
            audioIndex = static_cast<int>(i);
        }
    }
    if (videoIndex < 0 && audioIndex < 0) {
        std::fprintf(stderr, "%s: no audio or video stream\n", path);
        return -1;
    }
    av_dump_format(format.get(), 0, path, 0);

    {
        std::lock_guard<std::mutex> lock(m_oOutputLock);
        m_vPicture.assign(static_cast<size_t>(length), 0);
        m_nPictureLength = length;
    }
    m_nWidth = width;
    m_nHeight = height;
    s->width = width;
    s->height = height;
    s->audioEnabled = true;
    s->videoEnabled = true;
    s->hasAudio = audioIndex >= 0;
    s->hasVideo = videoIndex >= 0;
    s->videoIndex = videoIndex;
    s->audioIndex = audioIndex;
    s->fileName = path;
    s->durationUs =
        format->duration == AV_NOPTS_VALUE || format->duration < 0 ? 0 : format->duration;
    s->videoClock = 0;
    s->audioClock = 0;
    s->frameStep = 0;
    s->audioFrameDuration = 0;
    s->decodedPictures = 0;
    s->publishedPictures = 0;
    s->audioDone = false;
    s->videoDone = false;
    s->seekRequest = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (static_cast<int>(i) != videoIndex && static_cast<int>(i) != audioIndex) {
            format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    s->videoStream = videoIndex >= 0 ? format->streams[videoIndex] : nullptr;
    s->audioStream = audioIndex >= 0 ? format->streams[audioIndex] : nullptr;
    s->format = std::move(format);
    s->audioQueue.Reset();
    s->videoQueue.Reset();

    s->running = true;
    s->reading = true;
    if (s->AudioPlayed()) {
        s->audioCodec = media::OpenDecoder(s->audioStream, &error);
        if (!s->audioCodec) {
            std::fprintf(stderr, "Unsupported codec!\n");
        } else {
            m_pOutput->Init(kDefaultOutputDevice, kOutputRate, 16, kOutputChannels);
            s->outputOpen = true;
        }
        s->audioThread = std::thread(&CMediaPlayer::AudioThread, this);
    }
    if (s->VideoPlayed()) {
        s->videoCodec = media::OpenDecoder(s->videoStream, &error);
        if (!s->videoCodec) {
            std::fprintf(stderr, "Unsupported codec!\n");
        }
        s->videoThread = std::thread(&CMediaPlayer::VideoThread, this);
    }
    s->demuxAlive = true;
    s->demuxThread = std::thread(&CMediaPlayer::DemuxThread, this);
    return 0;
}

void CMediaPlayer::Close() {
    PlayerState* s = m_pState.get();
    if (!s) {
        return;
    }
    s->running = false;
    s->Wake();
    s->audioQueue.Close();
    s->videoQueue.Close();
    for (std::thread* t : {&s->demuxThread, &s->audioThread, &s->videoThread}) {
        if (t->joinable()) {
            t->join();
        }
    }
    if (s->outputOpen) {
        m_pOutput->Uint();
        s->outputOpen = false;
    }
    s->audioCodec.reset();
    s->videoCodec.reset();
    s->audioStream = nullptr;
    s->videoStream = nullptr;
    s->format.reset();
    s->audioEnabled = false;
    s->hasAudio = false;
    s->audioIndex = -1;
    s->videoEnabled = false;
    s->hasVideo = false;
    s->videoIndex = -1;
    s->durationUs = 0;
    {
        std::lock_guard<std::mutex> lock(m_oOutputLock);
        m_vPicture.clear();
        m_vPicture.shrink_to_fit();
        m_nPictureLength = 0;
    }
    s->reading = false;
    s->paused = false;
    s->seekRequest = false;
    s->videoClock = 0;
    s->audioClock = 0;
    s->frameStep = 0;
    s->audioFrameDuration = 0;
}

void CMediaPlayer::SetPause(bool paused) {
    m_pState->paused = paused;
    m_pState->Wake();
}

void CMediaPlayer::GetTimes(double& current, double& total) {
    const PlayerState* s = m_pState.get();
    total = s->running ? static_cast<double>(s->durationUs / 1000000) : 0.0;
    current = s->AudioPlayed() ? s->audioClock.load() : s->videoClock.load();
}

void CMediaPlayer::Seek(double seconds) {
    PlayerState* s = m_pState.get();
    if (!s->running || !s->demuxAlive || !(seconds >= 0) || seconds > s->durationUs / 1000000.0) {
        return;
    }
    s->seekTarget = static_cast<int64_t>(seconds * 1000000);
    s->seekFlags = kSeekFlags;
    s->seekRequest = true;
    s->Wake();
}

int CMediaPlayer::CopyFrame(unsigned char* dst) {
    if (!dst || !m_pState->running) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_oOutputLock);
    if (m_vPicture.empty() || m_nPictureLength <= 0) {
        return 0;
    }
    std::memcpy(dst, m_vPicture.data(), static_cast<size_t>(m_nPictureLength));
    return m_nPictureLength;
}

bool CMediaPlayer::IsRunning() const {
    return m_pState->running;
}

bool CMediaPlayer::IsFinished() const {
    const PlayerState* s = m_pState.get();
    return s->running && !s->reading && (!s->AudioPlayed() || s->audioDone) &&
           (!s->VideoPlayed() || s->videoDone);
}

int64_t CMediaPlayer::DecodedPictures() const {
    return m_pState->decodedPictures;
}

int64_t CMediaPlayer::PublishedPictures() const {
    return m_pState->publishedPictures;
}

void CMediaPlayer::Publish(const uint8_t* picture) {
    std::lock_guard<std::mutex> lock(m_oOutputLock);
    if (!m_vPicture.empty()) {
        std::memcpy(m_vPicture.data(), picture, m_vPicture.size());
    }
}

void CMediaPlayer::DemuxThread() {
    PlayerState* s = m_pState.get();
    const int64_t totalSeconds = s->durationUs / 1000000;
    double master = 0;
    media::PacketPtr packet(av_packet_alloc());
    if (!packet) {
        s->reading = false;
        return;
    }
    while (s->running) {
        if (s->paused) {
            s->Idle(kIdleMs);
            continue;
        }
        if (s->seekRequest) {
            s->seeking = true;
            s->seekRequest = false;
            const int64_t target = s->seekTarget;
            int stream = -1;
            int64_t timestamp = target;
            if (s->AudioPlayed()) {
                stream = s->audioIndex;
                timestamp = av_rescale_q(target, AVRational{1, 1000000}, s->audioStream->time_base);
            } else if (s->hasVideo) {
                stream = s->videoIndex;
                timestamp = av_rescale_q(target, AVRational{1, 1000000}, s->videoStream->time_base);
            }
            if (av_seek_frame(s->format.get(), stream, timestamp, s->seekFlags) < 0) {
                std::fprintf(stderr, "%s: error while seeking - %d\n", s->fileName.c_str(),
                             ++g_nSeekFailures);
                // Nothing more is read: the decoders play out what they hold.
                s->reading = false;
                s->demuxAlive = false;
                s->seeking = false;
                s->audioQueue.Wake();
                s->videoQueue.Wake();
                return;
            }
            if (s->hasAudio) {
                s->audioQueue.Flush();
            }
            if (s->hasVideo) {
                s->videoQueue.Flush();
            }
            const double restart = static_cast<double>(target / 1000000);
            s->audioClock = restart;
            s->videoClock = restart;
            // A seek back from the end reads the file again while a decoder
            // is there to take the packets; once both have played out the
            // end, only the clocks move.
            if ((s->AudioPlayed() && !s->audioDone) || (s->VideoPlayed() && !s->videoDone)) {
                s->reading = true;
            }
            s->seeking = false;
        }
        if (s->AudioPlayed()) {
            master = s->audioClock;
        } else if (s->VideoPlayed()) {
            master = s->videoClock;
        }
        const int audioPackets = s->AudioPlayed() ? s->audioQueue.Count() : 0;
        const int videoPackets = s->VideoPlayed() ? s->videoQueue.Count() : 0;
        const bool nearEnd =
            std::fabs(master - static_cast<double>(totalSeconds)) <= kNearEndSeconds;
        if ((nearEnd &&
             (audioPackets > kMaxAudioPacketsNearEnd || videoPackets > kMaxVideoPacketsNearEnd)) ||
            audioPackets > kMaxAudioPackets || videoPackets > kMaxVideoPackets) {
            s->Idle(kIdleMs);
            continue;
        }
        if (!s->reading) {
            s->Idle(kIdleMs);  // at the end: wait for a seek or Close
            continue;
        }
        const int ret = av_read_frame(s->format.get(), packet.get());
        if (ret == AVERROR(EAGAIN)) {
            s->Idle(kIdleMs);
            continue;
        }
        if (ret < 0) {
            s->reading = false;
            s->audioQueue.Wake();
            s->videoQueue.Wake();
            continue;
        }
        if (packet->stream_index == s->videoIndex && s->videoEnabled) {
            s->videoQueue.Put(packet.get());
        } else if (packet->stream_index == s->audioIndex && s->audioEnabled) {
            s->audioQueue.Put(packet.get());
        }
        av_packet_unref(packet.get());
    }
}

void CMediaPlayer::VideoThread() {
    PlayerState* s = m_pState.get();
    AVCodecContext* codec = s->videoCodec.get();
    media::FramePtr frame(av_frame_alloc());
    media::PacketPtr packet(av_packet_alloc());
    std::vector<uint8_t> converted(static_cast<size_t>(s->width) * s->height * 3);
    media::BottomUpConverter converter;
    const double step =
        media::FrameStepSeconds(s->videoStream->r_frame_rate, s->format->iformat->name);
    s->frameStep = step;
    int skip = 0;
    double lastClock = s->videoClock;
    int serial = -1;
    int lastSerial = -1;

    auto onFrame = [&](AVFrame* picture) {
        s->WaitWhilePaused();
        if (!s->running || s->SeekPending() || serial != s->videoQueue.Serial()) {
            return false;  // closing, or a seek (pending or done) made this picture stale
        }
        AddTo(s->videoClock, step);
        const int delay = media::VideoDelayMs(step, s->AudioPlayed(), s->videoClock, s->audioClock);
        if (delay > 0 && !s->Idle(delay)) {
            return false;
        }
        const bool ok = converter.Convert(picture, converted.data(), s->width, s->height);
        if (skip > 0) {
            --skip;
        }
        const double clock = s->videoClock;
        ++s->decodedPictures;
        if (std::fabs(clock - lastClock) > kClockJumpSeconds) {
            skip = kPicturesWithheldAfterJump;
        } else if (skip == 0 && ok) {
            Publish(converted.data());
            ++s->publishedPictures;
        }
        lastClock = clock;
        return true;
    };

    while (s->running && frame && packet) {
        s->WaitWhilePaused();
        const auto result = s->videoQueue.Get(packet.get(), serial, kIdleMs);
        if (result == media::PacketQueue::Result::kClosed) {
            break;
        }
        if (result == media::PacketQueue::Result::kEmpty) {
            // The end flag is cleared only after the last packet was queued.
            if (!s->reading && s->videoQueue.Count() == 0) {
                if (codec) {
                    serial = s->videoQueue.Serial();
                    media::DecodePacket(codec, nullptr, frame.get(), onFrame);
                }
                break;
            }
            continue;
        }
        if (serial != lastSerial) {
            if (codec && lastSerial >= 0) {
                avcodec_flush_buffers(codec);
            }
            lastSerial = serial;
        }
        if (codec && serial == s->videoQueue.Serial()) {
            media::DecodePacket(codec, packet.get(), frame.get(), onFrame);  // errors skipped
        }
        av_packet_unref(packet.get());
    }
    s->videoDone = true;
}

void CMediaPlayer::AudioThread() {
    PlayerState* s = m_pState.get();
    AVCodecContext* codec = s->audioCodec.get();
    media::FramePtr frame(av_frame_alloc());
    media::PacketPtr packet(av_packet_alloc());
    SwrContext* swr = nullptr;
    int inRate = 0;
    int inFormat = -1;
    AVChannelLayout inLayout{};
    AVChannelLayout outLayout = AV_CHANNEL_LAYOUT_STEREO;
    std::vector<uint8_t> output;
    bool firstFrame = true;
    bool fatal = false;
    int failures = 0;
    int serial = -1;
    int lastSerial = -1;

    auto play = [&](int samples) {
        const size_t bytes = static_cast<size_t>(samples) * kOutputBytesPerSample;
        media::ScaleSamples(reinterpret_cast<int16_t*>(output.data()), bytes / 2, m_dVolume.load());
        m_pOutput->PlaySamples(output.data(), static_cast<unsigned>(bytes));
    };
    auto room = [&](int samples) {
        const size_t bytes = static_cast<size_t>(samples) * kOutputBytesPerSample;
        if (output.size() < bytes) {
            output.resize(bytes);  // grown, never shrunk, for one file
        }
    };
    auto onFrame = [&](AVFrame* f) {
        s->WaitWhilePaused();
        if (!s->running || s->SeekPending() || serial != s->audioQueue.Serial()) {
            return false;
        }
        if (f->sample_rate <= 0 || f->nb_samples <= 0) {
            return true;
        }
        AVChannelLayout layout{};
        if (f->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && f->ch_layout.nb_channels > 0) {
            av_channel_layout_copy(&layout, &f->ch_layout);
        } else {
            av_channel_layout_default(&layout, f->ch_layout.nb_channels > 0
                                                   ? f->ch_layout.nb_channels
                                                   : codec->ch_layout.nb_channels);
        }
        if (!swr || f->sample_rate != inRate || f->format != inFormat ||
            av_channel_layout_compare(&layout, &inLayout) != 0) {
            swr_free(&swr);
            av_channel_layout_uninit(&inLayout);
            av_channel_layout_copy(&inLayout, &layout);
            inRate = f->sample_rate;
            inFormat = f->format;
            if (swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_S16, kOutputRate, &inLayout,
                                    static_cast<AVSampleFormat>(inFormat), inRate, 0,
                                    nullptr) < 0 ||
                swr_init(swr) < 0) {
                std::fprintf(stderr, "Failed to initialize the resampling context\n");
                swr_free(&swr);
                av_channel_layout_uninit(&layout);
                fatal = true;
                return false;
            }
        }
        av_channel_layout_uninit(&layout);
        if (firstFrame) {
            s->audioFrameDuration = static_cast<double>(f->nb_samples) / inRate;
            firstFrame = false;
        }
        // Each frame's own length, so frames of varying size keep the clock true.
        AddTo(s->audioClock, static_cast<double>(f->nb_samples) / inRate);
        const int outSamples = static_cast<int>(av_rescale_rnd(
            swr_get_delay(swr, inRate) + f->nb_samples, kOutputRate, inRate, AV_ROUND_UP));
        room(outSamples);
        uint8_t* out = output.data();
        const int converted = swr_convert(
            swr, &out, outSamples, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
        if (converted < 0) {
            fatal = true;
            return false;
        }
        play(converted);
        return true;
    };

    while (s->running && frame && packet && !fatal) {
        s->WaitWhilePaused();
        const auto result = s->audioQueue.Get(packet.get(), serial, kIdleMs);
        if (result == media::PacketQueue::Result::kClosed) {
            break;
        }
        if (result == media::PacketQueue::Result::kEmpty) {
            if (!s->reading && s->audioQueue.Count() == 0) {
                if (codec) {
                    serial = s->audioQueue.Serial();
                    media::DecodePacket(codec, nullptr, frame.get(), onFrame);
                    if (swr && !fatal && s->running) {
                        // The resampler's last samples.
                        const int rest = static_cast<int>(av_rescale_rnd(
                            swr_get_delay(swr, inRate), kOutputRate, inRate, AV_ROUND_UP));
                        if (rest > 0) {
                            room(rest);
                            uint8_t* out = output.data();
                            const int n = swr_convert(swr, &out, rest, nullptr, 0);
                            if (n > 0) {
                                play(n);
                            }
                        }
                    }
                }
                break;
            }
            continue;
        }
        if (serial != lastSerial) {
            if (codec && lastSerial >= 0) {
                avcodec_flush_buffers(codec);
                swr_free(&swr);  // drop the samples of before the seek
            }
            lastSerial = serial;
        }
        if (codec && serial == s->audioQueue.Serial()) {
            const int ret = media::DecodePacket(codec, packet.get(), frame.get(), onFrame);
            if (ret < 0 || !s->running) {
                if (++failures >= kMaxAudioFailures) {
                    av_packet_unref(packet.get());
                    break;
                }
            } else {
                failures = 0;
            }
        }
        av_packet_unref(packet.get());
    }
    swr_free(&swr);
    av_channel_layout_uninit(&inLayout);
    s->audioDone = true;
}
