/*
 * Hands one frame buffer to the stages in turn, so a later stage sees what earlier ones left in
 * it. A joining stage first gets the current frame description. The chain holds bare pointers and
 * deletes no stage.
 */
#include "kernel/deal_chain.h"

#include <algorithm>
#include <cstring>

CDealChain::CDealChain() {
    std::memset(&m_oInfo, 0, sizeof(m_oInfo));
}

bool CDealChain::Add(IVideoDeal* stage) {
    std::lock_guard<std::mutex> lock(m_oLock);
    if (stage == nullptr) {
        return false;
    }
    // Add and Remove search only the list of this type, so a stage's type must not change while it
    // is in the chain.
    const int type = stage->GetDealType();
    auto it = m_mapDeals.find(type);
    if (it != m_mapDeals.end() &&
        std::find(it->second.begin(), it->second.end(), stage) != it->second.end()) {
        return false;
    }
    if (!stage->OnNotifyFrameSize(&m_oInfo)) {
        return false;
    }
    m_mapDeals[type].push_back(stage);
    return true;
}

void CDealChain::Remove(IVideoDeal* stage) {
    if (stage == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_oLock);
    auto it = m_mapDeals.find(stage->GetDealType());
    if (it == m_mapDeals.end()) {
        return;
    }
    it->second.remove(stage);
    // Empty() looks at the map alone, so no empty list may remain.
    if (it->second.empty()) {
        m_mapDeals.erase(it);
    }
}

void CDealChain::Clear() {
    std::lock_guard<std::mutex> lock(m_oLock);
    m_mapDeals.clear();
}

void CDealChain::NotifyFrameSize(const BITMAPINFO* info) {
    std::lock_guard<std::mutex> lock(m_oLock);
    if (info == nullptr) {
        return;
    }
    std::memcpy(&m_oInfo, info, sizeof(m_oInfo));
    for (auto& [type, stages] : m_mapDeals) {
        for (IVideoDeal* stage : stages) {
            // The answer is ignored: a stage refusing the new size stays in.
            stage->OnNotifyFrameSize(&m_oInfo);
        }
    }
}

void CDealChain::DealFrame(unsigned char* frame, int sourceType) {
    std::lock_guard<std::mutex> lock(m_oLock);
    for (auto& [type, stages] : m_mapDeals) {
        for (IVideoDeal* stage : stages) {
            // The mutex is not recursive, so a stage must not call back into the chain from here.
            stage->DealFrame(frame, &m_oInfo, sourceType);
        }
    }
}

bool CDealChain::Empty() const {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_mapDeals.empty();
}
