// A bound on a whole WebSocket message. libsoup bounds each frame a peer
// sends, but gathers a message sent in fragments (continuation frames)
// without end. This input stream sits between the socket and libsoup's
// WebSocket connection, reads the frame headers as they pass, and once the
// fragments of one message pass the bound it passes nothing more and calls
// `tooBig` (once, from the thread-default context's loop), which closes the
// socket with 1009 as libsoup does for one frame too large. Server thread only.
#pragma once

#include <gio/gio.h>

#include <functional>

namespace qmapp {

// A new stream over `base` whose input is bounded so; it keeps `base`.
GIOStream* NewFrameLimitStream(GIOStream* base, guint64 limit, std::function<void()> tooBig);

}  // namespace qmapp
