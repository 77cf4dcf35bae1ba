// qmhost's "state" commands: the state no module interface reports (see
// host_state.h), kept from what the host has seen, and the choice that a
// source stopped gives the picture back to the source chosen before it.
#include <mutex>

#include "app/qmhost/host_state.h"
#include "host/config_manager.h"
#include "host/variant_types.h"
#include "kernel/i_data_camera.h"
#include "kernel/i_data_media_file_list.h"
#include "kernel/i_data_slide_list.h"

namespace qmapp {
namespace {

struct SeenState {
    std::mutex lock;
    int source = VideoStream_Default;  // guarded by lock
    bool capturing = false;            // guarded by lock
    int mediaVolume = 100;             // guarded by lock; the player starts at full volume
    bool slideStretch = false;         // guarded by lock; the slide list starts unstretched
    // The source shown before each source was chosen (by eVideoStreamType).
    int before[4] = {VideoStream_Default, VideoStream_Default, VideoStream_Default,
                     VideoStream_Default};  // guarded by lock
};

constexpr char kSection[] = "Host";
constexpr char kReturnKey[] = "StopReturnsToPreviousSource";  // 0 (the default picture) or 1

bool ReturnsToPrevious() {
    int value = 0;
    AfxGetConfigManager()->GetIntDefault(kSection, kReturnKey, value, 0);
    return value != 0;
}

// Starts `source` again as its own command would; the notification thread,
// with no lock of ours held (a start may deliver notifications at once).
void Restart(int source) {
    IDataManager* data = AfxGetDataManager();
    if (source == VideoStream_Camera) {
        if (auto* camera = dynamic_cast<IDataCamera*>(data->GetData("modCamera"))) {
            camera->StartCamera();
        }
    } else if (source == VideoStream_Slide) {
        if (auto* slides = dynamic_cast<IDataSlideList*>(data->GetData("modSlideList"))) {
            slides->PlaySlides(-1);
        }
    } else if (source == VideoStream_MediaFile) {
        auto* media = dynamic_cast<IDataMediaList*>(data->GetData("modMediaList"));
        if (media != nullptr && media->GetCurPlayId() >= 0) {
            media->PlayMedia(media->GetCurPlayId());
        }
    }
}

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
    {"state", "return", "[on|off]",
     "print or set whether a source stopped gives the picture back to the source chosen before "
     "it (off: the default picture; kept in the settings)",
     [](const Args& args, CommandContext& ctx) {
         if (args.size() > 1) {
             return ExpectArgs(args, 1, ctx);
         }
         if (args.size() == 1) {
             bool on = false;
             if (!ParseOnOff(args[0], on, ctx)) {
                 return false;
             }
             AfxGetConfigManager()->SetInt(kSection, kReturnKey, on ? 1 : 0);
         }
         const bool on = ReturnsToPrevious();
         ctx.data = on;
         ctx.out << (on ? "on" : "off") << "\n";
         return true;
     }},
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
    int restart = VideoStream_Default;
    {
        std::lock_guard<std::mutex> lock(seen.lock);
        if (channel == "modVideoMgr_ob" && code == 0 && args.size() == 2) {
            const auto* from = args[0].Get<eVideoStreamType>();
            const auto* to = args[1].Get<eVideoStreamType>();
            // As numbers: a notification's value is checked, not assumed to
            // be one of the enum's.
            const auto inRange = [](const eVideoStreamType* type) {
                const int value = static_cast<int>(*type);
                return value >= 0 && value < 4;
            };
            if (from != nullptr && to != nullptr && inRange(from) && inRange(to)) {
                seen.source = *to;
                if (*to != VideoStream_Default) {
                    seen.before[*to] = *from;
                } else {
                    // A source given back because of a stop is chosen from
                    // the default picture: its own stop ends at the default.
                    restart = seen.before[*from];
                    seen.before[*from] = VideoStream_Default;
                }
            }
        } else if (channel == "modCamera_ob" && code == 0 && args.size() == 1) {
            if (const bool* capturing = args[0].Get<bool>()) {
                seen.capturing = *capturing;
            }
        }
    }
    if (restart != VideoStream_Default && ReturnsToPrevious()) {
        Restart(restart);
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
