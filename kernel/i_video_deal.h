// A stage of the frame chain, and the kernel's frame entry.
//
// Stages are called by the kernel's chain on the video manager's frame thread
// with the chain's lock held: a stage takes its own lock after it, never calls
// AddVideoDeal/RemoveVideoDeal from inside these calls, and keeps no pointer
// to the frame after DealFrame returns. Both interfaces are called by slot
// from 0; kernel/slot_order_check.cpp keeps every operation in its slot.
#pragma once

#include "platform/bitmap_info.h"

using platform::BITMAPINFO;
using platform::BITMAPINFOHEADER;

class IVideoDeal {
  public:
    // The frame description is `info` (on admission and on every change). On
    // admission, false refuses the stage; later the result is ignored.
    virtual bool OnNotifyFrameSize(const BITMAPINFO* info) { return info != nullptr; }
    // Processes one bottom-up BGR24 frame in place.
    virtual void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) = 0;
    // The stage type, constant for the object: the chain runs types in order.
    virtual int GetDealType() = 0;

  protected:
    // Not virtual: the host calls the three operations by slot from 0, and
    // nobody destroys a stage through this interface.
    ~IVideoDeal() = default;
};

// Implemented by the kernel; called only on the video manager's frame thread.
class IVideoMgrCallBack {
  public:
    virtual void OnVideoFrame(unsigned char* frame, int length, int sourceType) = 0;
    virtual void OnFrameSizeChange(const BITMAPINFO* info) = 0;

  protected:
    // Not virtual, so the two operations keep slots 0 and 1.
    ~IVideoMgrCallBack() = default;
};

// Stage types: the order in which the chain runs the stages.
enum eVideoDealType {
    VideoDeal_Pendant = 0,
    VideoDeal_FaceThin = 1,
    VideoDeal_Logo = 2,
    VideoDeal_Border = 3,
    VideoDeal_Text = 4,
    VideoDeal_Output = 5,  // virtual camera first, then the recorder
};
