// qmvcam's four uses of the frame channel. Each returns the process's exit
// status (0 done, 1 failed) after printing results to `out` and a one-line
// reason for a failure to `err`.
#pragma once

#include <ostream>
#include <string>

namespace qmvcam {

// Writes the next frame as a PNG, top row first as a person sees it.
int Grab(const std::string& path, unsigned timeoutMs, std::ostream& out, std::ostream& err);

// Reads every frame for `seconds` and prints the frame rate, the shortest,
// median and longest interval between frames and the last header's fields.
int Stats(double seconds, std::ostream& out, std::ostream& err);

// Shows the stream in a window until it is closed or q or Esc is pressed.
int View(std::ostream& out, std::ostream& err);

struct FeedOptions {
    std::string path;
    bool raw = false;     // a plain file: no ioctls
    long maxFrames = -1;  // stop after so many frames written; -1 never
    // With no new frame for this long, the last one is written again so a
    // reader of the device never starves while the channel is quiet.
    unsigned repeatMs = 500;
};

// Feeds a v4l2loopback node (or, raw, a file) with YUYV 640 × 480 frames:
// the first at once (the region's current frame, or black without one), then
// each new frame.
int FeedV4l2(const FeedOptions& options, std::ostream& out, std::ostream& err);

}  // namespace qmvcam
