// qmvcam's v4l2 output is the loopback device writer of output/, which
// qmhost's own loopback output uses too.
#pragma once

#include "output/v4l2_device.h"

namespace qmvcam {

using qmout::kV4l2Fps;
using qmout::kV4l2FrameBytes;
using qmout::kV4l2Height;
using qmout::kV4l2Width;
using qmout::V4l2Output;

}  // namespace qmvcam
