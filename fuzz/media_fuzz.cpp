// Media files added to the play list: their duration and first-picture
// thumbnail are read when they are added.
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz/fuzz_file.h"
#include "media/media_utils.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kNames[] = {"in.mp4", "in.ts", "in.mp3", "in.jpg"};
    const char* name = size > 0 ? kNames[data[0] % 4] : kNames[0];
    const std::string file = qmfuzz::WriteInput(name, data, size);
    (void)GetMediaFileDuration(file.c_str());
    const std::string thumb = qmfuzz::PrivateDir() + "thumb.bmp";
    (void)MakeVideoThumbnail(file.c_str(), thumb.c_str());
    return 0;
}
