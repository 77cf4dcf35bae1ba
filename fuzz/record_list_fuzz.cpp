// The record list files ("VideoList.dat", "AudioList.dat", "ImageList.dat"):
// any bytes a user's data folder may hold.
#include <string>
#include <vector>

#include "fuzz/fuzz_file.h"
#include "record/record_list_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = qmfuzz::WriteInput("VideoList.dat", data, size);
    std::vector<std::string> paths;
    recordlist::ReadRecordListFile(file, paths);
    // What was read, whole or up to a fault, is kept and written back: it
    // must read again whole and unchanged.
    const std::string copy = qmfuzz::PrivateDir() + "copy.dat";
    if (recordlist::WriteRecordListFile(copy, paths)) {
        std::vector<std::string> again;
        if (recordlist::ReadRecordListFile(copy, again) != recordlist::ReadResult::kRead ||
            again != paths) {
            __builtin_trap();
        }
    }
    return 0;
}
