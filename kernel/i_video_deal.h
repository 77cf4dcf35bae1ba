// A stage of the frame chain, and the kernel's frame entry.
//
// Stages are called by the kernel's chain on the video manager's frame thread
// with the chain's lock held: a stage takes its own lock after it, never calls
// AddVideoDeal/RemoveVideoDeal from inside these calls, and keeps no pointer
// to the frame after DealFrame returns.
#pragma once

#include "platform/bitmap_info.h"

using platform::BITMAPINFO;
using platform::BITMAPINFOHEADER;

class IVideoDeal {
  public:
    virtual ~IVideoDeal() = default;
    // The frame description is `info` (on admission and on every change). On
    // admission, false refuses the stage; later the result is ignored.
    virtual bool OnNotifyFrameSize(const BITMAPINFO* info) { return info != nullptr; }
    // Processes one bottom-up BGR24 frame in place.
    virtual void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) = 0;
    // The stage type, constant for the object: the chain runs types in order.
    virtual int GetDealType() = 0;
};

// Implemented by the kernel; called only on the video manager's frame thread.
class IVideoMgrCallBack {
  public:
    virtual ~IVideoMgrCallBack() = default;
    virtual void OnVideoFrame(unsigned char* frame, int length, int sourceType) = 0;
    virtual void OnFrameSizeChange(const BITMAPINFO* info) = 0;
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
