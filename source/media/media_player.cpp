// Threads of an open file, all started by Open and joined by Close:
// - the demultiplexer reads packets into the two packet queues, holding back
//   while they are full, and carries out seeks (flushing both queues);
// - the video thread decodes (deinterlacing pictures marked interlaced)
//   and, when the sound heard reaches a picture's own time (without sound:
//   its time stamp on the wall clock), publishes it: a reference to the decoded picture, swapped in
//   under m_oOutputLock. It is converted only when the frame thread asks for
//   it (CopyFrame, under m_oConvertLock): the 50 ms slots decide which
//   pictures are converted, not the file's frame rate;
// - the audio thread decodes and resamples to 44.1 kHz 16-bit stereo
//   (SoundDecoder, which skips packets that fail), applies the volume and
//   plays through LibWaveOut, whose back-pressure gives it its real-time
//   pace; after Open or a seek its first sound waits at the start gate for
//   the video thread's first picture, so both start together.
// Both decoders date what they decode by its time stamps, on one time line
// that starts where the earlier of the two streams starts. The sound heard
// is the audio clock (the end of what was given to LibWaveOut) less what the
// output still holds, which LibWaveOut tells from any thread.
// Flags and clocks shared between them are atomics in PlayerState; threads
// idle on PlayerState's wake condition (paused, queues full, end of file)
// and every Close, SetPause or Seek wakes them. No thread holds two locks,
// but CopyFrame and Close, which take m_oOutputLock inside m_oConvertLock.
// At the end of the file the demultiplexer opens the file that follows
// (PrepareNextInput) with no lock held and leaves it under m_oPreparedLock.
#include "source/media/media_player.h"

#include <sys/stat.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "media/media_decode.h"
#include "source/media/deinterlacer.h"
#include "source/media/packet_queue.h"
#include "source/media/sound_decoder.h"
#include "source/media/wave_out.h"
#include "source/video_mgr.h"

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

constexpr int kOutputRate = media::kSoundRate;
constexpr int kOutputChannels = media::kSoundChannels;
constexpr int kOutputBytesPerSample = media::kSoundBytesPerSample;  // 16-bit stereo
constexpr unsigned kDefaultOutputDevice = 0xFFFFFFFF;               // the system's default output
// Land on the key picture at or before the target, so the pictures from the
// target on can be decoded.
constexpr int kSeekFlags = AVSEEK_FLAG_BACKWARD;
constexpr int kIdleMs = 10;
constexpr int kStillTickMs = 50;  // a still picture's clock moves on this often
// Queue limits: enough read-ahead for smooth playback, bounded memory; near
// the end of the file the queues are kept short.
constexpr int kMaxAudioPackets = 400;
constexpr int kMaxVideoPackets = 100;
constexpr int kMaxAudioPacketsNearEnd = 40;
constexpr int kMaxVideoPacketsNearEnd = 10;
constexpr double kNearEndSeconds = 2.0;
// Time stamps are rounded to their stream's time base; a picture or sound
// this close to the restart point of a seek counts as at it.
constexpr double kRestartSlack = 0.001;
// Two pictures further apart than this are not neighbours (a gap in the
// file): the later one is paced as if one frame step came before it.
constexpr double kMaxPictureInterval = 1.0;
// The first picture after Open or a seek waits at most this long for the
// sound to reach it: the sound still in the output from before a seek plays
// out first (the output's queue and buffer, under 0.2 s), and a sound that
// never comes must not hold the pictures back.
constexpr double kMaxRestartWaitSeconds = 1.0;
// The frame thread takes the latest picture once a slot, so a picture is seen
// half a slot after it is published on average: paced against the sound, it
// is published that much ahead, and what the channel shows is centred on
// what is heard.
constexpr double kSlotLeadSeconds = CFrameSlotClock::kPeriodMs / 2 / 1000.0;
// A picture paced by its own time stamp this late (a decoder that cannot keep
// up) is shown at once and the pictures after it are paced from it.
constexpr double kMaxLateSeconds = 0.5;

