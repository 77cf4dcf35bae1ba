// CSlideSwitchSet: the seven transitions and the draw of the next one. Within
// a round each transition is drawn once, in random order; then a new round
// begins. Owned and used by the slide engine's playback thread only.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "source/slide/slide_switch_base.h"

class CSlideSwitchSet {
  public:
    // The seven, in the order Left, Right, Top, Bottom, Gradient,
    // CenterRectangle, Grid, all unused.
    CSlideSwitchSet();
    ~CSlideSwitchSet();
    CSlideSwitchSet(const CSlideSwitchSet&) = delete;
    CSlideSwitchSet& operator=(const CSlideSwitchSet&) = delete;

    // Draws one of the unused transitions with the generator seeded by
    // `seconds` (calendar time in whole seconds), moves it to the used ones
    // (starting a new round when none is left) and rewinds it to step 1.
    CSlideSwitchBase* ChooseSwitch(std::time_t seconds);

    // One draw of the engine's generator, seeded afresh: the portable
    // generator the C standard gives as its example, 0 … 32767. Two draws
    // with the same seed give the same number.
    static unsigned RandomDraw(std::time_t seed);

    const std::vector<CSlideSwitchBase*>& Unused() const { return m_vUnused; }
    const std::vector<CSlideSwitchBase*>& Used() const { return m_vUsed; }

  private:
    std::vector<std::unique_ptr<CSlideSwitchBase>> m_vAll;  // owns the seven
    std::vector<CSlideSwitchBase*> m_vUnused;
    std::vector<CSlideSwitchBase*> m_vUsed;
};
