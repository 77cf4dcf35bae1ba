// The record list; its threads and the order of its locks are told at the
// top of record_list.h.
#include "record/record_list.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include "gfx/bitmap.h"
#include "gfx/picture.h"
#include "gfx/sws_rows.h"
#include "host/log.h"
#include "host/message_manager.h"
#include "host/ridiz.h"
#include "kernel/i_data_kernal.h"
#include "media/media_utils.h"
#include "platform/tick.h"
#include "record/record_list_file.h"

// Keeps the lists of videos, sounds and pictures, runs at most one recording at a time through its
// RecordEncoder, and reports changes to the host as messages. Frames enter through DealFrame and
// sound through OnAudioBuffer; both test the recording state under m_oLock before they push, while
// thumbnails and snapshots go as copies to the picture worker. m_oOpLock keeps starts, stops,
// moves and removals apart and is taken before m_oLock, which is released before a list file is
// written or a thread is joined. Init loads the lists and starts the worker; UnInit stops the
// recording, lets the worker finish, then saves the lists.
extern char** environ;

namespace {

const char kLogFile[] = "DeDOvuzud.txt";
const char kModule[] = "CRecordList";
// Post and CheckRecordProgressAt both address this channel, so the host tells the messages apart
// by their code alone.
const char kChannel[] = "modRecordList_ob";
constexpr uint32_t kProgressPeriodMs = 500;  // the service thread calls ten times a second
constexpr int kSnapshotJpegQuality = 90;
// A record file moved to another file system is copied; from this size on
// the copy takes long enough to tell its progress.
constexpr uint64_t kMoveProgressBytes = 8 << 20;
// Used for the thumbnails of snapshots; a video's thumbnail is written by SaveThumbnailBitmap,
// which is given no quality.
constexpr int kThumbJpegQuality = 90;

// The recorder stage's holds: process-wide, as the stage is one per process.
std::mutex s_oHoldLock;
int s_nHoldCount = 0;  // guarded by s_oHoldLock
// The tick of the last progress check that got past its 500 ms gate.
std::atomic<uint32_t> s_nLastProgressTick{0};

// Pictures are records too, but they have no running state, no duration and no name of their own,
// so the recording paths let only these two kinds through.
bool IsRecordingKind(int kind) {
    return kind == RecordType_Video || kind == RecordType_Audio;
}

// Truncates toward zero: 12.9 gives 12 and -0.5 gives 0. Converting a double that does not fit an
// int is undefined in C++, so NaN, infinities and values out of range are answered with 0 before
// the cast.
int WholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= -1.0 ||
        seconds >= static_cast<double>(std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(seconds);
}

// Why a record's file stopped taking writes, as the stop notification says.
std::string StopReason(int error) {
    // An exhausted quota (EDQUOT) is reported as a full disk, since for the user it comes to the
    // same thing: no more space to write.
    if (error == ENOSPC || error == EDQUOT) {
        return "disk full";
    }
    return std::string("I/O error: ") + std::strerror(error);
}

std::string NameOf(const std::string& path) {
    std::string name;
    RiDiz::Dir::GetFileNameWithoutExtension(path, name);
    return name;
}

// The result points into the list and is not owned by the caller. It stays good while m_oLock is
// held; after that another thread may erase the entry, so callers copy what they need or look the
// id up again.
template <typename Info>
RecordInfo* FindIn(std::list<std::unique_ptr<Info>>& list, int id) {
    for (auto& info : list) {
        if (info->nId == id) {
            return info.get();
        }
    }
    return nullptr;
}

// Compares addresses and does not read through `entry`, so a pointer of another list's entry is
// simply not found. On success the entry is destroyed and `entry` dangles.
template <typename Info>
bool EraseFrom(std::list<std::unique_ptr<Info>>& list, const RecordInfo* entry) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->get() == entry) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

// Keeps the order of the list, so the list file is written in the order the records were added.
template <typename Info>
std::vector<std::string> PathsOf(const std::list<std::unique_ptr<Info>>& list) {
    std::vector<std::string> paths;
    for (const auto& info : list) {
        paths.push_back(info->strFilePath);
    }
    return paths;
}

}  // namespace

// The encoder object lives as long as the list, open or not, which is why GetRecordError can be
// asked without a null check before, during and after a recording.
CRecordList::CRecordList() : m_pEncoder(std::make_unique<RecordEncoder>()) {}

CRecordList::~CRecordList() {
    // UnInit has normally done all of this; a list destroyed without it
    // still ends its recording and its worker before the entries go.
    {
        // StopRecordLocked expects m_oOpLock to be held and returns at once when UnInit has
        // already ended the recording.
        std::lock_guard<std::mutex> op(m_oOpLock);
        StopRecordLocked();
    }
    {
        std::lock_guard<std::mutex> lock(m_oJobLock);
        m_bPicturesClosed = true;
    }
    m_oJobCond.notify_all();
    // Destroying a std::thread that is still joinable terminates the process, and the worker uses
    // members of this object, so it must have ended before they go. It first writes the pictures
    // still queued.
    if (m_hPictureThread.joinable()) {
        m_hPictureThread.join();
    }
}

// --- the host's interface ----------------------------------------------------