// Seek failures of every player in the process, numbered in the message.
std::atomic<int> g_nSeekFailures{0};

// Seconds on the player's time line of a decoded frame, or NaN when it has
// no time stamp.
double FrameSeconds(const AVFrame* frame, AVRational timeBase, double origin) {
    const int64_t ts = frame->best_effort_timestamp;
    return ts == AV_NOPTS_VALUE ? NAN : static_cast<double>(ts) * av_q2d(timeBase) - origin;
}

using Clock = std::chrono::steady_clock;

Clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// When a picture of `time` seconds, `interval` after the picture before it,
// is due, paced against `heard`, the sound heard at `now`. The pacing rules
// give an early picture 1.4 and a late one 0.6 of its interval: an early
// one waits until the sound reaches it, but no longer than that (the first
// one after Open or a seek, `restarting`, up to kMaxRestartWaitSeconds); a
// late one follows the picture before, shown at `lastShown`, after 0.6 of
// its interval, at once when that has passed.
Clock::time_point PictureDueWithSound(Clock::time_point now, Clock::time_point lastShown,
                                      double time, double interval, double heard, bool restarting) {
    const int delayMs = media::VideoDelayMs(interval, true, time, heard);
    if (time >= heard) {
        const double longest = restarting ? kMaxRestartWaitSeconds : delayMs / 1000.0;
        return now + Seconds(std::min(time - heard, longest));
    }
    return lastShown + std::chrono::milliseconds(delayMs);
}

// What tells a file apart from the one opened before under the same path:
// the same file (device and inode), its size and its modification time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedNs = 0;
    bool operator==(const FileStamp& o) const {
        return device == o.device && inode == o.inode && size == o.size &&
               modifiedNs == o.modifiedNs;
    }
};

bool StampOf(const std::string& path, FileStamp& stamp) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return false;
    }
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

}  // namespace

// A file opened and analysed ahead of its Open.
struct CMediaPlayer::PreparedInput {
    std::string path;
    FileStamp stamp;  // taken before the open, so a change during it counts
    media::FormatPtr format;
};

