/*
 * Turns the packets of one sound stream into stereo 16-bit blocks placed on a time line. Decode
 * passes a packet to DecodePacket, which calls Frame for a decoded frame; Frame dates it, has the
 * Resampler convert it, fills a short gap before it with silence and hands the blocks to the
 * callback. m_dNext, the end of the last block, links the calls: it dates frames without a time
 * stamp and reveals gaps. A null packet ends the stream and drains what the resampler still holds;
 * after a seek Flush must come before the next packet.
 */
#include "source/media/sound_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace media {

namespace {

// A block this much later than the end of the one before follows a gap (a
// packet that did not decode): silence fills it. Smaller offsets are the
// rounding of time stamps.
constexpr double kGapSeconds = 0.005;
// What a failed packet without a duration counts for: an AAC frame.
constexpr double kDefaultPacketSeconds = 1024.0 / 44100;

}  // namespace

Resampler::~Resampler() {
    swr_free(&m_pSwr);
    av_channel_layout_uninit(&m_oInLayout);
}

// Leaves the remembered input format alone; the null context alone makes the next Convert build a
// new one.
void Resampler::Reset() {
    swr_free(&m_pSwr);
}

// May move the buffer, so Data() has to be read after the conversion, not before.
void Resampler::Room(int samples) {
    const size_t bytes = static_cast<size_t>(samples) * kSoundBytesPerSample;
    if (m_vOutput.size() < bytes) {
        m_vOutput.resize(bytes);
    }
}

// `layout` is deep-copied because Convert frees its own copy right after. On failure the context
// is null again, so a later Convert starts afresh instead of using a half-made one.
bool Resampler::Remake(const AVFrame* frame, const AVChannelLayout& layout) {
    swr_free(&m_pSwr);
    av_channel_layout_uninit(&m_oInLayout);
    av_channel_layout_copy(&m_oInLayout, &layout);
    m_nInRate = frame->sample_rate;
    m_nInFormat = frame->format;
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&m_pSwr, &out, AV_SAMPLE_FMT_S16, kSoundRate, &m_oInLayout,
                            static_cast<AVSampleFormat>(m_nInFormat), m_nInRate, 0, nullptr) < 0 ||
        swr_init(m_pSwr) < 0) {
        swr_free(&m_pSwr);
        return false;
    }
    return true;
}

int Resampler::Convert(const AVFrame* frame, int channels) {
    AVChannelLayout layout{};
    if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC && frame->ch_layout.nb_channels > 0) {
        av_channel_layout_copy(&layout, &frame->ch_layout);
    } else {
        // A frame without a usable channel order gets the default layout for its channel count,
        // since the resampler needs one to mix down to stereo.
        av_channel_layout_default(
            &layout, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : channels);
    }
    bool ok = true;
    if (!m_pSwr || frame->sample_rate != m_nInRate || frame->format != m_nInFormat ||
        av_channel_layout_compare(&layout, &m_oInLayout) != 0) {
        ok = Remake(frame, layout);
    }
    av_channel_layout_uninit(&layout);
    if (!ok) {
        return AVERROR(EINVAL);
    }
    // Room for the new samples plus those still held from earlier calls, rounded up so none lack
    // space: 1024 samples at 48000 Hz with nothing held give 940.8, so 941.
    const int outSamples = static_cast<int>(av_rescale_rnd(
        swr_get_delay(m_pSwr, m_nInRate) + frame->nb_samples, kSoundRate, m_nInRate, AV_ROUND_UP));
    Room(outSamples);
    uint8_t* out = m_vOutput.data();
    return swr_convert(m_pSwr, &out, outSamples, const_cast<const uint8_t**>(frame->extended_data),
                       frame->nb_samples);
}

// Must run before Reset, which would throw these samples away. Returns 0 when there is no context,
// nothing is held or the conversion fails.
int Resampler::Drain() {
    if (!m_pSwr) {
        return 0;
    }
    const int rest = static_cast<int>(
        av_rescale_rnd(swr_get_delay(m_pSwr, m_nInRate), kSoundRate, m_nInRate, AV_ROUND_UP));
    if (rest <= 0) {
        return 0;
    }
    Room(rest);
    uint8_t* out = m_vOutput.data();
    return std::max(0, swr_convert(m_pSwr, &out, rest, nullptr, 0));
}

SoundDecoder::SoundDecoder(AVCodecContext* codec, AVRational timeBase, double origin)
    : m_pCodec(codec), m_oTimeBase(timeBase), m_dOrigin(origin) {}

