// qmhost's "slide" commands: every operation of the slide list. The list's
// notifications print like every other; this file also keeps a mirror of the
// list from them (an added entry goes to the front or the back as its report
// says, a dropped one leaves), since the interface lists no entries itself.
//
// Threads: the mirror is filled on the host's notification thread and read by
// the commands on the command thread; m_oLock guards it. It subscribes at the
// first slide command and lives to the end of the process, as the message
// manager does.
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "app/qmhost/command_line.h"
#include "app/qmhost/command_registry.h"
#include "host/message_manager.h"
#include "host/ridiz.h"
#include "kernel/i_data_slide_list.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

class SlideMirror : public IMessageObserver {
  public:
    // Holds copies of the strings from the report, so an entry does not depend on the message
    // after OnMessage has returned.
    struct Entry {
        int id;
        std::string path;
        std::string thumbnail;  // "" when none was made
    };

    void OnMessage(const std::string&, int code, const std::vector<RiDiz::Variant>& args) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        if (code == 0 && args.size() >= 5) {
            const int* id = args[0].Get<int>();
            const bool* added = args[1].Get<bool>();
            const std::string* path = args[2].Get<std::string>();
            const std::string* thumbnail = args[3].Get<std::string>();
            const bool* atBack = args[4].Get<bool>();
            if (path != nullptr && added != nullptr) {
                m_mReports[*path] = *added;
                m_oReported.notify_all();
            }
            if (id == nullptr || added == nullptr || path == nullptr || atBack == nullptr ||
                !*added) {
                return;
            }
            if (*atBack) {
                m_lstEntries.push_back({*id, *path, thumbnail != nullptr ? *thumbnail : ""});
            } else {
                m_lstEntries.push_front({*id, *path, thumbnail != nullptr ? *thumbnail : ""});
            }
        } else if (code == 1 && !args.empty()) {
            if (const int* id = args[0].Get<int>()) {
                RemoveLocked(*id);
            }
        }
    }
    void Remove(const std::list<int>& ids) {
        std::lock_guard<std::mutex> lock(m_oLock);
        for (int id : ids) {
            RemoveLocked(id);
        }
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_lstEntries.clear();
    }
    std::list<Entry> Entries() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_lstEntries;
    }
    // Forgets what was reported of `paths`, before they are added again.
    void Expect(const std::list<std::string>& paths) {
        std::lock_guard<std::mutex> lock(m_oLock);
        for (const std::string& path : paths) {
            m_mReports.erase(path);
        }
    }
    // Waits up to `timeout` for a report of each of `paths`; those reported
    // as not added.
    std::list<std::string> Refused(const std::list<std::string>& paths,
                                   std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(m_oLock);
        m_oReported.wait_for(lock, timeout, [&] {
            for (const std::string& path : paths) {
                if (m_mReports.count(path) == 0) {
                    return false;
                }
            }
            return true;
        });
        std::list<std::string> refused;
        for (const std::string& path : paths) {
            auto found = m_mReports.find(path);
            if (found != m_mReports.end() && !found->second) {
                refused.push_back(path);
            }
        }
        return refused;
    }

  private:
    // The caller must already hold m_oLock. The mutex is not recursive, so taking it here again
    // would block the thread on itself.
    void RemoveLocked(int id) {
        m_lstEntries.remove_if([id](const Entry& entry) { return entry.id == id; });
    }

    std::mutex m_oLock;
    std::list<Entry> m_lstEntries;           // guarded by m_oLock; list order
    std::map<std::string, bool> m_mReports;  // guarded by m_oLock; path -> added, the last report
    std::condition_variable m_oReported;     // a report came (with m_oLock)
};

// The one mirror of the process, subscribed on first use; never destroyed,
// so no notification can reach a destroyed observer at exit.
SlideMirror& Mirror() {
    // The initializer of a local static runs just once, however often Mirror is called, so there
    // is one subscription. A second one on the same object would enter each added slide twice.
    static SlideMirror* const mirror = [] {
        auto* made = new SlideMirror;
        AfxGetMessageManager()->Subscribe("modSlideList_ob", made);
        return made;
    }();
    return *mirror;
}