// A file that is one picture: an image demultiplexer (image2, png_pipe,
// jpeg_pipe, …) or a video stream of one frame.
bool IsStillPicture(const AVFormatContext* format, const AVStream* video) {
    if (video == nullptr) {
        return false;
    }
    const std::string name = format->iformat != nullptr ? format->iformat->name : "";
    const bool imageFormat =
        name == "image2" || (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
    return imageFormat || video->nb_frames == 1;
}

struct PlayerState {
    media::FormatPtr format;  // used by the demultiplexer while running
    int videoIndex = -1;
    int audioIndex = -1;
    int width = 0;
    int height = 0;
    int64_t durationUs = 0;  // the container's duration, 0 when unknown
    // Where the time line starts: the earlier start of the streams played,
    // in their time stamps' seconds (a transport stream starts at 1.4 s).
    double origin = 0;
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
    // The whole second the last seek restarts at; the decoders drop what
    // comes before it. Set before the queues start their new serial.
    std::atomic<double> restartAt{0};
    // Seeks carried out since Open, counted with restartAt: restart n is
    // the nth. The sound of a restart waits for its first picture (up to
    // kMaxRestartWaitSeconds), so both start together whatever the picture
    // takes to decode; the video thread tells it is there in pictureReadyFor.
    std::atomic<int> restarts{0};
    std::atomic<int> pictureReadyFor{-1};
    // Set by Open before the threads start: the video thread will convert
    // pictures for every restart (a decoder, and not a still cover picture
    // that comes once). Atomic: the frame thread asks PicturesToCome.
    std::atomic<bool> picturesFollow{false};
    // A still picture (one picture, no sound): it stays for its set time.
    std::atomic<bool> still{false};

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

    std::atomic<double> videoClock{0};  // the end of the picture shown last
    std::atomic<double> audioClock{0};  // the end of the sound given to the output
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
    media::FormatPtr format = TakePreparedInput(path);
    const bool prepared = format != nullptr;
    if (!format) {
        format = media::OpenInput(path, &error);
    }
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
        std::lock_guard<std::mutex> convert(m_oConvertLock);
        m_vPicture.assign(static_cast<size_t>(length), 0);
        m_nPictureLength = length;
        m_oTurn = videoIndex >= 0 ? media::StreamOrientation(format->streams[videoIndex])
                                  : media::Orientation{};
        std::lock_guard<std::mutex> lock(m_oOutputLock);
        av_frame_unref(m_pPending.get());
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
    double origin = NAN;
    for (int index : {videoIndex, audioIndex}) {
        const AVStream* st = index >= 0 ? format->streams[index] : nullptr;
        if (st && st->start_time != AV_NOPTS_VALUE) {
            const double start = static_cast<double>(st->start_time) * av_q2d(st->time_base);
            origin = std::isnan(origin) ? start : std::min(origin, start);
        }
    }
    if (std::isnan(origin)) {
        origin = format->start_time == AV_NOPTS_VALUE ? 0 : format->start_time / 1e6;
    }
    s->origin = origin;
    s->restartAt = -INFINITY;  // nothing to drop before the first seek
    s->restarts = 0;
    s->pictureReadyFor = -1;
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
    s->still = audioIndex < 0 && IsStillPicture(format.get(), s->videoStream);
    if (s->still) {
        s->durationUs = static_cast<int64_t>(m_dStillSeconds.load() * 1000000);
    }
    s->format = std::move(format);
    s->audioQueue.Reset();
    s->videoQueue.Reset();

    // Pictures are expected from the moment the file runs (the play list
    // holds the last file's picture for them); a decoder that cannot open
    // takes that back below.
    s->picturesFollow =
        s->VideoPlayed() && !(s->videoStream->disposition & AV_DISPOSITION_ATTACHED_PIC);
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
    }
    if (s->VideoPlayed()) {
        s->videoCodec = media::OpenDecoder(s->videoStream, &error);
        if (!s->videoCodec) {
            std::fprintf(stderr, "Unsupported codec!\n");
            s->picturesFollow = false;
        }
    }
    // Both decoders are open before either thread starts: the audio thread
    // reads picturesFollow.
    if (s->AudioPlayed()) {
        s->audioThread = std::thread(&CMediaPlayer::AudioThread, this);
    }
    if (s->VideoPlayed()) {
        s->videoThread = std::thread(&CMediaPlayer::VideoThread, this);
    }
    s->demuxAlive = true;
    s->demuxThread = std::thread(&CMediaPlayer::DemuxThread, this);
    if (prepared) {
        ++m_nPreparedOpens;
    }
    return 0;
}

media::FormatPtr CMediaPlayer::TakePreparedInput(const std::string& path) {
    std::unique_ptr<PreparedInput> prepared;
    {
        std::lock_guard<std::mutex> lock(m_oPreparedLock);
        prepared = std::move(m_pPrepared);
    }
    FileStamp now;
    if (!prepared || prepared->path != path || !StampOf(path, now) || !(now == prepared->stamp)) {
        return nullptr;  // freed here, outside the lock
    }
    return std::move(prepared->format);
}

void CMediaPlayer::DiscardPreparedInput() {
    std::unique_ptr<PreparedInput> prepared;
    std::lock_guard<std::mutex> lock(m_oPreparedLock);
    prepared = std::move(m_pPrepared);
}

std::string CMediaPlayer::PreparedPath() const {
    std::lock_guard<std::mutex> lock(m_oPreparedLock);
    return m_pPrepared ? m_pPrepared->path : std::string();
}

