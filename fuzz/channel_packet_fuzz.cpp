// The frame channel's packet as a reader finds it: another process writes
// the region, so its header is outside input.
#include <string>

#include "app/qmvcam/channel_reader.h"
#include "fuzz/fuzz_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VCamFramePacket header;
    VCamValidatePacketHeader(data, size, &header);
    int width = 0;
    int height = 0;
    std::string error;
    if (qmvcam::CheckPacket(data, size, header, width, height, error)) {
        // A packet that passes must describe pixels inside the region.
        if (kVCamHeaderSize + header.nDataLen > size) {
            __builtin_trap();
        }
    }
    qmvcam::Frame frame;
    if (qmvcam::CopyPacket(data, size, frame, error) &&
        frame.pixels.size() < static_cast<size_t>(frame.stride) * frame.height) {
        __builtin_trap();
    }
    return 0;
}