RecordInfo* CRecordList::Find(int kind, int id) {
    // Called with m_oLock held. The kind picks the list, so a caller that found an entry may cast
    // it to that kind's type. Ids are numbered per kind: a video and a sound can both have id 3.
    switch (kind) {
        case RecordType_Video:
            return FindIn(m_lstVideo, id);
        case RecordType_Audio:
            return FindIn(m_lstAudio, id);
        case RecordType_Image:
            return FindIn(m_lstImage, id);
    }
    return nullptr;
}

void CRecordList::EnumRecords(int kind) {
    // The entries are copied under the lock and posted after it, so posting does not hold up the
    // frame and sound threads that need m_oLock.
    std::vector<std::pair<int, std::string>> records;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        if (kind == RecordType_Video) {
            for (const auto& info : m_lstVideo) {
                records.emplace_back(info->nId, info->strThumbPath);
            }
        } else if (kind == RecordType_Audio) {
            for (const auto& info : m_lstAudio) {
                records.emplace_back(info->nId, std::string());
            }
        } else if (kind == RecordType_Image) {
            for (const auto& info : m_lstImage) {
                records.emplace_back(info->nId, info->strThumbPath);
            }
        }
    }
    for (const auto& [id, thumb] : records) {
        // The last argument is false for a record that was already listed; StartRecord and
        // WriteSnapshot send true for a new one.
        Post(0, {static_cast<eRUROrezuzType>(kind), id, thumb, false});
    }
}

// Whole seconds as stored in the entry, 0 for a picture or an unknown id. For a recording the
// value is set by StopRecordLocked, so the length of a running one is asked from GetRecordTime
// instead.
int CRecordList::GetRecordDuration(int kind, int id) {
    std::lock_guard<std::mutex> lock(m_oLock);
    RecordInfo* info = Find(kind, id);
    if (info == nullptr) {
        return 0;
    }
    if (kind == RecordType_Video) {
        return static_cast<VideoRecordInfo*>(info)->nDuration;
    }
    return kind == RecordType_Audio ? static_cast<AudioRecordInfo*>(info)->nDuration : 0;
}

// Empty for a picture as well as for an unknown id, so an empty name does not tell the two apart.
std::string CRecordList::GetRecordName(int kind, int id) {
    std::lock_guard<std::mutex> lock(m_oLock);
    RecordInfo* info = Find(kind, id);
    if (info == nullptr) {
        return {};
    }
    if (kind == RecordType_Video) {
        return static_cast<VideoRecordInfo*>(info)->strName;
    }
    return kind == RecordType_Audio ? static_cast<AudioRecordInfo*>(info)->strName : std::string();
}

std::string CRecordList::GetRecordThumbnail(int kind, int id) {
    std::lock_guard<std::mutex> lock(m_oLock);
    RecordInfo* info = Find(kind, id);
    if (info == nullptr) {
        return {};
    }
    if (kind == RecordType_Video) {
        return static_cast<VideoRecordInfo*>(info)->strThumbPath;
    }
    return kind == RecordType_Image ? static_cast<ImageRecordInfo*>(info)->strThumbPath
                                    : std::string();
}

std::string CRecordList::GetRecordPath(int kind, int id) {
    std::lock_guard<std::mutex> lock(m_oLock);
    RecordInfo* info = Find(kind, id);
    return info != nullptr ? info->strFilePath : std::string();
}

void CRecordList::RenameRecord(int kind, int id, std::string newName) {
    // A picture has no name field and is left alone here; MoveRecord does accept pictures.
    if (!IsRecordingKind(kind)) {
        return;
    }
    // The name must stay inside the record folder.
    if (!recordlist::IsPlainFileName(newName)) {
        Zt_Log(kLogFile, 2, kModule, "RenameRecord: \"%s\" is not a file name; nothing renamed",
               newName.c_str());
        return;
    }
    MoveRecordFile(kind, id,
                   recordlist::RecordDir(kind) + newName + recordlist::RecordExtension(kind),
                   newName, "RenameRecord");
}

void CRecordList::MoveRecord(int kind, int id, std::string newPath) {
    if (newPath.empty()) {
        return;
    }
    // Kept as an absolute path: the list file must find it from any folder.
    std::error_code ec;
    // A relative path is resolved against the process's current folder: "a/b.flv" with the current
    // folder /home/u becomes /home/u/a/b.flv.
    const std::string target = std::filesystem::absolute(newPath, ec).string();
    if (ec) {
        return;
    }
    MoveRecordFile(kind, id, target, NameOf(target), "MoveRecord");
}

