/*
 * Builds the transitions once and deals them out by moving raw pointers between two lists, while
 * m_vecAll keeps the objects alive.
 */
#include "source/slide/slide_switch_set.h"

#include "source/slide/slide_switch_bottom.h"
#include "source/slide/slide_switch_center_rectangle.h"
#include "source/slide/slide_switch_gradient.h"
#include "source/slide/slide_switch_grid.h"
#include "source/slide/slide_switch_left.h"
#include "source/slide/slide_switch_right.h"
#include "source/slide/slide_switch_top.h"

CSlideSwitchSet::CSlideSwitchSet() {
    m_vecAll.push_back(std::make_unique<CSlideSwitchLeft>());
    m_vecAll.push_back(std::make_unique<CSlideSwitchRight>());
    m_vecAll.push_back(std::make_unique<CSlideSwitchTop>());
    m_vecAll.push_back(std::make_unique<CSlideSwitchBottom>());
    m_vecAll.push_back(std::make_unique<CSlideSwitchGradient>());
    m_vecAll.push_back(std::make_unique<CSlideSwitchCenterRectangle>());
    m_vecAll.push_back(std::make_unique<CSlideSwitchGrid>());
    for (const auto& each : m_vecAll) {
        m_vecUnused.push_back(each.get());
    }
}

CSlideSwitchSet::~CSlideSwitchSet() = default;

unsigned CSlideSwitchSet::RandomDraw(std::time_t seed) {
    // Unsigned arithmetic wraps modulo 2^32, so a large seed is well defined. Seed 1 gives
    // 1103527590, and the return line makes that 16838.
    const uint32_t next = static_cast<uint32_t>(seed) * 1103515245u + 12345u;
    return (next / 65536u) % 32768u;
}

CSlideSwitchBase* CSlideSwitchSet::ChooseSwitch(std::time_t seconds) {
    if (m_vecUnused.empty()) {
        return nullptr;  // only while constructed without transitions
    }
    // In a fresh set, draw 16838 % 7 is 3, the Bottom transition.
    const size_t k = RandomDraw(seconds) % m_vecUnused.size();
    CSlideSwitchBase* chosen = m_vecUnused[k];
    m_vecUsed.push_back(chosen);
    m_vecUnused.erase(m_vecUnused.begin() + static_cast<std::ptrdiff_t>(k));
    if (m_vecUnused.empty()) {
        // The new round starts in the order of the last one's draws, and its first draw may repeat
        // the transition just used.
        m_vecUnused.swap(m_vecUsed);
    }
    chosen->m_nCurStep = 1;
    return chosen;
}
