/*
 * Deals out the transitions in shuffled rounds: the constructor creates them and lists them all as
 * unused, and ChooseSwitch moves one per call to the used list. Both lists hold pointers to
 * objects that m_vAll owns, so shifting entries between them frees nothing.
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
    m_vAll.push_back(std::make_unique<CSlideSwitchLeft>());
    m_vAll.push_back(std::make_unique<CSlideSwitchRight>());
    m_vAll.push_back(std::make_unique<CSlideSwitchTop>());
    m_vAll.push_back(std::make_unique<CSlideSwitchBottom>());
    m_vAll.push_back(std::make_unique<CSlideSwitchGradient>());
    m_vAll.push_back(std::make_unique<CSlideSwitchCenterRectangle>());
    m_vAll.push_back(std::make_unique<CSlideSwitchGrid>());
    for (const auto& each : m_vAll) {
        m_vUnused.push_back(each.get());
    }
}

CSlideSwitchSet::~CSlideSwitchSet() = default;

unsigned CSlideSwitchSet::RandomDraw(std::time_t seed) {
    const uint32_t next = static_cast<uint32_t>(seed) * 1103515245u + 12345u;
    return (next / 65536u) % 32768u;
}

CSlideSwitchBase* CSlideSwitchSet::ChooseSwitch(std::time_t seconds) {
    if (m_vUnused.empty()) {
        return nullptr;  // only while constructed without transitions
    }
    // In a fresh set, second 1 draws 16838, and 16838 % 7 = 3 picks the fourth entry, Bottom.
    const size_t k = RandomDraw(seconds) % m_vUnused.size();
    CSlideSwitchBase* chosen = m_vUnused[k];
    m_vUsed.push_back(chosen);
    m_vUnused.erase(m_vUnused.begin() + static_cast<std::ptrdiff_t>(k));
    if (m_vUnused.empty()) {
        // Refilling before the return keeps the next call's modulus above zero. The transition
        // just drawn is back in the list, so it may open the new round.
        m_vUnused.swap(m_vUsed);
    }
    chosen->m_nCurStep = 1;
    return chosen;
}