void CRecordList::MoveRecordFile(int kind, int id, const std::string& target,
                                 const std::string& name, const char* op) {
    // Held for the whole move, copying included. No start, stop or removal can come between
    // looking the entry up and storing its new path, so `current` stays true to the facts until
    // this function itself stops the record.
    std::lock_guard<std::mutex> opLock(m_oOpLock);
    std::string oldPath;
    bool current = false;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        RecordInfo* info = Find(kind, id);
        if (info == nullptr) {
            return;
        }
        oldPath = info->strFilePath;
        current = info == m_pCurRecord;
    }
    // A large file copied to another file system says how far it has come:
    // code 4 (kind, id, percent) at each tenth.
    int reported = 0;
    const recordlist::CopyProgress progress = [&](uint64_t copied, uint64_t total) {
        // An empty file counts as complete, which also avoids a division by zero.
        const int percent = total > 0 ? static_cast<int>(copied * 100 / total) : 100;
        // Posts once for each tenth entered, at whatever percent the copy has then. With calls at
        // 9, 12, 18 and 25 percent, 9/10 and 18/10 bring nothing new, so 12 and 25 are posted.
        if (total >= kMoveProgressBytes && percent / 10 > reported / 10) {
            reported = percent;
            Post(4, {static_cast<eRUROrezuzType>(kind), id, percent});
        }
    };
    // The file of a running record is being written: a rename moves it
    // whole, a copy would lose what is written after it.
    bool moved = recordlist::MoveFileNoReplace(oldPath, target, !current, progress);
    // EXDEV means that a rename cannot cross file systems. errno is tested directly after the
    // failed move, before any other call can overwrite it.
    if (!moved && current && errno == EXDEV) {
        // Onto another file system: the record is finished first (it ends
        // as a stop would end it), then copied as a finished record is.
        StopRecordLocked();
        // The record is closed now, so its file no longer grows and copying is allowed.
        moved = recordlist::MoveFileNoReplace(oldPath, target, true, progress);
    }
    if (!moved) {
        // The text is taken before logging, which may itself change errno. The host gets the same
        // reason, with -1 in the place of the percent.
        const std::string reason = std::strerror(errno);
        Zt_Log(kLogFile, 2, kModule, "%s: cannot move %s to %s: %s", op, oldPath.c_str(),
               target.c_str(), reason.c_str());
        Post(4, {static_cast<eRUROrezuzType>(kind), id, -1, reason});
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        // Looked up again, because m_oLock was released during the move and stopping a record that
        // could write nothing erases its entry. Then there is nothing left to update.
        RecordInfo* info = Find(kind, id);
        if (info != nullptr) {
            info->strFilePath = target;
            if (kind == RecordType_Video) {
                static_cast<VideoRecordInfo*>(info)->strName = name;
            } else if (kind == RecordType_Audio) {
                static_cast<AudioRecordInfo*>(info)->strName = name;
            }
        }
    }
    // Saved after the block above has released m_oLock, as SaveList takes that lock itself.
    SaveList(kind);
}

void CRecordList::RemoveRecords(int kind, std::list<int> ids, bool deleteFiles) {
    std::lock_guard<std::mutex> op(m_oOpLock);
    // Paths are collected under m_oLock and the files deleted after it, so a slow disk does not
    // stall the frame and sound threads.
    std::vector<std::string> doomed;
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        for (int id : ids) {
            RecordInfo* info = Find(kind, id);
            // The record being made stays, with its file.
            if (info == nullptr || info == m_pCurRecord) {
                continue;
            }
            if (deleteFiles) {
                doomed.push_back(info->strFilePath);
            }
            // The erase calls stand before `removed` on purpose: with `removed` first, the short
            // circuit would skip every erase after the first success. An id given twice is not
            // found the second time and is passed over.
            removed = EraseFrom(m_lstVideo, info) || EraseFrom(m_lstAudio, info) ||
                      EraseFrom(m_lstImage, info) || removed;
        }
    }
    for (const std::string& path : doomed) {
        RiDiz::Dir::RemoveFile(path);
    }
    // The list file is left untouched when no id matched or only the running record was asked for.
    if (removed) {
        SaveList(kind);
    }
}

void CRecordList::OpenRecordDir(int kind) {
    // Relies on the kinds being consecutive values from RecordType_Video to RecordType_Image, as
    // the loop in InitLists does.
    if (kind < RecordType_Video || kind > RecordType_Image) {
        return;
    }
    const std::string dir = recordlist::RecordDir(kind);
    std::lock_guard<std::mutex> op(m_oOpLock);
    ReapOpeners();
    // An argument vector, no shell: the folder's name is never interpreted.
    std::string program = "xdg-open";
    // posix_spawnp wants pointers to non-const characters although it does not change the strings;
    // the array must end with a null pointer.
    char* argv[] = {program.data(), const_cast<char*>(dir.c_str()), nullptr};
    pid_t pid = -1;
    // The error number is the return value; errno is not what reports it. The call does not wait
    // for the program to end.
    const int error = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
    if (error != 0) {
        Zt_Log(kLogFile, 2, kModule, "OpenRecordDir: cannot start xdg-open for %s: %s", dir.c_str(),
               std::strerror(error));
        return;
    }
    // Kept so that ReapOpeners can collect the exit status later; a child nobody waits for would
    // stay a zombie while this process runs.
    m_vOpeners.push_back(pid);
}

void CRecordList::ReapOpeners() {
    // With WNOHANG, waitpid returns 0 for a child still running, which is kept. Its pid (just
    // reaped) or -1 (no such child any more) drops the entry. Both callers hold m_oOpLock, which
    // guards the vector.
    m_vOpeners.erase(std::remove_if(m_vOpeners.begin(), m_vOpeners.end(),
                                    [](int pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }),
                     m_vOpeners.end());
}

