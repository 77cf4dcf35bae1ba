// Helpers of the fuzz targets: most parsers of outside input read files, so
// each input is written to a file of the target's own private folder first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qmfuzz {

// A folder of this process's own under the temporary folder, made once.
inline const std::string& PrivateDir() {
    static const std::string dir = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/qmfuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        return pattern + "/";
    }();
    return dir;
}

// Replaces `name` in the private folder with the input; returns its path.
inline std::string WriteInput(const std::string& name, const uint8_t* data, size_t size) {
    const std::string path = PrivateDir() + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::perror("fopen");
        std::abort();
    }
    if (size > 0 && std::fwrite(data, 1, size, file) != size) {
        std::perror("fwrite");
        std::abort();
    }
    std::fclose(file);
    return path;
}

}  // namespace qmfuzz
