// Deinterlacing of the pictures a decoder marks interlaced (a 1080i
// broadcast recording), through libavfilter's bwdif: one picture out for
// each picture in, a picture later. Pictures of a stream that has shown no
// interlaced one pass straight through at no cost; once one has, every
// picture goes through the filter (which leaves those not marked as they
// are), so they stay in order. No threads of its own; used by the player's
// video thread alone.
#pragma once

#include <cstdint>
#include <functional>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavutil/frame.h>
}

#include "media/media_decode.h"

namespace media {

class Deinterlacer {
  public:
    // `timeBase`: the stream's, which the pictures' time stamps count in.
    explicit Deinterlacer(AVRational timeBase) : m_oTimeBase(timeBase) {}
    ~Deinterlacer();
    Deinterlacer(const Deinterlacer&) = delete;
    Deinterlacer& operator=(const Deinterlacer&) = delete;

    // Hands `frame`, or what the filter makes of it, to `onPicture` (false:
    // stop). Returns what `onPicture` returned last (true when it was not
    // called). A filter that cannot be set up passes the pictures as they
    // are.
    bool Process(AVFrame* frame, const std::function<bool(AVFrame*)>& onPicture);
    // The end of the stream: the picture the filter still holds.
    void Drain(const std::function<bool(AVFrame*)>& onPicture);
    // A seek: what the filter holds is dropped.
    void Reset();
    // Whether pictures go through the filter.
    bool Active() const { return m_pGraph != nullptr; }

  private:
    bool Setup(const AVFrame* frame);
    bool Pull(const std::function<bool(AVFrame*)>& onPicture);
    const AVRational m_oTimeBase;
    AVFilterGraph* m_pGraph = nullptr;
    AVFilterContext* m_pSource = nullptr;  // owned by m_pGraph
    AVFilterContext* m_pSink = nullptr;    // owned by m_pGraph
    bool m_bSeenInterlaced = false;
    bool m_bFailed = false;
    // What the graph was made for.
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nFormat = -1;
    FramePtr m_pOut{av_frame_alloc()};
};

}  // namespace media
