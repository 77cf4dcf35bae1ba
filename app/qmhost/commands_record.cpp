// qmhost's "record" and "snapshot" commands: every operation of the record
// lists. Their notifications are printed by the host like every other; what
// the lookups return is printed here.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "app/qmhost/command_line.h"
#include "app/qmhost/command_registry.h"
#include "host/config_manager.h"
#include "host/message_manager.h"
#include "kernel/i_data_record_list.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

// The handlers test the result for null before they use it. The functions that take a reference,
// such as FindRecord, rely on their caller having done so.
IDataRecordList* Records(CommandContext& ctx) {
    return qmapp::Lookup<IDataRecordList>("modRecordList", ctx);
}

// Indexed by the kind number that ParseKind yields, so "audio" and "1" both lead to entry 1 here
// and to "AudioDir" below. The same number is compared with the RecordType_ constants and handed
// to the record list, so the order must not change.
const char* const kKindNames[] = {"video", "audio", "image"};
// The settings under "VSRecord" that RunDir reads and writes, in the same order as kKindNames.
const char* const kDirKeys[] = {"VideoDir", "AudioDir", "ImageDir"};

// A kind by name (video, audio, image) or number (0-2).
bool ParseKind(const std::string& text, int& kind, CommandContext& ctx) {
    // Both forms are compared exactly, so "Video" or "02" is refused. The output is written only
    // on a match and keeps its old value otherwise.
    for (int i = 0; i < 3; ++i) {
        if (text == kKindNames[i] || text == std::to_string(i)) {
            kind = i;
            return true;
        }
    }
    ctx.err << "error: kind must be video, audio or image, got \"" << text << "\"\n";
    return false;
}

// Record ids start at 0 here, so the -1 that "record recording" prints for none is not accepted as
// an id.
bool ParseId(const std::string& text, int& id, CommandContext& ctx) {
    return qmapp::ParseInt(text, 0, INT_MAX, id, ctx);
}

// The ids of every record of a kind, in list order, as EnumRecords announces
// them.
class RecordIds : public IMessageObserver {
  public:
    // The constructor does the whole job: it subscribes, asks for the announcements, waits for
    // them and unsubscribes. Once it has returned the ids are complete and no more are added.
    RecordIds(IDataRecordList& records, int kind) : m_nKind(kind) {
        // The subscription must come before EnumRecords, or the announcements made in between
        // would be missed.
        const int subscription = AfxGetMessageManager()->Subscribe("modRecordList_ob", this);
        records.EnumRecords(kind);
        // The announcements arrive through the message manager, so they are flushed out to this
        // observer before it unsubscribes. Without this step the list could be cut short or empty.
        AfxGetMessageManager()->Flush();
        // Must be done before the object goes away: it is used as a temporary, and the manager
        // would otherwise keep a pointer to a dead observer.
        AfxGetMessageManager()->Unsubscribe(subscription);
    }
    // Other messages of the record list can arrive while this observer is subscribed, so each is
    // checked for its code, its argument count, its kind and its flag before its id is taken.
    void OnMessage(const std::string&, int code, const std::vector<RiDiz::Variant>& args) override {
        // The count is tested first because the arguments are read up to index 3. The kind is
        // compared as a double, which represents small whole numbers exactly.
        if (code != 0 || args.size() < 4 || args[0].ToDouble() != m_nKind) {
            return;
        }
        const bool* isNew = args[3].Get<bool>();
        const int* id = args[1].Get<int>();
        // Only announcements whose flag is false are collected; one with true reports a new record
        // and is not part of the enumeration. An argument of another type than expected gives a
        // null pointer, and the message is then skipped.
        if (isNew != nullptr && !*isNew && id != nullptr) {
            std::lock_guard<std::mutex> lock(m_oLock);
            m_vIds.push_back(*id);
        }
    }
    // Returns a copy made under the lock, so the caller can walk through it without holding the
    // lock and can keep it after this object is gone.
    std::vector<int> Ids() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_vIds;
    }

  private:
    int m_nKind;
    std::mutex m_oLock;
    std::vector<int> m_vIds;  // guarded by m_oLock
};

// Takes a snapshot and waits for what became of it: the new picture's
// announcement (code 0 of an image, new) or the report that it could not be
// written (code 3), so a failed snapshot is an error, not an "ok".
class SnapshotOutcome : public IMessageObserver {
  public:
    // How long a frame may take to come and its picture to be written.
    static constexpr int kTimeoutMs = 10000;

