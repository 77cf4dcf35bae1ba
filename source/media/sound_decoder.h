// The sound side of the media player, apart from its thread: a resampler to
// the output's format that frees what it holds on every path, and a decoder
// of one sound stream into blocks of that format on the player's time line
// that plays through damage. No threads of their own; each object is used by
// one thread at a time (the player's audio thread, or a test).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include "media/media_decode.h"

namespace media {

// 44.1 kHz 16-bit stereo, what LibWaveOut is opened for.
inline constexpr int kSoundRate = 44100;
inline constexpr int kSoundChannels = 2;
inline constexpr int kSoundBytesPerSample = 2 * kSoundChannels;

// Converts decoded sound frames to kSoundRate 16-bit interleaved stereo,
// remaking its libswresample context whenever the input's rate, format or
// channel layout changes. The output of the last call stays in Data() until
// the next.
class Resampler {
  public:
    Resampler() = default;
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Output samples (per channel) made of `frame`, or a negative error
    // when no context can be made for its format. `channels` stands in for
    // a frame that gives no channel count.
    int Convert(const AVFrame* frame, int channels);
    // The samples the context still holds, at the end of the stream.
    int Drain();
    // Forgets what the context holds (a seek).
    void Reset();
    uint8_t* Data() { return m_vOutput.data(); }
    int InputRate() const { return m_nInRate; }

  private:
    bool Remake(const AVFrame* frame, const AVChannelLayout& layout);
    void Room(int samples);
    SwrContext* m_pSwr = nullptr;
    int m_nInRate = 0;
    int m_nInFormat = -1;
    AVChannelLayout m_oInLayout{};
    std::vector<uint8_t> m_vOutput;  // grown, never shrunk
};

// Decodes one sound stream packet by packet into blocks of the output's
// format, each dated on the player's time line (the stream's time stamps less
// `origin`). A packet that fails to decode is skipped and the next one tried;
// the gap it leaves is filled with silence, so the sound keeps its time line.
// The stream is given up only when nothing decodes for kGiveUpSeconds of
// stream time.
class SoundDecoder {
  public:
    static constexpr double kGiveUpSeconds = 5.0;
    struct Block {
        double time = 0;      // where it starts, seconds
        double duration = 0;  // seconds
        uint8_t* data = nullptr;
        int samples = 0;  // per channel, kSoundBytesPerSample each
        bool silence = false;
    };
    // `codec` is not owned.
    SoundDecoder(AVCodecContext* codec, AVRational timeBase, double origin);
    SoundDecoder(const SoundDecoder&) = delete;
    SoundDecoder& operator=(const SoundDecoder&) = delete;

    // Decodes `packet` (null: the end, which drains the decoder and the
    // resampler) and hands each block to `onBlock`, which returns false to
    // stop. False once the stream is given up: nothing decoded for
    // kGiveUpSeconds, or no resampler for its format.
    bool Decode(const AVPacket* packet, const std::function<bool(const Block&)>& onBlock);
    // After a seek: what the decoder and the resampler hold is dropped and
    // the next block starts a new time line.
    void Flush();
    // The duration of the first frame decoded, 0 before.
    double FirstFrameDuration() const { return m_dFirstFrame; }
    // Seconds of stream whose packets failed since the last that decoded.
    double FailedSeconds() const { return m_dFailed; }

  private:
    bool Frame(AVFrame* frame, const std::function<bool(const Block&)>& onBlock);
    AVCodecContext* const m_pCodec;
    const AVRational m_oTimeBase;
    const double m_dOrigin;
    Resampler m_oResampler;
    FramePtr m_pFrame{av_frame_alloc()};
    std::vector<uint8_t> m_vSilence;
    double m_dNext = NAN;  // where the block after the last one starts
    double m_dFirstFrame = 0;
    double m_dFailed = 0;
    bool m_bGivenUp = false;
};

}  // namespace media
