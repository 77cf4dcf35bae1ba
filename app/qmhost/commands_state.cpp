// qmhost's "state" command: the state no module interface reports (see
// host_state.h), kept from what the host has seen.
#include <mutex>

#include "app/qmhost/host_state.h"
#include "host/variant_types.h"

namespace qmapp {
namespace {

struct SeenState {
    std::mutex lock;
    int source = VideoStream_Default;  // guarded by lock
    bool capturing = false;            // guarded by lock
    int mediaVolume = 100;             // guarded by lock; the player starts at full volume
    bool slideStretch = false;         // guarded by lock; the slide list starts unstretched
};

// Process-wide like the command table it serves: one host per process.
SeenState& Seen() {
    static SeenState state;
    return state;
}

const char* SourceName(int source) {
    switch (source) {
        case VideoStream_MediaFile:
            return "playlist";
        case VideoStream_Slide:
            return "slides";
        case VideoStream_Camera:
            return "camera";
        default:
            return "default";
    }
}

const CommandRegistrar kCommands{
    {"state", "show", "",
     "print the source shown, whether the camera captures, the play list's volume and whether "
     "slides are stretched",
     [](const Args& args, CommandContext& ctx) {
         if (!ExpectArgs(args, 0, ctx)) {
             return false;
         }
         SeenState& seen = Seen();
         std::lock_guard<std::mutex> lock(seen.lock);
         ctx.data = {{"source", seen.source},
                     {"sourceName", SourceName(seen.source)},
                     {"camera", seen.capturing},
                     {"mediaVolume", seen.mediaVolume},
                     {"slideStretch", seen.slideStretch}};
         ctx.out << "source " << SourceName(seen.source) << "\ncamera "
                 << (seen.capturing ? "capturing" : "stopped") << "\nmedia volume "
                 << seen.mediaVolume << "\nslide stretch " << (seen.slideStretch ? "on" : "off")
                 << "\n";
         return true;
     }},
};

}  // namespace

void NoteNotificationForState(const std::string& channel, int code,
                              const std::vector<RiDiz::Variant>& args) {
    SeenState& seen = Seen();
    std::lock_guard<std::mutex> lock(seen.lock);
    if (channel == "modVideoMgr_ob" && code == 0 && args.size() == 2) {
        if (const auto* type = args[1].Get<eVideoStreamType>()) {
            seen.source = *type;
        }
    } else if (channel == "modCamera_ob" && code == 0 && args.size() == 1) {
        if (const bool* capturing = args[0].Get<bool>()) {
            seen.capturing = *capturing;
        }
    }
}

void NoteCommandForState(const Args& words, bool ok) {
    if (!ok || words.size() != 3) {
        return;
    }
    SeenState& seen = Seen();
    std::lock_guard<std::mutex> lock(seen.lock);
    if (words[0] == "media" && words[1] == "volume") {
        seen.mediaVolume = std::stoi(words[2]);
    } else if (words[0] == "slide" && words[1] == "stretch") {
        const std::string& value = words[2];
        seen.slideStretch = value == "on" || value == "1" || value == "true";
    }
}

}  // namespace qmapp