// Mirror is called for its side effect: it makes sure the subscription exists before the command
// can cause a report. Without it, entries added by the first command would be missing from "slide
// list".
IDataSlideList* List(CommandContext& ctx) {
    Mirror();
    return qmapp::Lookup<IDataSlideList>("modSlideList", ctx);
}

// A number that matches none of the three states leaves the switch and gives "unknown".
const char* StateName(int state) {
    switch (state) {
        case eSlidePlaying:
            return "playing";
        case eSlidePaused:
            return "paused";
        case eSlideStopped:
            return "stopped";
    }
    return "unknown";
}

// A colour as 0xAARRGGBB (or AARRGGBB) in hex: eight digits, so an alpha is
// never left out by mistake.
bool ParseColor(const std::string& text, uint32_t& out, CommandContext& ctx) {
    // Works on a copy, so the error message can still quote the text as it was typed. "0xFF102030"
    // is cut to "FF102030" here, which has the eight digits needed.
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
    }
    char* end = nullptr;
    // Converted only when there are exactly eight characters. The largest value, FFFFFFFF, fits
    // the 32 bits that an unsigned long has at least, so the conversion cannot overflow.
    const unsigned long value = digits.size() == 8 ? std::strtoul(digits.c_str(), &end, 16) : 0;
    // The search for foreign characters is not redundant: strtoul itself accepts leading blanks, a
    // sign and a prefix of its own. "-1234567" and "0x0x123456" would both pass the length test
    // and the end test, and are caught only by it.
    if (digits.size() != 8 || end == nullptr || *end != '\0' ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        ctx.err << "error: colour must be eight hex digits AARRGGBB, got \"" << text << "\"\n";
        return false;
    }
    out = static_cast<uint32_t>(value);
    return true;
}

qmapp::Command PlainCommand(const char* op, const char* help,
                            void (*run)(IDataSlideList&, CommandContext&)) {
    // Going through List also sets up the mirror, so even a command that does not use the mirror
    // starts its subscription. The operation returns nothing, and the command succeeds once it has
    // been called.
    return {"slide", op, "", help, [run](const Args& args, CommandContext& ctx) {
                IDataSlideList* list = List(ctx);
                if (list == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
                    return false;
                }
                run(*list, ctx);
                return true;
            }};
}