bool CRecordList::StartRecord(int kind) {
    std::lock_guard<std::mutex> op(m_oOpLock);
    // Comes before the kind is checked, so a call with a kind that cannot be recorded still ends
    // the running record.
    StopRecordLocked();
    if (!IsRecordingKind(kind)) {
        return false;
    }
    std::string path;
    if (!recordlist::NewRecordPath(kind, path)) {
        Zt_Log(kLogFile, 3, kModule, "StartRecord: cannot create a record file in %s: %s",
               recordlist::RecordDir(kind).c_str(), std::strerror(errno));
        return false;
    }
    int width = 0;
    int height = 0;
    {
        // The size comes from the last OnNotifyFrameSize. It is copied here so that opening the
        // encoder, which can take a while, runs without m_oLock.
        std::lock_guard<std::mutex> lock(m_oLock);
        width = m_nWidth;
        height = m_nHeight;
    }
    if (!OpenEncoder(kind, path, width, height)) {
        // Asked before the encoder is closed, to tell a file that refuses writes from an encoder
        // that would not open. The file of the failed start is removed, and nothing has been
        // listed yet.
        const int error = GetRecordError(m_pEncoder.get());
        CloseEncoder();
        RiDiz::Dir::RemoveFile(path);
        if (error != 0) {
            Zt_Log(kLogFile, 3, kModule, "StartRecord: cannot write %s: %s", path.c_str(),
                   StopReason(error).c_str());
        } else {
            Zt_Log(kLogFile, 3, kModule, "StartRecord: cannot open the encoder for %s",
                   path.c_str());
        }
        return false;
    }
    // Only a video needs frames, so a sound record takes no hold. The flag remembers that this
    // recording owns one, and StopRecordLocked gives back exactly that.
    if (kind == RecordType_Video) {
        std::lock_guard<std::mutex> hold(s_oHoldLock);
        TakeHoldLocked();
        m_bVideoHold = true;
    }
    // Sound that arrives before the state below becomes Recording is not pushed: OnAudioBuffer
    // checks the state first.
    StartCapture();

    int id = 0;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        if (kind == RecordType_Video) {
            auto info = std::make_unique<VideoRecordInfo>();
            // The id is copied out because `info` is moved into the list below, while the message
            // is posted after the lock is released.
            info->nId = id = m_nNextVideoId++;
            info->strFilePath = path;
            info->strThumbPath = recordlist::RecordThumbPath(path, RecordType_Video);
            info->strName = NameOf(path);
            // A plain pointer to an entry the list owns. It survives the move and later insertions
            // because the list holds unique_ptrs and the entry itself stays where it is.
            m_pCurRecord = info.get();
            m_lstVideo.push_back(std::move(info));
        } else {
            auto info = std::make_unique<AudioRecordInfo>();
            info->nId = id = m_nNextAudioId++;
            info->strFilePath = path;
            info->strName = NameOf(path);
            m_pCurRecord = info.get();
            m_lstAudio.push_back(std::move(info));
        }
        m_bThumbTaken = false;
        // Opens the gate for DealFrame and OnAudioBuffer. It is set under the same lock as
        // m_pCurRecord and the record type, so a frame sees all of them or none.
        m_eRecordState = RecordState_Recording;
        m_nRecordType = static_cast<eRUROrezuzType>(kind);
        m_nRecordSeconds = 0;
    }
    // Listed at once, so a crash during the recording keeps it.
    SaveList(kind);
    // The entry is announced before the state change, so the host already knows the id when it
    // hears that recording has begun.
    Post(0, {static_cast<eRUROrezuzType>(kind), id, std::string(), true});
    Post(1, {RecordState_Recording, static_cast<eRUROrezuzType>(kind)});
    return true;
}

void CRecordList::StopRecord() {
    std::lock_guard<std::mutex> op(m_oOpLock);
    StopRecordLocked();
}