    explicit SnapshotOutcome(IDataRecordList& records)
        : m_nSubscription(AfxGetMessageManager()->Subscribe("modRecordList_ob", this)) {
        records.TakeSnapshot();
    }
    ~SnapshotOutcome() override { AfxGetMessageManager()->Unsubscribe(m_nSubscription); }
    SnapshotOutcome(const SnapshotOutcome&) = delete;
    SnapshotOutcome& operator=(const SnapshotOutcome&) = delete;

    void OnMessage(const std::string&, int code, const std::vector<RiDiz::Variant>& args) override {
        if (args.empty() || args[0].ToDouble() != static_cast<double>(RecordType_Image)) {
            return;
        }
        std::lock_guard<std::mutex> lock(m_oLock);
        if (code == 0 && args.size() >= 4 && args[3].Get<bool>() != nullptr &&
            *args[3].Get<bool>()) {
            m_bDone = true;
        } else if (code == 3) {
            const std::string* reason = args.size() >= 2 ? args[1].Get<std::string>() : nullptr;
            m_strError = reason != nullptr && !reason->empty() ? *reason : "unknown reason";
            m_bDone = true;
        } else {
            return;
        }
        m_oDone.notify_all();
    }

    // True when the picture was written; else `error` says why.
    bool Wait(std::string& error) {
        std::unique_lock<std::mutex> lock(m_oLock);
        if (!m_oDone.wait_for(lock, std::chrono::milliseconds(kTimeoutMs),
                              [this] { return m_bDone; })) {
            error = "no frame came within " + std::to_string(kTimeoutMs / 1000) + " s";
            return false;
        }
        error = m_strError;
        return m_strError.empty();
    }

  private:
    int m_nSubscription;
    std::mutex m_oLock;
    std::condition_variable m_oDone;  // the outcome is known
    bool m_bDone = false;             // guarded by m_oLock
    std::string m_strError;           // guarded by m_oLock
};

