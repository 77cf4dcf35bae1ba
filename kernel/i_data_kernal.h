// The kernel's interface, registered as "modKernal". Stages join and leave the
// frame chain through it from any thread except the frame thread.
#pragma once

#include "host/data_manager.h"
#include "kernel/i_video_deal.h"

class IDataKernal : public IData {
  public:
    // Admits `stage` after telling it the frame description; false for null,
    // a stage already in the chain, or a stage that refuses the description.
    virtual bool AddVideoDeal(IVideoDeal* stage) = 0;
    // Removes every occurrence of `stage`; when this returns, the stage
    // receives no further frame.
    virtual void RemoveVideoDeal(IVideoDeal* stage) = 0;
    // Drops every stage without telling them.
    virtual void ClearVideoDeal() = 0;
};

// The kernel as stages find it; null before the kernel registers. A lookup in
// the host's registry, so a stage needs the interface only, not the kernel.
inline IDataKernal* GetKernal() {
    return static_cast<IDataKernal*>(AfxGetDataManager()->GetData("modKernal"));
}
