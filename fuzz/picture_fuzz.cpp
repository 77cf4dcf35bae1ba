// Picture files: the default picture, the logo, borders, slides and filter
// previews are read from files a user puts in place.
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz/fuzz_file.h"
#include "gfx/picture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte picks the name's extension: some demuxers are chosen by it.
    static const char* const kNames[] = {"in.jpg", "in.png", "in.gif", "in.bmp"};
    const char* name = size > 0 ? kNames[data[0] % 4] : kNames[0];
    const std::string file = qmfuzz::WriteInput(name, data, size);
    gfx::Bitmap picture;
    std::string error;
    if (gfx::LoadPicture(file, picture, &error)) {
        gfx::Bitmap thumb = gfx::MakeThumbnail(picture, 80, 60);
        (void)thumb;
    }
    std::vector<gfx::AnimationFrame> frames;
    // A smaller bound than the product's keeps every run quick; the bound
    // logic is the same.
    gfx::LoadAnimationWithin(file, frames, 64LL * 1024 * 1024, &error);
    return 0;
}