bool RunSnapshotTake(const Args& args, CommandContext& ctx) {
    IDataRecordList* records = Records(ctx);
    if (records == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    std::string error;
    if (!SnapshotOutcome(*records).Wait(error)) {
        ctx.err << "error: the snapshot was not written: " << error << "\n";
        return false;
    }
    return true;
}

bool RunStart(const Args& args, CommandContext& ctx) {
    IDataRecordList* records = Records(ctx);
    int kind = 0;
    if (records == nullptr || !qmapp::ExpectArgs(args, 1, ctx) || !ParseKind(args[0], kind, ctx)) {
        return false;
    }
    // ParseKind accepts all three kinds, so the image has to be turned away here, before
    // StartRecord is called.
    if (kind == RecordType_Image) {
        ctx.err << "error: only video and audio are recorded; \"snapshot take\" takes a picture\n";
        return false;
    }
    // The list reports only that it failed, not why, so the message names the likely causes and
    // points to the log.
    if (!records->StartRecord(kind)) {
        ctx.err << "error: cannot start the " << kKindNames[kind]
                << " record (its folder or its encoder could not be opened; the log says why)\n";
        return false;
    }
    return true;
}

bool RunList(const Args& args, CommandContext& ctx) {
    IDataRecordList* records = Records(ctx);
    int kind = 0;
    if (records == nullptr || !qmapp::ExpectArgs(args, 1, ctx) || !ParseKind(args[0], kind, ctx)) {
        return false;
    }
    // The observer is a temporary that lives to the end of this statement. Ids returns by value,
    // so the vector stays valid after that.
    const std::vector<int> ids = RecordIds(*records, kind).Ids();
    ctx.data = nlohmann::json::array();
    for (int id : ids) {
        // The structured result has the same five fields for every kind. The text varies: an image
        // has no name and seconds, a sound record no thumbnail. Quoting aside, a video reads like
        // "video 3 clip 12s /r/clip.flv thumbnail /r/clip.bmp".
        ctx.data.push_back({{"id", id},
                            {"name", records->GetRecordName(kind, id)},
                            {"seconds", records->GetRecordDuration(kind, id)},
                            {"path", records->GetRecordPath(kind, id)},
                            {"thumbnail", records->GetRecordThumbnail(kind, id)}});
        ctx.out << kKindNames[kind] << " " << id;
        if (kind != RecordType_Image) {
            ctx.out << " " << qmapp::QuoteWord(records->GetRecordName(kind, id)) << " "
                    << records->GetRecordDuration(kind, id) << "s";
        }
        ctx.out << " " << qmapp::QuoteWord(records->GetRecordPath(kind, id));
        if (kind != RecordType_Audio) {
            ctx.out << " thumbnail " << qmapp::QuoteWord(records->GetRecordThumbnail(kind, id));
        }
        ctx.out << "\n";
    }
    // The closing line is printed for an empty list as well: "0 audio records", but "1 audio
    // record".
    ctx.out << ids.size() << " " << kKindNames[kind] << " record" << (ids.size() == 1 ? "" : "s")
            << "\n";
    return true;
}

// "KIND ID" of a record that exists; its path.
bool FindRecord(IDataRecordList& records, const Args& args, int& kind, int& id, std::string& path,
                CommandContext& ctx) {
    // Reads args[0] and args[1] without testing the count, so the caller must have called
    // ExpectArgs before. The handlers do this in the same condition, to the left of this call.
    if (!ParseKind(args[0], kind, ctx) || !ParseId(args[1], id, ctx)) {
        return false;
    }
    // An empty path is the sign that there is no such record. The three outputs are meaningful
    // only when the function returns true.
    path = records.GetRecordPath(kind, id);
    if (path.empty()) {
        ctx.err << "error: no " << kKindNames[kind] << " record with id " << id << "\n";
        return false;
    }
    return true;
}

// "KIND ID": the record's file, or its thumbnail ("" for a sound record).
bool RunPathOf(const Args& args, bool thumbnail, CommandContext& ctx) {
    IDataRecordList* records = Records(ctx);
    int kind = 0;
    int id = 0;
    std::string path;
    if (records == nullptr || !qmapp::ExpectArgs(args, 2, ctx) ||
        !FindRecord(*records, args, kind, id, path, ctx)) {
        return false;
    }
    // FindRecord has already filled in the file's path and thereby shown that the record exists.
    // An empty thumbnail path is therefore a valid answer and not an error.
    if (thumbnail) {
        path = records->GetRecordThumbnail(kind, id);
    }
    ctx.data = path;
    ctx.out << path << "\n";
    return true;
}

// While it lives, the reason a move or rename of record `id` failed, as the
// record list reports it (code 4 with percent -1).
class MoveFailure : public IMessageObserver {
  public:
    MoveFailure(int kind, int id)
        : m_nKind(kind),
          m_nId(id),
          m_nSubscription(AfxGetMessageManager()->Subscribe("modRecordList_ob", this)) {}
    ~MoveFailure() override { AfxGetMessageManager()->Unsubscribe(m_nSubscription); }
    MoveFailure(const MoveFailure&) = delete;
    MoveFailure& operator=(const MoveFailure&) = delete;

    void OnMessage(const std::string&, int code, const std::vector<RiDiz::Variant>& args) override {
        if (code != 4 || args.size() < 4 || args[0].ToDouble() != m_nKind ||
            args[1].ToDouble() != m_nId || args[2].ToDouble() >= 0) {
            return;
        }
        const std::string* reason = args[3].Get<std::string>();
        std::lock_guard<std::mutex> lock(m_oLock);
        m_strReason = reason != nullptr ? *reason : "";
    }
    // After the call: what was reported ("" for nothing).
    std::string Reason() {
        AfxGetMessageManager()->Flush();
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_strReason;
    }

  private:
    int m_nKind;
    int m_nId;
    int m_nSubscription;
    std::mutex m_oLock;
    std::string m_strReason;  // guarded by m_oLock
};

bool RunRename(const Args& args, CommandContext& ctx) {
    IDataRecordList* records = Records(ctx);
    int kind = 0;
    int id = 0;
    std::string before;
    if (records == nullptr || !qmapp::ExpectArgs(args, 3, ctx) ||
        !FindRecord(*records, args, kind, id, before, ctx)) {
        return false;
    }
    // This comes after FindRecord, so an unknown snapshot id is reported as unknown and only an
    // existing one gets this hint.
    if (kind == RecordType_Image) {
        ctx.err << "error: snapshots have no name; \"record move\" gives one another path\n";
        return false;
    }
    // Success is judged by comparing the record's path before and after the call. A call that
    // leaves the path as it was counts as not renamed.
    records->RenameRecord(kind, id, args[2]);
    const std::string after = records->GetRecordPath(kind, id);
    if (after == before) {
        ctx.err << "error: not renamed (a name must be a file name without '/', and no other "
                   "record may have it)\n";
        return false;
    }
    // The result is the path read back from the list, not the name that was typed.
    ctx.data = after;
    ctx.out << after << "\n";
    return true;
}

bool RunMove(const Args& args, CommandContext& ctx) {
    IDataRecordList* records = Records(ctx);
    int kind = 0;
    int id = 0;
    std::string before;
    if (records == nullptr || !qmapp::ExpectArgs(args, 3, ctx) ||
        !FindRecord(*records, args, kind, id, before, ctx)) {
        return false;
    }
    MoveFailure failure(kind, id);
    records->MoveRecord(kind, id, args[2]);
    const std::string after = records->GetRecordPath(kind, id);
    if (after == before) {
        const std::string reason = failure.Reason();
        ctx.err << "error: not moved" << (reason.empty() ? "" : ": " + reason)
                << " (the folder must exist and no file may be there already)\n";
        return false;
    }
    ctx.out << after << "\n";
    return true;
}

bool RunRemove(const Args& args, CommandContext& ctx) {
    IDataRecordList* records = Records(ctx);
    if (records == nullptr) {
        return false;
    }
    // A copy, because the arguments are const and the trailing flag has to be taken off before the
    // ids are parsed.
    Args rest = args;
    bool deleteFiles = false;
    // The flag is recognized only as the last word. Anywhere else it is taken for a kind or an id
    // and makes the command fail before anything is removed.
    if (!rest.empty() && rest.back() == "--delete") {
        deleteFiles = true;
        rest.pop_back();
    }
    int kind = 0;
    // Counted after the flag has been taken off, so "remove video --delete" is left with one word
    // and is refused.
    if (rest.size() < 2) {
        ctx.err << "error: expected a kind and at least one id\n";
        return false;
    }
    if (!ParseKind(rest[0], kind, ctx)) {
        return false;
    }
    // All ids are parsed before the first removal, so one bad id leaves every record in place.
    std::list<int> ids;
    for (size_t i = 1; i < rest.size(); ++i) {
        int id = 0;
        if (!ParseId(rest[i], id, ctx)) {
            return false;
        }
        ids.push_back(id);
    }
    records->RemoveRecords(kind, ids, deleteFiles);
    bool allGone = true;
    // RemoveRecords is followed by a look at each id: a path that is still there means the record
    // was kept, and the command fails even if the others went. An id that never existed has no
    // path either and so counts as gone.
    for (int id : ids) {
        if (!records->GetRecordPath(kind, id).empty()) {
            ctx.err << "error: " << kKindNames[kind] << " record " << id
                    << " stays: it is being recorded\n";
            allGone = false;
        }
    }
    return allGone;
}

// Whether records can go into `dir`: a folder that exists or can be made,
// and can be written. Else `why` says what is wrong.
bool UsableRecordFolder(const std::string& dir, std::string& why) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(dir, ec);
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
        why = "it is not a folder";
        return false;
    }
    if (!std::filesystem::exists(status) && !std::filesystem::create_directories(dir, ec)) {
        why = "it cannot be made: " + (ec ? ec.message() : std::string("no such folder"));
        return false;
    }
    if (::access(dir.c_str(), W_OK | X_OK) != 0) {
        why = std::string("it cannot be written: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool RunDir(const Args& args, CommandContext& ctx) {
    IDataRecordList* records = Records(ctx);
    int kind = 0;
    if (records == nullptr) {
        return false;
    }
    if (args.empty() || args.size() > 2) {
        ctx.err << "error: expected a kind and, to change it, a folder\n";
        return false;
    }
    if (!ParseKind(args[0], kind, ctx)) {
        return false;
    }
    if (args.size() == 2) {
        if (args[1].empty() || args[1][0] != '/') {
            ctx.err << "error: the record folder must be an absolute path, got \"" << args[1]
                    << "\"\n";
            return false;
        }
        std::string why;
        if (!UsableRecordFolder(args[1], why)) {
            ctx.err << "error: " << qmapp::QuoteWord(args[1]) << " cannot hold records: " << why
                    << "\n";
            return false;
        }
        AfxGetConfigManager()->SetString("VSRecord", kDirKeys[kind], args[1], 0);
    }
    std::string dir;
    if (!AfxGetConfigManager()->GetString("VSRecord", kDirKeys[kind], dir) || dir.empty()) {
        dir = records->GetDefaultRecordDir(kind);
    }
    // The records go into the folder, whether or not the setting ends with '/'.
    if (dir.back() != '/') {
        dir += '/';
    }
    ctx.out << dir << "\n";
    return true;
}

// A command with one kind argument.
qmapp::Command KindCommand(const char* module, const char* op, const char* help,
                           void (*run)(IDataRecordList&, int, CommandContext&)) {
    // Builds a command from a plain function that gets the list and a checked kind. All three
    // kinds are accepted, and the command succeeds once the function has been called, as it
    // returns nothing. The lambda keeps its own copy of the function pointer.
    return {module, op, "video|audio|image", help, [run](const Args& args, CommandContext& ctx) {
                IDataRecordList* records = Records(ctx);
                int kind = 0;
                if (records == nullptr || !qmapp::ExpectArgs(args, 1, ctx) ||
                    !ParseKind(args[0], kind, ctx)) {
                    return false;
                }
                run(*records, kind, ctx);
                return true;
            }};
}

// A command without arguments.
qmapp::Command PlainCommand(const char* module, const char* op, const char* help,
                            void (*run)(IDataRecordList&, CommandContext&)) {
    // Takes the module's name as well, because this table serves both "record" and "snapshot". Any
    // argument is refused before the operation runs.
    return {module, op, "", help, [run](const Args& args, CommandContext& ctx) {
                IDataRecordList* records = Records(ctx);
                if (records == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
                    return false;
                }
                run(*records, ctx);
                return true;
            }};
}

const qmapp::CommandRegistrar kCommands{
    {"record", "start", "video|audio",
     "end a running recording and start a video (FLV) or audio (MP3) record", RunStart},
    PlainCommand("record", "stop", "end the running recording",
                 [](IDataRecordList& records, CommandContext&) { records.StopRecord(); }),
    PlainCommand("record", "time", "print the seconds recorded so far",
                 [](IDataRecordList& records, CommandContext& ctx) {
                     const int seconds = records.GetRecordTime();
                     ctx.data = seconds;
                     ctx.out << seconds << "\n";
                 }),
    {"record", "list", "video|audio|image",
     "print every record of the kind: id, name, seconds, path, thumbnail", RunList},
    {"record", "path", "video|audio|image <id>", "print the record's file path",
     [](const Args& args, CommandContext& ctx) { return RunPathOf(args, false, ctx); }},
    {"record", "thumbnail", "video|audio|image <id>",
     "print the record's thumbnail path (\"\" for a sound record)",
     [](const Args& args, CommandContext& ctx) { return RunPathOf(args, true, ctx); }},
    {"record", "rename", "video|audio <id> <name>",
     "give the record's file a new name in its record folder", RunRename},
    {"record", "move", "video|audio|image <id> <path>", "move the record's file to a new path",
     RunMove},
    {"record", "remove", "video|audio|image <id>... [--delete]",
     "take records off the list (and delete their files with --delete)", RunRemove},
    {"record", "dir", "video|audio|image [folder]",
     "print (or set) the folder new records of the kind go to", RunDir},
    KindCommand(
        "record", "open", "open the kind's record folder in the file manager",
        [](IDataRecordList& records, int kind, CommandContext&) { records.OpenRecordDir(kind); }),
    KindCommand("record", "recording", "print the id of the record of that kind being made (-1)",
                [](IDataRecordList& records, int kind, CommandContext& ctx) {
                    ctx.data = records.GetRecordingId(kind);
                    ctx.out << records.GetRecordingId(kind) << "\n";
                }),
    {"snapshot", "take", "",
     "take a JPEG picture of the next frame and wait until it is written (the recorder stays in "
     "the chain until \"snapshot end\")",
     RunSnapshotTake},
    PlainCommand("snapshot", "end", "end a snapshot taken before",
                 [](IDataRecordList& records, CommandContext&) { records.EndSnapshot(); }),
};

}  // namespace