void SoundDecoder::Flush() {
    if (m_pCodec) {
        avcodec_flush_buffers(m_pCodec);
    }
    m_oResampler.Reset();
    // NAN marks that no block came before, so the jump in time made by a seek is not taken for a
    // gap.
    m_dNext = NAN;
    m_dFailed = 0;
}

// Returns false both when the callback stops and when no resampler can be made; Decode tells them
// apart by m_bGivenUp.
bool SoundDecoder::Frame(AVFrame* f, const std::function<bool(const Block&)>& onBlock) {
    if (f->sample_rate <= 0 || f->nb_samples <= 0) {
        return true;
    }
    const int64_t ts = f->best_effort_timestamp;
    // The frame's own time; right after the sound before it when it has none.
    double time =
        ts == AV_NOPTS_VALUE ? NAN : static_cast<double>(ts) * av_q2d(m_oTimeBase) - m_dOrigin;
    if (std::isnan(time)) {
        time = std::isnan(m_dNext) ? 0 : m_dNext;
    }
    const double duration = static_cast<double>(f->nb_samples) / f->sample_rate;
    // Converted before the gap is handled: the silence lives in its own buffer, so the samples in
    // Data() survive the first callback.
    const int converted = m_oResampler.Convert(f, m_pCodec ? m_pCodec->ch_layout.nb_channels : 2);
    if (converted < 0) {
        std::fprintf(stderr, "Failed to initialize the resampling context\n");
        m_bGivenUp = true;
        return false;
    }
    if (m_dFirstFrame == 0) {
        m_dFirstFrame = duration;
    }
    const double gap = std::isnan(m_dNext) ? 0 : time - m_dNext;
    // Longer jumps are not filled, which bounds the silence to under 5 s. A gap of 0.02 s gives
    // 882 samples, or 3528 bytes.
    if (gap > kGapSeconds && gap < kGiveUpSeconds) {
        // What the skipped packets held, as silence.
        const int samples = static_cast<int>(std::lround(gap * kSoundRate));
        m_vSilence.assign(static_cast<size_t>(samples) * kSoundBytesPerSample, 0);
        Block quiet{m_dNext, gap, m_vSilence.data(), samples, true};
        if (!onBlock(quiet)) {
            return false;
        }
    }
    // Counted from the frame's own time and input length, not from the converted samples, as the
    // resampler may hold some back; rounding errors thus do not add up from frame to frame.
    m_dNext = time + duration;
    Block block{time, duration, m_oResampler.Data(), converted, false};
    return onBlock(block);
}

bool SoundDecoder::Decode(const AVPacket* packet,
                          const std::function<bool(const Block&)>& onBlock) {
    // Giving up is final: Flush does not clear m_bGivenUp.
    if (m_bGivenUp || !m_pCodec || !m_pFrame) {
        return false;
    }
    bool decoded = false;
    bool stopped = false;
    const int ret = DecodePacket(m_pCodec, packet, m_pFrame.get(), [&](AVFrame* f) {
        decoded = true;
        stopped = !Frame(f, onBlock);
        return !stopped;
    });
    if (m_bGivenUp) {
        return false;
    }
    // After a stop the resampler is not drained, so the callback gets no further block; the end of
    // the stream returns true either way.
    if (!packet) {
        // The resampler's last samples.
        const int rest = stopped ? 0 : m_oResampler.Drain();
        if (rest > 0 && !std::isnan(m_dNext)) {
            const double duration = static_cast<double>(rest) / kSoundRate;
            Block block{m_dNext, duration, m_oResampler.Data(), rest, false};
            m_dNext += duration;
            onBlock(block);
        }
        return true;
    }
    // A packet that gave at least one frame before its error does not count as failed.
    if (ret < 0 && !decoded) {
        // Skipped; counted by the stream time it held.
        double seconds = packet->duration > 0 ? packet->duration * av_q2d(m_oTimeBase) : 0;
        if (seconds <= 0) {
            // Without a duration the first frame's length stands in, then the default: at 1024 /
            // 44100 s each, the 216th failure in a row passes 5 s.
            seconds = m_dFirstFrame > 0 ? m_dFirstFrame : kDefaultPacketSeconds;
        }
        m_dFailed += seconds;
        if (m_dFailed >= kGiveUpSeconds) {
            std::fprintf(stderr, "The sound gave up: nothing decoded for %.1f s\n", m_dFailed);
            m_bGivenUp = true;
            return false;
        }
        return true;
    }
    // Only failures in a row add up; one packet that gets through starts the count again.
    m_dFailed = 0;
    return true;
}

}  // namespace media
