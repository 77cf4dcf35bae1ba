// qmhost's "media" commands: every operation of the media file list. The
// list's notifications are printed by the host like every other; the results
// of the lookups are printed here.
#include <climits>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/qmhost/command_line.h"
#include "app/qmhost/command_registry.h"
#include "host/message_manager.h"
#include "kernel/i_data_media_file_list.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

// The handlers fetch the list through this on each run and must test it for null before use. The
// small lambdas further down get a reference instead, because their wrapper has made that test
// already.
IDataMediaList* List(CommandContext& ctx) {
    return qmapp::Lookup<IDataMediaList>("modMediaList", ctx);
}

// The switch has no default, so a value outside the three named states falls through to "unknown"
// at the end.
const char* StateName(eMediaFileListPlayState state) {
    switch (state) {
        case eMediaPlaying:
            return "playing";
        case eMediaPaused:
            return "paused";
        case eMediaStopped:
            return "stopped";
    }
    return "unknown";
}

// The lower limit is 0, so a negative id, such as the -1 that "current" prints for none, is
// refused here and never reaches the list.
bool ParseId(const std::string& text, int& out, CommandContext& ctx) {
    return qmapp::ParseInt(text, 0, INT_MAX, out, ctx);
}

// A command on one entry: "media <op> <id>".
qmapp::Command EntryCommand(const char* op, const char* help,
                            bool (*run)(IDataMediaList&, int, CommandContext&)) {
    // The lambda holds its own copy of the function pointer, so the command stays usable after
    // this function has returned. As run is a plain function pointer, the lambdas passed in the
    // table cannot capture anything.
    return {
        "media", op, "<id>", help, [run](const Args& args, CommandContext& ctx) {
            // The lookup is made when the command runs, not here while the table is being built
            // during static initialization.
            IDataMediaList* list = List(ctx);
            int id = 0;
            // Tested from left to right: the list must exist, then the argument count must fit,
            // and only then is args[0] read.
            if (list == nullptr || !qmapp::ExpectArgs(args, 1, ctx) || !ParseId(args[0], id, ctx)) {
                return false;
            }
            // The operation's own result becomes the command's result, so an unknown id can still
            // make the command fail at this point.
            return run(*list, id, ctx);
        }};
}

// A command without arguments.
qmapp::Command PlainCommand(const char* op, const char* help,
                            void (*run)(IDataMediaList&, CommandContext&)) {
    // The counterpart of EntryCommand for operations without an id. The operation returns nothing,
    // so the command succeeds as soon as the list is found and no argument was given; what the
    // operation achieved does not show in the result.
    return {"media", op, "", help, [run](const Args& args, CommandContext& ctx) {
                IDataMediaList* list = List(ctx);
                if (list == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
                    return false;
                }
                run(*list, ctx);
                return true;
            }};
}

// The paths the list announces as added (notification 0) while it is
// watched; an add is synchronous and posts one notification per entry taken.
class AnnouncedPaths final : public IMessageObserver {
  public:
    void OnMessage(const std::string&, int code, const std::vector<RiDiz::Variant>& args) override {
        if (code != 0 || args.size() < 2) {
            return;
        }
        if (const std::string* path = args[1].Get<std::string>()) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_paths.insert(*path);
        }
    }
    bool Has(const std::string& path) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_paths.count(path) != 0;
    }

  private:
    std::mutex m_lock;
    std::set<std::string> m_paths;  // guarded by m_lock (written on the dispatcher thread)
};

// Adds `files` and names each the list did not take, so a file that is no
// media is never passed over in silence.
bool AddAndReport(IDataMediaList& list, const std::list<std::string>& files, CommandContext& ctx) {
    IMessageManager* messages = AfxGetMessageManager();
    AnnouncedPaths announced;
    const int subscription = messages->Subscribe("modMediaList_ob", &announced);
    list.AddMediaFiles(files);
    messages->Flush();
    messages->Unsubscribe(subscription);
    bool all = true;
    for (const std::string& path : files) {
        if (!announced.Has(path)) {
            ctx.err << "error: " << path
                    << ": not added: it is in the play list already, or no picture can be read "
                       "from it (not a video qmhost can play)\n";
            all = false;
        }
    }
    return all;
}

// The result is false in every case, so that a handler can report and fail in one step with
// "return UnknownId(id, ctx)".
bool UnknownId(int id, CommandContext& ctx) {
    ctx.err << "error: no media entry with id " << id << "\n";
    return false;
}

