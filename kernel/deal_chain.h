// The frame chain: stages ordered by stage type, equal types in the order
// they joined. One lock guards the stage map and the current description; it
// is held for every admission, removal, size notification and frame, so every
// stage call runs under it.
#pragma once

#include <list>
#include <map>
#include <mutex>

#include "kernel/i_video_deal.h"

class CDealChain {
  public:
    CDealChain();
    CDealChain(const CDealChain&) = delete;
    CDealChain& operator=(const CDealChain&) = delete;

    bool Add(IVideoDeal* stage);
    void Remove(IVideoDeal* stage);
    void Clear();
    // Stores a copy of `info` and tells every stage, in chain order.
    void NotifyFrameSize(const BITMAPINFO* info);
    // Runs every stage over the frame, in chain order.
    void DealFrame(unsigned char* frame, int sourceType);

    bool Empty() const;

  private:
    mutable std::mutex m_oLock;
    std::map<int, std::list<IVideoDeal*>> m_mapDeals;  // guarded by m_oLock
    // Zeros until the video manager's first announcement: a stage admitted
    // before it sizes no buffer. Guarded by m_oLock.
    BITMAPINFO m_oInfo;
};