const qmapp::CommandRegistrar kCommands{
    PlainCommand("load", "add the saved list at the back (from now on quitting saves the list)",
                 [](IDataSlideList& list, CommandContext&) { list.LoadSlideList(); }),
    {"slide", "add", "<path>...",
     "add pictures at the front, the last path first (each reported by notification 0)",
     [](const Args& args, CommandContext& ctx) {
         IDataSlideList* list = List(ctx);
         if (list == nullptr) {
             return false;
         }
         const std::list<std::string> files = qmapp::ExistingFiles(args, ctx);
         bool added = true;
         if (!files.empty()) {
             // The add worker reports each path; the command waits for its
             // batch (decoding takes well under this) and names what was not
             // taken, so a file that is no picture never passes in silence.
             constexpr std::chrono::seconds kReportWait{30};
             Mirror().Expect(files);
             list->AddSlides(files);
             for (const std::string& path : Mirror().Refused(files, kReportWait)) {
                 ctx.err << "error: " << path
                         << ": not added: not a picture qmhost can read, or in the list already\n";
                 added = false;
             }
         }
         return !args.empty() && files.size() == args.size() && added;
     }},
    PlainCommand("list", "print the entries in list order: id and path",
                 [](IDataSlideList&, CommandContext& ctx) {
                     // Every report posted so far reaches the mirror first: a
                     // "wait" for a report returns when its own observer has
                     // it, which may be before the mirror's turn.
                     AfxGetMessageManager()->Flush();
                     const auto entries = Mirror().Entries();
                     ctx.data = nlohmann::json::array();
                     for (const auto& entry : entries) {
                         ctx.data.push_back({{"id", entry.id},
                                             {"path", entry.path},
                                             {"thumbnail", entry.thumbnail}});
                     }
                     if (entries.empty()) {
                         ctx.out << "(no slides)\n";
                     }
                     for (const auto& entry : entries) {
                         ctx.out << entry.id << " " << qmapp::PrintableName(entry.path) << "\n";
                     }
                 }),
    {"slide", "remove", "<id>...", "remove entries (their picture files stay)",
     [](const Args& args, CommandContext& ctx) {
         IDataSlideList* list = List(ctx);
         std::list<int> ids;
         if (list == nullptr || !qmapp::ParseIds(args, ids, ctx)) {
             return false;
         }
         list->RemoveSlides(ids);
         Mirror().Remove(ids);
         return true;
     }},
    PlainCommand("clear", "remove every entry",
                 [](IDataSlideList& list, CommandContext&) {
                     list.ClearSlides();
                     Mirror().Clear();
                 }),
    {"slide", "play", "[id]",
     "play the show (from entry id, else where it stood) as the camera picture",
     [](const Args& args, CommandContext& ctx) {
         IDataSlideList* list = List(ctx);
         if (list == nullptr) {
             return false;
         }
         int id = -1;
         if (args.size() > 1) {
             ctx.err << "error: expected at most one id, got " << args.size() << "\n";
             return false;
         }
         if (!args.empty() && !qmapp::ParseInt(args[0], 0, INT_MAX, id, ctx)) {
             return false;
         }
         return list->PlaySlides(id);
     }},
    PlainCommand("pause", "hold the picture on screen",
                 [](IDataSlideList& list, CommandContext&) { list.PauseSlides(); }),
    PlainCommand("stop", "stop the show and show the default picture",
                 [](IDataSlideList& list, CommandContext&) { list.StopSlides(); }),
    PlainCommand("state", "print the play state",
                 [](IDataSlideList& list, CommandContext& ctx) {
                     ctx.data = list.GetSlidePlayState();
                     ctx.out << StateName(list.GetSlidePlayState()) << "\n";
                 }),
    {"slide", "mode", "[order|looplist|loopone|random|0-3]",
     "print or set the play mode (kept in the settings)",
     [](const Args& args, CommandContext& ctx) {
         IDataSlideList* list = List(ctx);
         return list != nullptr && qmapp::PlayModeCommand(
                                       args, ctx, [list] { return list->GetSlidePlayMode(); },
                                       [list](int mode) { list->SetSlidePlayMode(mode); });
     }},
    {"slide", "size", "<width> <height>", "render the show at this size (1-16384 each)",
     [](const Args& args, CommandContext& ctx) {
         IDataSlideList* list = List(ctx);
         int width = 0, height = 0;
         if (list == nullptr || !qmapp::ExpectArgs(args, 2, ctx) ||
             !qmapp::ParseInt(args[0], 1, 16384, width, ctx) ||
             !qmapp::ParseInt(args[1], 1, 16384, height, ctx)) {
             return false;
         }
         list->SetSlideFrameSize(width, height);
         return true;
     }},
    {"slide", "stretch", "on|off", "stretch pictures to the frame (pictures prepared from now on)",
     [](const Args& args, CommandContext& ctx) {
         IDataSlideList* list = List(ctx);
         bool on = false;
         if (list == nullptr || !qmapp::ExpectArgs(args, 1, ctx) ||
             !qmapp::ParseOnOff(args[0], on, ctx)) {
             return false;
         }
         list->SetSlideStretch(on);
         return true;
     }},
    {"slide", "color", "<AARRGGBB>",
     "the colour of the bars around a picture (pictures prepared from now on)",
     [](const Args& args, CommandContext& ctx) {
         IDataSlideList* list = List(ctx);
         uint32_t color = 0;
         if (list == nullptr || !qmapp::ExpectArgs(args, 1, ctx) ||
             !ParseColor(args[0], color, ctx)) {
             return false;
         }
         list->SetSlideBackColor(color);
         return true;
     }},
    {"slide", "path", "<id>", "print the entry's picture path",
     [](const Args& args, CommandContext& ctx) {
         IDataSlideList* list = List(ctx);
         int id = 0;
         if (list == nullptr || !qmapp::ExpectArgs(args, 1, ctx) ||
             !qmapp::ParseInt(args[0], 0, INT_MAX, id, ctx)) {
             return false;
         }
         const std::string path = list->GetSlidePath(id);
         if (path.empty()) {
             ctx.err << "error: no slide with id " << id << "\n";
             return false;
         }
         ctx.data = path;
         ctx.out << qmapp::PrintableName(path) << "\n";
         return true;
     }},
};

}  // namespace