const qmapp::CommandRegistrar kCommands{
    PlainCommand("list", "announce every entry (notification 0 per entry)",
                 [](IDataMediaList& list, CommandContext&) { list.EnumMediaFiles(); }),
    {"media", "add", "<path>...",
     "add media files (missing, duplicate and picture-less files are skipped and named)",
     [](const Args& args, CommandContext& ctx) {
         IDataMediaList* list = List(ctx);
         if (list == nullptr) {
             return false;
         }
         const std::list<std::string> files = qmapp::ExistingFiles(args, ctx);
         const bool added = files.empty() || AddAndReport(*list, files, ctx);
         return !args.empty() && files.size() == args.size() && added;
     }},
    {"media", "remove", "<id>...", "remove entries from the list (their files stay)",
     [](const Args& args, CommandContext& ctx) {
         IDataMediaList* list = List(ctx);
         std::list<int> ids;
         if (list == nullptr || !qmapp::ParseIds(args, ids, ctx)) {
             return false;
         }
         list->RemoveMediaFiles(ids, false);
         return true;
     }},
    {"media", "delete", "<id>...", "remove entries and delete their media files from disk",
     [](const Args& args, CommandContext& ctx) {
         IDataMediaList* list = List(ctx);
         std::list<int> ids;
         if (list == nullptr || !qmapp::ParseIds(args, ids, ctx)) {
             return false;
         }
         list->RemoveMediaFiles(ids, true);
         return true;
     }},
    EntryCommand("name", "print the entry's file name without folder and extension",
                 [](IDataMediaList& list, int id, CommandContext& ctx) {
                     std::string name;
                     if (!list.GetMediaName(id, name)) {
                         return UnknownId(id, ctx);
                     }
                     ctx.data = name;
                     ctx.out << qmapp::PrintableName(name) << "\n";
                     return true;
                 }),
    EntryCommand("thumbnail", "print the path of the entry's thumbnail bitmap",
                 [](IDataMediaList& list, int id, CommandContext& ctx) {
                     std::string path;
                     if (!list.GetMediaThumbnail(id, path)) {
                         return UnknownId(id, ctx);
                     }
                     ctx.data = path;
                     ctx.out << qmapp::PrintableName(path) << "\n";
                     return true;
                 }),
    EntryCommand("duration", "print the entry's duration in whole seconds",
                 [](IDataMediaList& list, int id, CommandContext& ctx) {
                     if (list.GetMediaPath(id).empty()) {
                         return UnknownId(id, ctx);
                     }
                     ctx.data = list.GetMediaDuration(id);
                     ctx.out << list.GetMediaDuration(id) << "\n";
                     return true;
                 }),
    EntryCommand("path", "print the entry's media file path",
                 [](IDataMediaList& list, int id, CommandContext& ctx) {
                     const std::string path = list.GetMediaPath(id);
                     if (path.empty()) {
                         return UnknownId(id, ctx);
                     }
                     ctx.data = path;
                     ctx.out << qmapp::PrintableName(path) << "\n";
                     return true;
                 }),
    EntryCommand("play", "play the entry and show it as the camera picture",
                 [](IDataMediaList& list, int id, CommandContext& ctx) {
                     if (!list.PlayMedia(id)) {
                         ctx.err << "error: cannot play media entry " << id
                                 << " (unknown id, missing or unplayable file)\n";
                         return false;
                     }
                     return true;
                 }),
    PlainCommand("next", "play the following entry (stops after the last)",
                 [](IDataMediaList& list, CommandContext&) { list.PlayNext(); }),
    PlainCommand("prev", "play the preceding entry (stops before the first)",
                 [](IDataMediaList& list, CommandContext&) { list.PlayPrev(); }),
    PlainCommand("advance", "advance by the play mode, as at the end of a file",
                 [](IDataMediaList& list, CommandContext&) { list.PlayNextInterval(); }),
    PlainCommand("stop", "stop playing and show the default picture",
                 [](IDataMediaList& list, CommandContext&) { list.StopPlay(); }),
    PlainCommand("pause", "pause the file playing",
                 [](IDataMediaList& list, CommandContext&) { list.PausePlay(); }),
    PlainCommand("resume", "resume after a pause",
                 [](IDataMediaList& list, CommandContext&) { list.ResumePlay(); }),
    {"media", "seek", "<seconds>", "seek within the file playing",
     [](const Args& args, CommandContext& ctx) {
         IDataMediaList* list = List(ctx);
         double seconds = 0.0;
         if (list == nullptr || !qmapp::ExpectArgs(args, 1, ctx) ||
             !qmapp::ParseDouble(args[0], 0.0, 1e9, seconds, ctx)) {
             return false;
         }
         list->SetPlayPos(seconds);
         return true;
     }},
    PlainCommand("state", "print the play state",
                 [](IDataMediaList& list, CommandContext& ctx) {
                     ctx.data = int(list.GetPlayState());
                     ctx.out << StateName(list.GetPlayState()) << "\n";
                 }),
    PlainCommand("current", "print the id playing (-1 for none)",
                 [](IDataMediaList& list, CommandContext& ctx) {
                     ctx.data = list.GetCurPlayId();
                     ctx.out << list.GetCurPlayId() << "\n";
                 }),
    {"media", "volume", "<0-100>", "set the sound volume in percent",
     [](const Args& args, CommandContext& ctx) {
         IDataMediaList* list = List(ctx);
         int percent = 0;
         if (list == nullptr || !qmapp::ExpectArgs(args, 1, ctx) ||
             !qmapp::ParseInt(args[0], 0, 100, percent, ctx)) {
             return false;
         }
         list->SetVolume(percent);
         return true;
     }},
    {"media", "stretch", "[on|off]",
     "print or set whether pictures are stretched to the frame or fitted with bars (kept in "
     "the settings)",
     [](const Args& args, CommandContext& ctx) {
         IDataMediaList* list = List(ctx);
         if (list == nullptr || args.size() > 1) {
             if (list != nullptr) {
                 ctx.err << "error: expected on or off, or nothing to print\n";
             }
             return false;
         }
         if (args.size() == 1) {
             bool on = true;
             if (!qmapp::ParseOnOff(args[0], on, ctx)) {
                 return false;
             }
             list->SetMediaStretch(on);
         }
         ctx.data = list->GetMediaStretch();
         ctx.out << (list->GetMediaStretch() ? "on" : "off") << "\n";
         return true;
     }},
    {"media", "mode", "[order|looplist|loopone|random|0-3]",
     "print or set the play mode (kept in the settings)",
     [](const Args& args, CommandContext& ctx) {
         IDataMediaList* list = List(ctx);
         return list != nullptr && qmapp::PlayModeCommand(
                                       args, ctx, [list] { return list->GetPlayMode(); },
                                       [list](int mode) { list->SetPlayMode(mode); });
     }},
};

}  // namespace