void CRecordList::StopRecordLocked() {
    eRUROrezuzType kind = RecordType_Video;
    std::string path;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        // Makes a second stop harmless: callers such as StartRecord, UnInit and the destructor
        // need not know whether a recording runs. m_oOpLock must be held by the caller.
        if (m_eRecordState != RecordState_Recording) {
            return;
        }
        // From here on nothing is handed to the encoder.
        m_eRecordState = RecordState_Stopped;
        kind = m_nRecordType;
        if (m_pCurRecord != nullptr) {
            path = m_pCurRecord->strFilePath;
        }
    }
    // Neither waits with m_oLock held: the capture's thread may be waiting
    // for it in OnAudioBuffer.
    StopCapture();
    // Comes after the capture has stopped, since a push racing the close is dropped. It returns
    // once the queued data is encoded and the file is finished, so the checks below see the final
    // file.
    CloseEncoder();
    {
        std::lock_guard<std::mutex> hold(s_oHoldLock);
        if (m_bVideoHold) {
            m_bVideoHold = false;
            GiveHoldLocked();
        }
    }
    // A record whose file stopped taking writes ends here like any other,
    // but says why; one that never got a sound or a picture into its file
    // leaves no entry and no file.
    const int error = GetRecordError(m_pEncoder.get());
    // Both conditions are needed: a disk that fills up after ten minutes leaves a playable file,
    // which stays listed with its reason, while a failure before the first sound or picture drops
    // the record.
    const bool dropped = error != 0 && !ClosedRecordPlays(m_pEncoder.get());
    std::string thumb;
    // The length is read from the finished file, not from the recording clock. m_oLock is not held
    // during this file access; `path` cannot go stale because moves need m_oOpLock.
    const int duration = path.empty() || dropped
                             ? 0
                             : recordlist::ListedSeconds(recordlist::RecordFileSeconds(path));
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        if (m_pCurRecord != nullptr) {
            if (kind == RecordType_Video) {
                auto* video = static_cast<VideoRecordInfo*>(m_pCurRecord);
                video->nDuration = duration;
                thumb = video->strThumbPath;
            } else {
                static_cast<AudioRecordInfo*>(m_pCurRecord)->nDuration = duration;
            }
            if (dropped) {
                // The second list is searched only when the first did not hold the entry. From
                // here until the pointer is cleared below, m_pCurRecord dangles; both happen under
                // one hold of m_oLock, so no other thread sees it.
                EraseFrom(m_lstVideo, m_pCurRecord) || EraseFrom(m_lstAudio, m_pCurRecord);
            }
        }
        m_pCurRecord = nullptr;
    }
    if (dropped && !path.empty()) {
        RiDiz::Dir::RemoveFile(path);
        if (!thumb.empty()) {
            RiDiz::Dir::RemoveFile(thumb);
        }
    }
    // Also needed for a dropped record, because StartRecord had already written it into the list
    // file.
    SaveList(kind);
    if (error != 0) {
        const std::string reason = StopReason(error);
        Zt_Log(kLogFile, 3, kModule, "the record %s ended: %s%s", path.c_str(), reason.c_str(),
               dropped ? "; nothing of it could be written, so it is not listed" : "");
        Post(1, {RecordState_Stopped, kind, reason});
    } else {
        Post(1, {RecordState_Stopped, kind});
    }
}

int CRecordList::GetRecordTime() {
    // No m_oOpLock: the host asks on the service thread, which must not wait
    // for a stop draining the encoders; the engine guards its clock itself.
    const int seconds = WholeSeconds(RecordedMs() / 1000.0);
    m_nRecordSeconds = seconds;
    return seconds;
}

int CRecordList::GetRecordingId(int kind) {
    std::lock_guard<std::mutex> lock(m_oLock);
    // Answers -1 also when a recording of the other kind runs. Ids count up from 0, so -1 cannot
    // be mistaken for a record.
    if (kind == m_nRecordType && m_eRecordState == RecordState_Recording &&
        m_pCurRecord != nullptr) {
        return m_pCurRecord->nId;
    }
    return -1;
}

void CRecordList::TakeSnapshot() {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        // Asks for the next frame and not for a count: two calls before a frame arrives make one
        // picture but take two holds, each of which needs its EndSnapshot.
        m_bSnapshot = true;
    }
    std::lock_guard<std::mutex> hold(s_oHoldLock);
    ++m_nSnapshotHolds;
    TakeHoldLocked();
}

void CRecordList::EndSnapshot() {
    std::lock_guard<std::mutex> hold(s_oHoldLock);
    // Only a hold a TakeSnapshot took is given back: the count never goes
    // below what the running recordings hold.
    if (m_nSnapshotHolds == 0) {
        return;
    }
    --m_nSnapshotHolds;
    GiveHoldLocked();
}

std::string CRecordList::GetDefaultRecordDir(int kind) {
    return recordlist::GetDefaultRecordDir(kind);
}

// --- the stage ---------------------------------------------------------------

void CRecordList::TakeHoldLocked() {
    // The caller holds s_oHoldLock. Only the step from 0 to 1 registers with the kernel. For
    // example, a video record takes the count to 1 and a snapshot to 2; the stop brings it to 1,
    // and EndSnapshot to 0, which unregisters.
    if (s_nHoldCount == 0) {
        IDataKernal* kernal = GetKernal();
        if (kernal != nullptr) {
            kernal->AddVideoDeal(this);
        }
    }
    ++s_nHoldCount;
}

void CRecordList::GiveHoldLocked() {
    if (s_nHoldCount <= 0) {
        return;
    }
    if (--s_nHoldCount == 0) {
        IDataKernal* kernal = GetKernal();
        if (kernal != nullptr) {
            kernal->RemoveVideoDeal(this);
        }
    }
}

int CRecordList::HoldCount() {
    std::lock_guard<std::mutex> hold(s_oHoldLock);
    return s_nHoldCount;
}

bool CRecordList::OnNotifyFrameSize(const BITMAPINFO* info) {
    if (info == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_oLock);
    // Kept for the next StartRecord; an encoder already open was given its size when it was
    // opened.
    m_nWidth = info->bmiHeader.biWidth;
    m_nHeight = info->bmiHeader.biHeight;
    return true;
}

