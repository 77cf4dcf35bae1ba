// CSlideRhythm: the slide engine's tick clock. A tick is due once a period has
// passed since the previous tick's scheduled time; taking it advances that
// time by exactly one period, so ticks missed while playing (a slow tick, a
// long decode) run back to back until the clock has caught up. The rhythm
// starts afresh whenever the show starts or resumes, so time spent stopped or
// paused is not made up in a burst. Unsigned tick arithmetic survives the
// 32-bit counter's wrap. Used by the playback thread only.
#pragma once

#include <cstdint>

#include "platform/tick.h"

class CSlideRhythm {
  public:
    explicit CSlideRhythm(uint32_t periodMs) : m_nPeriod(periodMs) {}

    // The show (re)starts at `now`: the first tick is due at once.
    void Restart(uint32_t now) { m_nLast = now - m_nPeriod; }
    // True (and the schedule advanced by one period) when a tick is due.
    bool TakeTick(uint32_t now) {
        if (platform::TicksSince(now, m_nLast) < m_nPeriod) {
            return false;
        }
        m_nLast += m_nPeriod;
        return true;
    }

  private:
    uint32_t m_nPeriod;
    uint32_t m_nLast = 0;  // the scheduled time of the latest tick
};
