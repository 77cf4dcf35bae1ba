// Where FFmpeg's own messages go in qmhost: its warnings and errors into the
// host log ("FFmpeg.txt"), its errors also on standard error; stream dumps,
// encoder statistics and the other informational lines nowhere. The
// callback lives in qmhost, so it outlives the module that makes most of
// the messages.
#pragma once

namespace qmapp {

// Installs the callback; call once at start, before the module loads.
void RouteFfmpegLog();

}  // namespace qmapp