void CRecordList::DealFrame(unsigned char* frame, const BITMAPINFO* info, int /*sourceType*/) {
    if (frame == nullptr || info == nullptr) {
        return;
    }
    const BITMAPINFOHEADER& header = info->bmiHeader;
    // The caller passes no length, so it is worked out from the header. QueuePicture later checks
    // it against what a 24-bit picture of this size needs.
    const size_t length = platform::DibFrameBytes(header);
    // Held through the push, so once StopRecordLocked has changed the state under this lock, no
    // frame is still on its way into the encoder. The push only copies and posts, which keeps the
    // hold short.
    std::lock_guard<std::mutex> lock(m_oLock);
    if (m_eRecordState == RecordState_Recording && m_nRecordType == RecordType_Video) {
        PushVideo(frame, length);
        if (!m_bThumbTaken) {
            // Set before it is known whether the frame makes a picture: the first frame is the one
            // attempt per recording, even if it turns out unusable.
            m_bThumbTaken = true;
            if (m_pCurRecord != nullptr) {
                QueuePicture(PictureJob::Kind::kThumbnail, frame, length, header,
                             static_cast<VideoRecordInfo*>(m_pCurRecord)->strThumbPath);
            }
        }
    }
    // Independent of recording: a snapshot can be taken with or without one, and the same frame
    // may serve as video picture, thumbnail and snapshot.
    if (m_bSnapshot) {
        QueuePicture(PictureJob::Kind::kSnapshot, frame, length, header, std::string());
        // The hold stays until EndSnapshot.
        m_bSnapshot = false;
    }
}

void CRecordList::OnAudioBuffer(double sampleTime, unsigned char* buffer, long length) {
    std::lock_guard<std::mutex> lock(m_oLock);
    if (m_eRecordState == RecordState_Recording && IsRecordingKind(m_nRecordType)) {
        PushAudio(buffer, length);
    }
    // The stream's sink gets every chunk, whether or not a recording runs. The pointer is read and
    // used under m_oLock, so it cannot be swapped in the middle of a call made here.
    if (m_pStreamSound != nullptr) {
        m_pStreamSound->OnAudioBuffer(sampleTime, buffer, length);
    }
}

// --- progress ----------------------------------------------------------------

void CRecordList::CheckRecordProgress() {
    CheckRecordProgressAt(platform::TickCount());
}

void CRecordList::CheckRecordProgressAt(uint32_t now) {
    // A record file that stopped taking writes ends its record at once.
    bool recording = false;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        recording = m_eRecordState == RecordState_Recording;
    }
    if (recording && GetRecordError(m_pEncoder.get()) != 0) {
        // Does not wait: the service thread would otherwise hang while a stop drains the encoders.
        // This check stands before the 500 ms gate, so a missed attempt is repeated at the next
        // call.
        std::unique_lock<std::mutex> op(m_oOpLock, std::try_to_lock);
        if (op.owns_lock()) {
            StopRecordLocked();
        }
    }
    // With a call about every 100 ms, roughly one in five gets past this gate.
    if (platform::TicksSince(now, s_nLastProgressTick) < kProgressPeriodMs) {
        return;
    }
    // Stamped before m_oOpLock is tried, so a check that finds a start or stop under way is
    // skipped for this period and not repeated at once.
    s_nLastProgressTick = now;
    eRUROrezuzType kind = RecordType_Video;
    double ms = 0.0;
    {
        // A start or stop under way: this check has nothing steady to read.
        std::unique_lock<std::mutex> op(m_oOpLock, std::try_to_lock);
        if (!op.owns_lock()) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            if (m_eRecordState != RecordState_Recording) {
                return;
            }
            kind = m_nRecordType;
        }
        ms = RecordedMs();
    }
    const uint32_t recorded = ms > 0.0 ? static_cast<uint32_t>(ms) : 0;
    if (recorded - static_cast<uint32_t>(m_nRecordSeconds.load()) < kProgressPeriodMs) {
        return;
    }
    // Sent with neither m_oOpLock nor m_oLock held. Both are non-recursive, so a handler running
    // on this thread that called back into the list would block on them.
    AfxGetMessageManager()->SendMsg(kChannel, 2, {kind});
}

// --- pictures ----------------------------------------------------------------

void CRecordList::QueuePicture(PictureJob::Kind kind, const unsigned char* frame, size_t length,
                               const BITMAPINFOHEADER& info, const std::string& path) {
    PictureJob job;
    job.kind = kind;
    job.width = info.biWidth;
    job.height = info.biHeight;
    // Rows of a DIB are padded to four bytes: a 24-bit row of 101 pixels has 303 bytes of colour
    // and takes 304, so 100 rows need 30400 bytes.
    job.stride = platform::DibRowBytes(job.width, 24);
    // A negative height, which in a DIB header marks a top-down picture, gives 0 here and is
    // treated below as a frame that makes no picture.
    const size_t needed = job.width > 0 && job.height > 0
                              ? static_cast<size_t>(job.stride) * static_cast<size_t>(job.height)
                              : 0;
    if (needed == 0 || info.biBitCount != 24 || length < needed) {
        // A frame that does not match its description makes no picture.
        if (kind != PictureJob::Kind::kSnapshot) {
            return;
        }
        // The picture worker says so, as for any snapshot that fails.
        job.error = "the frame (" + std::to_string(info.biWidth) + "x" +
                    std::to_string(info.biHeight) + ", " + std::to_string(info.biBitCount) +
                    " bits) makes no picture";
        job.pixels.clear();
    } else {
        // Reserving the padded size first lets the copy and the zeroed padding share one
        // allocation. The copy is needed because the frame belongs to the caller and may be reused
        // once DealFrame returns.
        job.pixels.reserve(needed + gfx::kSwsRowPadding);
        job.pixels.assign(frame, frame + needed);
        job.pixels.resize(needed + gfx::kSwsRowPadding, 0);
    }
    job.path = path;
    {
        std::lock_guard<std::mutex> jobs(m_oJobLock);
        // Before Init and after UnInit no worker would take the job, so it is dropped here and
        // does not lie in the queue.
        if (m_bPicturesClosed || !m_hPictureThread.joinable()) {
            return;
        }
        m_dqPictures.push_back(std::move(job));
    }
    // The worker and WaitForPictures wait on the same condition variable, so waking a single
    // waiter could wake the wrong one.
    m_oJobCond.notify_all();
}