void CMediaPlayer::PrepareNextInput() {
    if (!m_fnNextFile) {
        return;
    }
    auto next = std::make_unique<PreparedInput>();
    next->path = m_fnNextFile();
    if (next->path.empty() || !StampOf(next->path, next->stamp)) {
        return;
    }
    // A file that cannot be opened now is left to Open, which reports it.
    next->format = media::OpenInput(next->path.c_str(), nullptr);
    if (!next->format) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_oPreparedLock);
    std::swap(m_pPrepared, next);
    // The one it replaces (if any) is freed after the lock is released: `next`
    // is declared before `lock`.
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
    s->still = false;
    s->audioEnabled = false;
    s->hasAudio = false;
    s->audioIndex = -1;
    s->videoEnabled = false;
    s->hasVideo = false;
    s->videoIndex = -1;
    s->durationUs = 0;
    {
        std::lock_guard<std::mutex> convert(m_oConvertLock);
        m_vPicture.clear();
        m_vPicture.shrink_to_fit();
        m_nPictureLength = 0;
        av_frame_unref(m_pConverting.get());
        std::lock_guard<std::mutex> lock(m_oOutputLock);
        av_frame_unref(m_pPending.get());
    }
    s->reading = false;
    s->paused = false;
    s->seekRequest = false;
    s->picturesFollow = false;
    s->videoClock = 0;
    s->audioClock = 0;
    s->frameStep = 0;
    s->audioFrameDuration = 0;
}

void CMediaPlayer::SetPause(bool paused) {
    m_pState->paused = paused;
    m_pOutput->Pause(paused);  // what the device still holds waits for the resume
    m_pState->Wake();
}

double CMediaPlayer::HeardAudioClock() const {
    return m_pState->audioClock - m_pOutput->Latency();
}

void CMediaPlayer::GetTimes(double& current, double& total) {
    const PlayerState* s = m_pState.get();
    total = s->running ? static_cast<double>(s->durationUs / 1000000) : 0.0;
    current = s->AudioPlayed() ? std::max(0.0, HeardAudioClock()) : s->videoClock.load();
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
    std::lock_guard<std::mutex> convert(m_oConvertLock);
    if (m_vPicture.empty() || m_nPictureLength <= 0 || !m_pConverting) {
        return 0;
    }
    {
        // The newest picture, if one came since the last call; the video
        // thread goes on at once.
        std::lock_guard<std::mutex> lock(m_oOutputLock);
        if (m_pPending && m_pPending->buf[0] != nullptr) {
            av_frame_unref(m_pConverting.get());
            av_frame_move_ref(m_pConverting.get(), m_pPending.get());
        }
    }
    if (m_pConverting->buf[0] != nullptr) {
        // A picture that cannot be converted leaves the one before.
        m_oConverter.Convert(m_pConverting.get(), m_vPicture.data(), m_nWidth, m_nHeight, m_oTurn,
                             m_oFit);
        av_frame_unref(m_pConverting.get());
    }
    std::memcpy(dst, m_vPicture.data(), static_cast<size_t>(m_nPictureLength));
    return m_nPictureLength;
}

void CMediaPlayer::SetFit(media::Fit fit) {
    std::lock_guard<std::mutex> convert(m_oConvertLock);
    m_oFit = fit;
}

bool CMediaPlayer::IsRunning() const {
    return m_pState->running;
}

bool CMediaPlayer::IsFinished() const {
    const PlayerState* s = m_pState.get();
    // The sound is played out once the output holds none of it either.
    return s->running && !s->reading &&
           (!s->AudioPlayed() || (s->audioDone && m_pOutput->Latency() <= 0)) &&
           (!s->VideoPlayed() || s->videoDone);
}

bool CMediaPlayer::PicturesToCome() const {
    const PlayerState* s = m_pState.get();
    return s->running && s->picturesFollow && !s->videoDone;
}

int64_t CMediaPlayer::DecodedPictures() const {
    return m_pState->decodedPictures;
}

int64_t CMediaPlayer::PublishedPictures() const {
    return m_pState->publishedPictures;
}

void CMediaPlayer::Publish(const AVFrame* picture) {
    std::lock_guard<std::mutex> lock(m_oOutputLock);
    if (!m_pPending) {
        return;
    }
    // A picture nobody took in time is dropped unconverted.
    av_frame_unref(m_pPending.get());
    av_frame_ref(m_pPending.get(), picture);
}

