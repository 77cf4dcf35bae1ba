// The path list file (the play list's and the slide list's): any bytes a
// user's data folder may hold.
#include <list>
#include <string>

#include "fuzz/fuzz_file.h"
#include "source/media/media_list_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = qmfuzz::WriteInput("list.dat", data, size);
    std::list<std::string> paths;
    if (medialist::ReadPathListFile(file, paths)) {
        // What was read must survive being written and read again unchanged.
        const std::string copy = qmfuzz::PrivateDir() + "copy.dat";
        if (medialist::WritePathListFile(copy, paths)) {
            std::list<std::string> again;
            if (!medialist::ReadPathListFile(copy, again) || again != paths) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