void CRecordList::PictureWorker() {
    for (;;) {
        PictureJob job;
        {
            std::unique_lock<std::mutex> jobs(m_oJobLock);
            m_oJobCond.wait(jobs, [this] { return m_bPicturesClosed || !m_dqPictures.empty(); });
            // The close flag alone does not end the loop: with jobs still queued the worker goes
            // on until the queue is empty.
            if (m_dqPictures.empty()) {
                return;  // closed, and everything queued before is written
            }
            job = std::move(m_dqPictures.front());
            m_dqPictures.pop_front();
            // Raised under the same lock as the removal from the queue. Otherwise WaitForPictures
            // could see an empty queue and no busy worker while the last picture is still to be
            // written.
            ++m_nPicturesBusy;
        }
        if (job.kind == PictureJob::Kind::kThumbnail) {
            SaveThumbnailBitmap(recordlist::kThumbFromFrameWidth, job.pixels.data(), job.width,
                                job.height, recordlist::kThumbFromFrameHeight, job.path.c_str());
        } else {
            // Runs without m_oJobLock, so frames can be queued while a picture is compressed and
            // written.
            WriteSnapshot(job);
        }
        {
            std::lock_guard<std::mutex> jobs(m_oJobLock);
            --m_nPicturesBusy;
        }
        m_oJobCond.notify_all();
    }
}

void CRecordList::WriteSnapshot(const PictureJob& job) {
    // A snapshot ends in exactly one message: code 3 with the reason on each failing path, or code
    // 0 for the new entry.
    if (!job.error.empty()) {
        Zt_Log(kLogFile, 2, kModule, "snapshot: %s", job.error.c_str());
        ReportSnapshotFailure(job.error);
        return;
    }
    std::string path;
    if (!recordlist::NewRecordPath(RecordType_Image, path)) {
        const std::string dir = recordlist::RecordDir(RecordType_Image);
        const std::string reason =
            "cannot create a picture file in " + dir + ": " + std::strerror(errno);
        Zt_Log(kLogFile, 3, kModule, "snapshot: %s", reason.c_str());
        ReportSnapshotFailure(reason);
        return;
    }
    // FrameView takes a non-const pointer, while the job is const here; the view borrows the
    // pixels, so the job must outlive it.
    gfx::FrameView view(const_cast<uint8_t*>(job.pixels.data()), job.width, job.height, job.stride);
    std::string error;
    if (!gfx::SaveJpeg(view, path, kSnapshotJpegQuality, &error)) {
        // Removes the file that NewRecordPath made or that was left half written, so no unlisted
        // picture stays in the folder.
        RiDiz::Dir::RemoveFile(path);
        Zt_Log(kLogFile, 3, kModule, "snapshot: %s", error.c_str());
        ReportSnapshotFailure(error);
        return;
    }
    // Written from the frame, replacing whatever an earlier record of the
    // same name left behind.
    const std::string thumb = recordlist::RecordThumbPath(path, RecordType_Image);
    // The result is not looked at: the snapshot itself is on disk by now and is listed even
    // without its thumbnail.
    gfx::SaveJpeg(gfx::MakeThumbnail(gfx::BitmapFromFrame(view), recordlist::kThumbFromFrameWidth,
                                     recordlist::kThumbFromFrameHeight),
                  thumb, kThumbJpegQuality);
    int id = 0;
    {
        // The entry is added only after the picture is written, so the host is not told of a file
        // that cannot be opened yet.
        std::lock_guard<std::mutex> lock(m_oLock);
        auto info = std::make_unique<ImageRecordInfo>();
        info->nId = id = m_nNextImageId++;
        info->strFilePath = path;
        info->strThumbPath = thumb;
        m_lstImage.push_back(std::move(info));
    }
    SaveList(RecordType_Image);
    Post(0, {RecordType_Image, id, thumb, true});
}

void CRecordList::ReportSnapshotFailure(const std::string& reason) {
    Post(3, {RecordType_Image, reason});
}

void CRecordList::WaitForPictures() {
    std::unique_lock<std::mutex> jobs(m_oJobLock);
    // Waits for the jobs queued before the call and also for those added while it waits, since it
    // needs the queue empty and the worker idle at the same moment.
    m_oJobCond.wait(jobs, [this] { return m_dqPictures.empty() && m_nPicturesBusy == 0; });
}

// --- lifecycle ---------------------------------------------------------------

bool CRecordList::Init() {
    InitSound();
    return InitLists();
}

void CRecordList::InitSound() {
    // Its result is not examined: without sound input, records still run.
    m_oAudioProcess.SetSink(this);
    m_oAudioProcess.Init();
}