void CMediaPlayer::DemuxThread() {
    PlayerState* s = m_pState.get();
    const int64_t totalSeconds = s->durationUs / 1000000;
    double master = 0;
    bool preparedNext = false;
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
            // Both restart at the target's whole second: the seek goes to the
            // key picture at or before it (on the video stream when there is
            // one), and the decoders drop what comes before it.
            const int64_t restartUs = s->seekTarget / 1000000 * 1000000;
            const int64_t target = restartUs + std::llround(s->origin * 1e6);
            int stream = -1;
            int64_t timestamp = target;
            const bool stills =
                s->hasVideo && (s->videoStream->disposition & AV_DISPOSITION_ATTACHED_PIC);
            if (s->hasVideo && !stills) {
                stream = s->videoIndex;
                timestamp = av_rescale_q(target, AVRational{1, 1000000}, s->videoStream->time_base);
            } else if (s->AudioPlayed()) {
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
            const double restart = static_cast<double>(restartUs / 1000000);
            s->restartAt = restart;
            ++s->restarts;
            if (s->hasAudio) {
                s->audioQueue.Flush();
            }
            if (s->hasVideo) {
                s->videoQueue.Flush();
            }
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
            // Everything is read; while the decoders play out what they
            // hold, the file that follows is opened (once per file: a seek
            // back from the end reads it to its end again).
            if (!preparedNext && s->running) {
                preparedNext = true;
                PrepareNextInput();
            }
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
    const double step = media::FrameStepSeconds(s->videoStream->r_frame_rate);
    const AVRational timeBase = s->videoStream->time_base;
    s->frameStep = step;
    double restartAt = s->restartAt;
    int restart = s->restarts;
    double previous = NAN;   // the time of the picture before, NaN after a seek
    bool restarting = true;  // no picture shown since Open or the last seek
    Clock::time_point lastShown{};
    int serial = -1;
    int lastSerial = -1;

    auto stale = [&] {
        // Closing, or a seek (pending or done) made this picture stale.
        return !s->running || s->SeekPending() || serial != s->videoQueue.Serial();
    };
    // Without sound each picture is due at its own time stamp on a wall
    // clock anchored at the first picture after Open, a seek, a pause or the
    // end of the sound; a gap in the file or a decoder that fell far behind
    // moves the anchor instead of rushing or stalling the pictures.
    bool anchored = false;
    Clock::time_point anchorWall{};
    double anchorTime = 0;
    double lastDueTime = NAN;
    auto dueAlone = [&](Clock::time_point now, double time, double interval) {
        const bool jump = !std::isnan(lastDueTime) &&
                          (time < lastDueTime || time - lastDueTime >= kMaxPictureInterval);
        if (!anchored || restarting || jump) {
            // The first picture at once; after a gap, one interval on.
            anchorWall =
                anchored && !restarting ? std::max(now, lastShown + Seconds(interval)) : now;
            anchorTime = time;
            anchored = true;
        }
        lastDueTime = time;
        Clock::time_point at = anchorWall + Seconds(time - anchorTime);
        if (at + Seconds(kMaxLateSeconds) < now) {
            anchorWall = now;
            anchorTime = time;
            at = now;
        }
        return at;
    };
    // When the picture is due. Once the sound has played out (or its
    // decoder gave up) the pictures go on by their own time stamps, as in a
    // file without sound.
    auto due = [&](double time, double interval) {
        const Clock::time_point now = Clock::now();
        if (!s->AudioPlayed() || s->audioDone) {
            return dueAlone(now, time, interval);
        }
        anchored = false;
        return PictureDueWithSound(now, lastShown, time - kSlotLeadSeconds, interval,
                                   HeardAudioClock(), restarting);
    };
    auto onFrame = [&](AVFrame* picture) {
        s->WaitWhilePaused();
        if (stale()) {
            return false;
        }
        // The picture's own time; one frame step on for a picture without.
        double time = FrameSeconds(picture, timeBase, s->origin);
        if (std::isnan(time)) {
            time = std::isnan(previous) ? std::max(restartAt, 0.0) : previous + step;
        }
        const double gap = time - previous;  // NaN for the first picture
        const double interval = gap > 0 && gap < kMaxPictureInterval ? gap : step;
        previous = time;
        if (time < restartAt - kRestartSlack) {
            return true;  // before the restart point of a seek: only decoded to reach it
        }
        Clock::time_point showAt = due(time, interval);
        // Converted later, and only if a slot takes it (CopyFrame); a
        // picture the converter could never take is not published.
        const bool ok = media::BottomUpConverter::TakesSize(picture);
        if (restarting && !stale()) {
            s->pictureReadyFor = restart;  // the sound may start
            s->Wake();
        }
        for (;;) {
            if (stale()) {
                return false;
            }
            if (s->paused) {
                s->WaitWhilePaused();  // the sound stood still as well
                anchored = false;      // the wall clock did not
                showAt = due(time, interval);
                continue;
            }
            const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(showAt - Clock::now());
            if (wait.count() <= 0) {
                break;
            }
            s->Idle(static_cast<int>(wait.count()));
        }
        lastShown = Clock::now();
        restarting = false;
        s->videoClock = time + interval;  // the end of this picture
        ++s->decodedPictures;
        if (ok) {
            Publish(picture);
            ++s->publishedPictures;
        }
        return true;
    };

    // Pictures marked interlaced are deinterlaced before they are paced.
    media::Deinterlacer deinterlacer(timeBase);
    auto onDecoded = [&](AVFrame* picture) { return deinterlacer.Process(picture, onFrame); };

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
                    media::DecodePacket(codec, nullptr, frame.get(), onDecoded);
                    if (!stale()) {
                        deinterlacer.Drain(onFrame);
                    }
                }
                break;
            }
            continue;
        }
        if (serial != lastSerial) {
            // A new serial starts with Open or a seek, maybe one carried out
            // before the first packet came.
            if (codec && lastSerial >= 0) {
                avcodec_flush_buffers(codec);
                deinterlacer.Reset();
            }
            restartAt = s->restartAt;
            restart = s->restarts;
            previous = NAN;
            restarting = true;
            lastSerial = serial;
        }
        if (codec && serial == s->videoQueue.Serial()) {
            media::DecodePacket(codec, packet.get(), frame.get(), onDecoded);  // errors skipped
        }
        av_packet_unref(packet.get());
    }
    if (s->still) {
        HoldStillPicture();
    }
    s->videoDone = true;
    SignalIfPlayedOut();
}

