// The video manager's interface, registered as "modVideoMgr". A source calls
// OnVideoStreamTypeChange on its own thread once it has started (with its
// stream type) and when the user stops it (with VideoStream_Default); the
// video manager then stops the source that was selected before. The caller
// must not hold a lock that the previous source's stop takes.
#pragma once

#include "host/data_manager.h"
#include "host/variant_types.h"

class IDataVideoMgr : public IData {
  public:
    virtual void OnVideoStreamTypeChange(eVideoStreamType newType) = 0;
    virtual void Reserved4(int) {}
    virtual void Reserved5(int) {}
    virtual void Reserved6() {}
};