bool CRecordList::InitLists() {
    for (int kind = RecordType_Video; kind <= RecordType_Image; ++kind) {
        for (recordlist::LoadedRecord& record : recordlist::LoadRecordList(kind)) {
            // Taken anew for each record, after the list file of this kind has been read. Ids
            // follow the order in which the records were loaded.
            std::lock_guard<std::mutex> lock(m_oLock);
            if (kind == RecordType_Video) {
                auto info = std::make_unique<VideoRecordInfo>();
                info->nId = m_nNextVideoId++;
                info->strName = NameOf(record.strFilePath);
                info->strFilePath = std::move(record.strFilePath);
                info->strThumbPath = std::move(record.strThumbPath);
                info->nDuration = record.nDuration;
                m_lstVideo.push_back(std::move(info));
            } else if (kind == RecordType_Audio) {
                auto info = std::make_unique<AudioRecordInfo>();
                info->nId = m_nNextAudioId++;
                info->strName = NameOf(record.strFilePath);
                info->strFilePath = std::move(record.strFilePath);
                info->nDuration = record.nDuration;
                m_lstAudio.push_back(std::move(info));
            } else {
                auto info = std::make_unique<ImageRecordInfo>();
                info->nId = m_nNextImageId++;
                info->strFilePath = std::move(record.strFilePath);
                info->strThumbPath = std::move(record.strThumbPath);
                m_lstImage.push_back(std::move(info));
            }
        }
    }
    m_bInitDone = true;
    if (!m_hPictureThread.joinable()) {
        {
            std::lock_guard<std::mutex> jobs(m_oJobLock);
            // UnInit leaves the flag set. It must be cleared before the thread starts, or the new
            // worker would find it closed with an empty queue and end at once.
            m_bPicturesClosed = false;
        }
        m_hPictureThread = std::thread(&CRecordList::PictureWorker, this);
    }
    // Registered last, so whoever finds the list by this name finds it filled.
    AfxGetDataManager()->AddData("modRecordList", static_cast<IDataRecordList*>(this));
    return true;
}

void CRecordList::UnInit() {
    {
        std::lock_guard<std::mutex> op(m_oOpLock);
        // A frame arriving after this finds no record to write into.
        StopRecordLocked();
        ReapOpeners();
        // A capture can be running for mixing without any recording, and StopRecordLocked returns
        // early in that case, so it is stopped here separately.
        if (m_bInputForMix) {
            m_oAudioProcess.StopCapture();
            m_bInputForMix = false;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_bSnapshot = false;
    }
    {
        std::lock_guard<std::mutex> hold(s_oHoldLock);
        // Gives back the holds whose EndSnapshot has not come, so the list does not stay
        // registered with the kernel for frames after it is shut down.
        for (; m_nSnapshotHolds > 0; --m_nSnapshotHolds) {
            GiveHoldLocked();
        }
    }
    // The pictures already taken are written before the lists are saved.
    {
        std::lock_guard<std::mutex> jobs(m_oJobLock);
        m_bPicturesClosed = true;
    }
    m_oJobCond.notify_all();
    if (m_hPictureThread.joinable()) {
        // Neither m_oOpLock nor m_oLock may be held here: the worker takes m_oLock to list a
        // snapshot, and the join would wait for it forever.
        m_hPictureThread.join();
    }
    m_oAudioProcess.UnInit();
    AfxGetDataManager()->RemoveData("modRecordList");
    // Without an Init the lists are empty because nothing was loaded, and saving them would
    // overwrite the list files with nothing.
    if (m_bInitDone) {
        SaveList(RecordType_Video);
        SaveList(RecordType_Audio);
        SaveList(RecordType_Image);
    }
    m_bInitDone = false;
    std::lock_guard<std::mutex> lock(m_oLock);
    // m_pCurRecord was cleared by the stop above, so no pointer into the lists is left behind.
    m_lstVideo.clear();
    m_lstAudio.clear();
    m_lstImage.clear();
    // Ids live for one run: the next Init numbers the records from 0 again.
    m_nNextVideoId = 0;
    m_nNextAudioId = 0;
    m_nNextImageId = 0;
}

// --- helpers -----------------------------------------------------------------

void CRecordList::SaveList(int kind) {
    // Held from copying the paths to the end of the write. Without it, a thread with an older copy
    // could write last and undo a newer list. Callers must not hold m_oLock, which is taken inside
    // and released before the disk is touched.
    std::lock_guard<std::mutex> save(m_oSaveLock);
    std::vector<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        if (kind == RecordType_Video) {
            paths = PathsOf(m_lstVideo);
        } else if (kind == RecordType_Audio) {
            paths = PathsOf(m_lstAudio);
        } else if (kind == RecordType_Image) {
            paths = PathsOf(m_lstImage);
        } else {
            return;
        }
    }
    recordlist::SaveRecordList(kind, paths);
}

void CRecordList::Post(int code, std::vector<RiDiz::Variant> args) {
    // Carries code 0 (a record entry), 1 (a state change), 3 (a failed snapshot) and 4 (a move's
    // progress or failure). Code 2, the progress of a recording, goes through SendMsg in
    // CheckRecordProgressAt.
    AfxGetMessageManager()->PostMsg(kChannel, code, 0, args);
}
