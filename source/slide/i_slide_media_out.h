// ISlideMediaOut: where the slide engine and the add worker deliver. The slide
// list implements it. OnSlideFrame runs on the playback thread once per tick;
// OnSlideAdded on the add worker, with no lock of the store held;
// OnSlideRemoved on the playback thread with the store's lock held, so it
// must only post.
#pragma once

#include <string>

class ISlideMediaOut {
  public:
    virtual ~ISlideMediaOut() = default;
    // `frame` holds `length` bytes of a frame at the output buffer's size.
    virtual void OnSlideFrame(const unsigned char* frame, int length) = 0;
    // `reason`: why a picture was refused ("" when added).
    virtual void OnSlideAdded(int id, bool added, const std::string& path,
                              const std::string& thumbPath, bool atBack,
                              const std::string& reason) = 0;
    virtual void OnSlideRemoved(int id, const std::string& thumbPath) = 0;
};