void CMediaPlayer::HoldStillPicture() {
    PlayerState* s = m_pState.get();
    const double seconds = m_dStillSeconds.load();
    double shown = 0;
    Clock::time_point last = Clock::now();
    while (s->running && shown < seconds) {
        s->Idle(kStillTickMs);
        const Clock::time_point now = Clock::now();
        if (!s->paused) {
            shown += std::chrono::duration<double>(now - last).count();
        }
        last = now;
        s->videoClock = std::min(shown, seconds);  // the progress the list reports
    }
}

// The start of the sound after Open or a seek: its first block waits for the
// first picture of the same restart, so both start together, but no longer
// than kMaxRestartWaitSeconds (a picture that never comes must not hold the
// sound). Used by the audio thread alone.
class CMediaPlayer::StartGate {
  public:
    // A new restart: the gate closes.
    void Arm(int restart) {
        m_nRestart = restart;
        m_bOpen = false;
    }
    bool IsOpen() const { return m_bOpen; }
    // Waits for the picture; false when `stale` (Close, a seek) cut the wait
    // short, and the gate stays closed.
    bool Pass(PlayerState* s, const std::function<bool()>& stale) {
        const Clock::time_point until = Clock::now() + Seconds(kMaxRestartWaitSeconds);
        while (s->picturesFollow && !s->videoDone && s->pictureReadyFor != m_nRestart &&
               Clock::now() < until) {
            if (stale()) {
                return false;
            }
            s->Idle(kIdleMs);
        }
        m_bOpen = true;
        return true;
    }

