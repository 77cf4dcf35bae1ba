// The settings file: users edit it by hand, so every value read from it is
// outside input, and the colour filter's factors are parsed from its strings.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "effect/video_effect_pendant.h"
#include "fuzz/fuzz_file.h"
#include "host/config_manager.h"
#include "host/host.h"

namespace {

// Sections and keys the product reads; the seeds hold them, so mutations
// reach the numeric readers.
constexpr const char* kSections[] = {"VEText",     "VEPendant",   "VEBorder",
                                     "VEFaceThin", "VSMediaFile", "VSSlide",
                                     "Camera",     "VSRecord",    "AudioInput"};
constexpr const char* kKeys[] = {"Text",   "Color", "BkColor",  "FontSize",   "Speed",
                                 "Enable", "Ratio", "PlayMode", "Volume",     "Width",
                                 "Height", "Name",  "CurName",  "BorderName", "VideoDir",
                                 "0",      "1",     "2"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("QMHOST_HOME", qmfuzz::PrivateDir().c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file = qmhost::SettingsFile();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, out);
    std::fclose(out);
    qmhost::ResetHost();
    IConfigManager* config = AfxGetConfigManager();
    for (const char* section : kSections) {
        for (const char* key : kKeys) {
            std::string text;
            int i = 0;
            unsigned u = 0;
            bool b = false;
            config->GetString(section, key, text);
            config->GetInt(section, key, i);
            config->GetUInt(section, key, u);
            config->GetBool(section, key, b);
            const double factor = ParseLeadingDecimal(text);
            if (std::isnan(factor)) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