  private:
    int m_nRestart = 0;
    bool m_bOpen = false;
};

void CMediaPlayer::AudioThread() {
    PlayerState* s = m_pState.get();
    media::PacketPtr packet(av_packet_alloc());
    media::SoundDecoder decoder(s->audioCodec.get(), s->audioStream->time_base, s->origin);
    StartGate gate;
    int serial = -1;
    int lastSerial = -1;
    double restartAt = s->restartAt;
    gate.Arm(s->restarts);
    bool firstBlock = true;

    auto stale = [&] {
        return !s->running || s->SeekPending() || serial != s->audioQueue.Serial();
    };
    auto onBlock = [&](const media::SoundDecoder::Block& block) {
        s->WaitWhilePaused();
        if (stale()) {
            return false;
        }
        if (block.time + block.duration <= restartAt + kRestartSlack) {
            return true;  // before the restart point of a seek: nothing is played
        }
        if (firstBlock && !block.silence) {
            s->audioFrameDuration = decoder.FirstFrameDuration();
            firstBlock = false;
        }
        // A block across the restart point plays from it on.
        const int skip =
            block.time < restartAt
                ? std::min(block.samples,
                           static_cast<int>(std::lround((restartAt - block.time) * kOutputRate)))
                : 0;
        if (block.samples <= skip) {
            return true;
        }
        if (!gate.IsOpen() && !gate.Pass(s, stale)) {
            return false;
        }
        // Set before the samples are queued, so the clock less what the
        // output holds never counts them twice.
        s->audioClock = block.time + block.duration;
        uint8_t* from = block.data + static_cast<size_t>(skip) * kOutputBytesPerSample;
        const size_t bytes = static_cast<size_t>(block.samples - skip) * kOutputBytesPerSample;
        if (!block.silence) {
            media::ScaleSamples(reinterpret_cast<int16_t*>(from), bytes / 2, m_dVolume.load());
        }
        m_pOutput->PlaySamples(from, static_cast<unsigned>(bytes));
        return true;
    };

    // False once the stream is given up (or its decoder never opened): the
    // packets are still taken, so the demultiplexer is never held up by a
    // full queue, and the pictures go on alone.
    bool alive = s->audioCodec != nullptr;
    while (s->running && packet) {
        s->WaitWhilePaused();
        const auto result = s->audioQueue.Get(packet.get(), serial, kIdleMs);
        if (result == media::PacketQueue::Result::kClosed) {
            break;
        }
        if (result == media::PacketQueue::Result::kEmpty) {
            if (!s->reading && s->audioQueue.Count() == 0) {
                serial = s->audioQueue.Serial();
                if (alive) {
                    decoder.Decode(nullptr, onBlock);  // what the decoders still hold
                }
                break;
            }
            continue;
        }
        if (serial != lastSerial) {
            // As in the video thread.
            if (lastSerial >= 0) {
                decoder.Flush();  // drop the sound of before the seek
            }
            restartAt = s->restartAt;
            gate.Arm(s->restarts);
            lastSerial = serial;
        }
        if (alive && serial == s->audioQueue.Serial()) {
            // A packet that fails is skipped; false once nothing decodes
            // for a while.
            alive = decoder.Decode(packet.get(), onBlock);
            if (!alive) {
                s->audioDone = true;  // the pictures are paced alone from here
                s->Wake();
            }
        }
        av_packet_unref(packet.get());
    }
    s->audioDone = true;
    // What the output still holds plays out first; Close or a pause ends
    // the wait early (a pause: the next look finds the file not finished).
    while (m_pPlayedOut && s->running && !s->paused && m_pOutput->Latency() > 0) {
        s->Idle(kIdleMs);
    }
    SignalIfPlayedOut();
}

void CMediaPlayer::SignalIfPlayedOut() {
    if (m_pPlayedOut && IsFinished()) {
        m_pPlayedOut->Set();
    }
}
