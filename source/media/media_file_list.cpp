#include "source/media/media_file_list.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>

#include "host/config_manager.h"
#include "host/log.h"
#include "host/message_manager.h"
#include "host/ridiz.h"
#include "kernel/i_data_video_mgr.h"
#include "media/media_utils.h"
#include "platform/tick.h"
#include "source/media/media_list_file.h"

namespace {

const char kLogFile[] = "QmVVideoSrc.txt";
const char kModule[] = "CMediaFileList";
const char kChannel[] = "modMediaList_ob";
const char kSection[] = "VSMediaFile";
const char kPlayModeKey[] = "PlayMode";
const char kStretchKey[] = "Stretch";
const char kStillSecondsKey[] = "StillPictureSeconds";  // how long a picture in the list shows
constexpr int kDefaultStillSeconds = 5;
constexpr int kMaxStillSeconds = 3600;

constexpr int kFrameWidth = 640;  // every file plays into frames of the video manager's size
constexpr int kFrameHeight = 480;
constexpr uint32_t kCheckPeriodMs = 500;  // the service thread calls ten times a second
constexpr uint32_t kStallMs = 3000;       // a position standing still this long means the end
constexpr uint32_t kMinReportGapMs = 50;  // reports closer than this are dropped
// The last picture of a file stands for the next file's first picture as long
// as that one is still to come, but no longer than a stalled file stands
// before the standstill rule moves on.
constexpr uint32_t kMaxHoldMs = kStallMs;

// The last time any progress check got past its 500 ms gate: one clock for
// the whole process, as the service thread's checks share it.
std::atomic<uint32_t> s_nLastCheckTick{0};

// Whole seconds toward zero; a position or duration that is not a number or
// does not fit (an unknown container duration) counts as 0.
int WholeSeconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= -1.0 ||
        seconds >= static_cast<double>(std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(seconds);
}

// One draw of the portable generator the C standard gives as its example,
// seeded afresh with the time in whole seconds: 0 … 32767, and two choices
// within the same second draw the same value.
unsigned RandomDraw(uint32_t seed) {
    const uint32_t next = seed * 1103515245u + 12345u;
    return (next / 65536u) % 32768u;
}

}  // namespace

CMediaFileList::CMediaFileList() {
    m_oMediaPlayer.SetPlayedOutEvent(&m_hPlayedOutEvent);
    m_oMediaPlayer.SetNextFileChooser([this] { return NextFileToPrepare(); });
}

CMediaFileList::~CMediaFileList() {
    // Closed first: the player's demultiplexer asks the entries (under
    // m_oEntryLock) for the file that follows, and both go before the player.
    m_oMediaPlayer.Close();
    m_oMediaPlayer.DiscardPreparedInput();
    {
        std::lock_guard<std::mutex> lock(m_oEntryLock);
        m_lstMediaInfo.clear();
    }
    // m_oMediaPlayer is destroyed next and closes any file still open.
}

bool CMediaFileList::Init() {
    m_nWidth = kFrameWidth;
    m_nHeight = kFrameHeight;

    m_lstLoadPaths.clear();
    LoadMediaListFile(m_lstLoadPaths);
    bool dropped = false;
    for (const std::string& path : m_lstLoadPaths) {
        std::string thumbPath;
        if (!RiDiz::Dir::IsExistFile(path) || !PrepareMediaThumbnail(path, thumbPath)) {
            dropped = true;
            continue;
        }
        MediaInfo added;
        AppendEntry(path, thumbPath, false, added);
    }
    m_lstLoadPaths.clear();
    m_bInitDone = true;
    if (dropped) {
        SaveMediaListFile();
    }

    int mode = m_nPlayMode;
    AfxGetConfigManager()->GetInt(kSection, kPlayModeKey, mode);
    m_nPlayMode = mode;
    int stretch = 1;
    AfxGetConfigManager()->GetInt(kSection, kStretchKey, stretch);
    m_bStretch = stretch != 0;
    m_oMediaPlayer.SetFit({m_bStretch.load(), 0});
    int still = kDefaultStillSeconds;
    AfxGetConfigManager()->GetIntDefault(kSection, kStillSecondsKey, still, kDefaultStillSeconds);
    m_oMediaPlayer.SetStillSeconds(std::clamp(still, 1, kMaxStillSeconds));

    AfxGetDataManager()->AddData("modMediaList", this);
    return true;
}

void CMediaFileList::UnInit() {
    // Without a load there is nothing to save: writing now would replace the
    // user's stored list with an empty one.
    if (m_bInitDone) {
        SaveMediaListFile();
    }
    m_bInitDone = false;
    AfxGetDataManager()->RemoveData("modMediaList");
    std::lock_guard<std::mutex> lock(m_oEntryLock);
    m_lstMediaInfo.clear();
}

// --- entries ---------------------------------------------------------------

bool CMediaFileList::AppendEntry(const std::string& path, const std::string& thumbPath, bool unique,
                                 MediaInfo& added) {
    auto info = std::make_unique<MediaInfo>();
    info->strFilePath = path;
    info->strThumbPath = thumbPath;
    info->nDuration = WholeSeconds(GetMediaFileDuration(path.c_str()));
    std::lock_guard<std::mutex> lock(m_oEntryLock);
    // Checked again under the lock: two hosts' threads may add the same path.
    if (unique && HasPath(path)) {
        return false;
    }
    info->nId = m_nIdCounter++;
    added = *info;
    m_lstMediaInfo.push_back(std::move(info));
    return true;
}

bool CMediaFileList::HasPath(const std::string& path) const {
    return std::any_of(m_lstMediaInfo.begin(), m_lstMediaInfo.end(),
                       [&](const auto& info) { return info->strFilePath == path; });
}

bool CMediaFileList::FindEntry(int id, MediaInfo& out) {
    std::lock_guard<std::mutex> lock(m_oEntryLock);
    for (const auto& info : m_lstMediaInfo) {
        if (info->nId == id) {
            out = *info;
            return true;
        }
    }
    return false;
}

void CMediaFileList::EnumMediaFiles() {
    std::vector<MediaInfo> entries;
    {
        std::lock_guard<std::mutex> lock(m_oEntryLock);
        for (const auto& info : m_lstMediaInfo) {
            entries.push_back(*info);
        }
    }
    for (const MediaInfo& info : entries) {
        Post(0, {info.nId, info.strFilePath, info.strThumbPath, false});
    }
}

bool CMediaFileList::AddMediaFiles(std::list<std::string> paths) {
    for (const std::string& path : paths) {
        if (!RiDiz::Dir::IsExistFile(path)) {
            continue;
        }
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(m_oEntryLock);
            known = HasPath(path);
        }
        std::string thumbPath;
        MediaInfo info;
        if (known || !PrepareMediaThumbnail(path, thumbPath) ||
            !AppendEntry(path, thumbPath, true, info)) {
            continue;
        }
        Post(0, {info.nId, info.strFilePath, info.strThumbPath, true});
    }
    return true;
}

void CMediaFileList::RemoveMediaFiles(std::list<int> ids, bool deleteFiles) {
    std::lock_guard<std::mutex> lock(m_oEntryLock);
    for (int id : ids) {
        auto it = std::find_if(m_lstMediaInfo.begin(), m_lstMediaInfo.end(),
                               [id](const auto& info) { return info->nId == id; });
        if (it == m_lstMediaInfo.end()) {
            continue;
        }
        if (deleteFiles) {
            RiDiz::Dir::RemoveFile((*it)->strFilePath);
        }
        m_lstMediaInfo.erase(it);
    }
}

bool CMediaFileList::GetMediaName(int id, std::string& name) {
    MediaInfo info;
    if (!FindEntry(id, info)) {
        return false;
    }
    RiDiz::Dir::GetFileNameWithoutExtension(info.strFilePath, name);
    return true;
}

bool CMediaFileList::GetMediaThumbnail(int id, std::string& path) {
    MediaInfo info;
    if (!FindEntry(id, info)) {
        return false;
    }
    path = info.strThumbPath;
    return true;
}

int CMediaFileList::GetMediaDuration(int id) {
    MediaInfo info;
    return FindEntry(id, info) ? info.nDuration : 0;
}

std::string CMediaFileList::GetMediaPath(int id) {
    MediaInfo info;
    return FindEntry(id, info) ? info.strFilePath : std::string();
}

// --- choosing the next entry ---------------------------------------------

bool CMediaFileList::StepOfMode(int mode, Step& step) {
    switch (mode) {
        case ePlayModeOrder:
            step = Step::kFollowing;
            return true;
        case ePlayModeLoopList:
            step = Step::kFollowingWrap;
            return true;
        case ePlayModeLoopOne:
            step = Step::kSame;
            return true;
        case ePlayModeRandom:
            step = Step::kRandom;
            return true;
        default:
            return false;
    }
}

bool CMediaFileList::ChooseEntry(Step step, int& id, std::string& path) {
    const int current = m_nCurPlayId;
    std::lock_guard<std::mutex> lock(m_oEntryLock);
    const MediaInfo* chosen = nullptr;
    auto it = std::find_if(m_lstMediaInfo.begin(), m_lstMediaInfo.end(),
                           [current](const auto& info) { return info->nId == current; });
    const bool found = it != m_lstMediaInfo.end();
    const bool several = m_lstMediaInfo.size() >= 2;
    switch (step) {
        case Step::kFollowing:
        case Step::kFollowingWrap:
            if (found && several) {
                auto next = std::next(it);
                if (next == m_lstMediaInfo.end() && step == Step::kFollowingWrap) {
                    next = m_lstMediaInfo.begin();
                }
                if (next != m_lstMediaInfo.end()) {
                    chosen = next->get();
                }
            }
            break;
        case Step::kSame:
            if (found) {
                chosen = it->get();
            }
            break;
        case Step::kPreceding:
            if (found && several && it != m_lstMediaInfo.begin()) {
                chosen = std::prev(it)->get();
            }
            break;
        case Step::kRandom: {
            std::vector<const MediaInfo*> candidates;
            for (const auto& info : m_lstMediaInfo) {
                if (info->nId != current) {
                    candidates.push_back(info.get());
                }
            }
            if (!candidates.empty()) {
                const auto seed = static_cast<uint32_t>(std::time(nullptr));
                chosen = candidates[RandomDraw(seed) % candidates.size()];
            }
            break;
        }
    }
    if (chosen == nullptr) {
        return false;
    }
    id = chosen->nId;
    path = chosen->strFilePath;
    return true;
}

std::string CMediaFileList::NextFileToPrepare() {
    Step step;
    int id = -1;
    std::string path;
    // A random choice is drawn only when the file ends.
    if (!StepOfMode(m_nPlayMode, step) || step == Step::kRandom || !ChooseEntry(step, id, path)) {
        return std::string();
    }
    return path;
}

// --- playing ---------------------------------------------------------------

bool CMediaFileList::PlayInterval(const std::string& path) {
    std::lock_guard<std::recursive_mutex> play(m_oPlayLock);
    Zt_Log(kLogFile, 0, kModule, "PlayInterval: %s beg", path.c_str());
    if (m_oMediaPlayer.Open(path.c_str(), m_nWidth, m_nHeight) != 0) {
        Zt_Log(kLogFile, 0, kModule, "PlayInterval: %s 失败", path.c_str());
        return false;
    }
    {
        std::lock_guard<std::mutex> lock(m_oHeldLock);
        m_bHeldFileOpen = true;
    }
    m_nLastPos = 0;
    m_nLastProgressTick = platform::TickCount();
    ++m_nPlaySerial;
    SetState(eMediaPlaying);
    return true;
}

void CMediaFileList::StopInterval() {
    std::lock_guard<std::recursive_mutex> play(m_oPlayLock);
    CloseFile();
    m_oMediaPlayer.DiscardPreparedInput();  // nothing follows
}

void CMediaFileList::CloseFile() {
    std::lock_guard<std::recursive_mutex> play(m_oPlayLock);
    Zt_Log(kLogFile, 0, kModule, "StopInterval");
    ++m_nPlaySerial;
    m_oMediaPlayer.Close();
    m_ePlayState = eMediaStopped;
    m_nCurPlayId = -1;
    Post(3, {eMediaStopped});
}

bool CMediaFileList::PlayMedia(int id) {
    std::lock_guard<std::recursive_mutex> play(m_oPlayLock);
    MediaInfo info;
    if (!FindEntry(id, info) || !RiDiz::Dir::IsExistFile(info.strFilePath)) {
        return false;
    }
    const bool wasPlaying = m_ePlayState != eMediaStopped;
    if (wasPlaying) {
        // The channel keeps its slot: the last picture stands in through the
        // close and the open until the chosen file has its first.
        HoldLastPicture();
        CloseFile();
    } else {
        ReleaseHeldPicture();
    }
    if (!PlayInterval(info.strFilePath)) {
        ReleaseHeldPicture();
        // The file that played is closed: leaving the stream on the media
        // list would give the camera no frames at all. Had nothing played,
        // the stream belongs to another source and stays.
        if (wasPlaying) {
            SwitchVideoStream(VideoStream_Default);
        }
        return false;
    }
    SwitchVideoStream(VideoStream_MediaFile);
    m_nCurPlayId = info.nId;
    Post(2, {info.nId});
    return true;
}

void CMediaFileList::StepManually(Step step) {
    std::lock_guard<std::recursive_mutex> play(m_oPlayLock);
    if (m_nCurPlayId == -1) {
        return;
    }
    int id = -1;
    std::string path;
    if (!ChooseEntry(step, id, path)) {
        StopPlay();
        return;
    }
    HoldLastPicture();
    CloseFile();
    if (PlayInterval(path)) {
        m_nCurPlayId = id;
        Post(2, {id});
    } else {
        ReleaseHeldPicture();
        SwitchVideoStream(VideoStream_Default);
        m_nCurPlayId = -1;
    }
}

void CMediaFileList::PlayNext() {
    StepManually(Step::kFollowing);
}

void CMediaFileList::PlayPrev() {
    StepManually(Step::kPreceding);
}

void CMediaFileList::PlayNextInterval() {
    std::lock_guard<std::recursive_mutex> play(m_oPlayLock);
    // The answer to an end-of-file report that a user's play or stop
    // overtook: the file it was about is gone, and advancing now would skip,
    // restart or stop what the user just chose.
    const uint64_t reported = m_nReportedSerial;
    if (reported != 0 && reported != m_nPlaySerial) {
        return;
    }
    // Chosen before the stop, while the current entry is still known.
    int id = -1;
    std::string path;
    Step step;
    if (!StepOfMode(m_nPlayMode, step) || !ChooseEntry(step, id, path)) {
        StopInterval();
        Zt_Log(kLogFile, 0, kModule, "PlayNextInterval: NULL == lpMediaInfo");
        SwitchVideoStream(VideoStream_Default);
        return;
    }
    HoldLastPicture();
    CloseFile();  // the file prepared for it stays for the open
    if (PlayInterval(path)) {
        m_nCurPlayId = id;
        Post(2, {id});
    } else {
        Zt_Log(kLogFile, 0, kModule, "PlayNextInterval: %s 失败", path.c_str());
        ReleaseHeldPicture();
        SwitchVideoStream(VideoStream_Default);
        m_nCurPlayId = -1;
    }
}

void CMediaFileList::StopPlay() {
    std::lock_guard<std::recursive_mutex> play(m_oPlayLock);
    if (m_ePlayState == eMediaStopped) {
        ReleaseHeldPicture();
        return;
    }
    // The last picture stands in while the player closes, until the stream
    // has moved to the default picture.
    HoldLastPicture();
    StopInterval();
    SwitchVideoStream(VideoStream_Default);
    ReleaseHeldPicture();
    Post(3, {m_ePlayState.load()});
}

bool CMediaFileList::SetPlayPos(double seconds) {
    std::lock_guard<std::recursive_mutex> play(m_oPlayLock);
    double current = 0.0;
    double total = 0.0;
    m_oMediaPlayer.GetTimes(current, total);
    Zt_Log(kLogFile, 0, kModule, "SetPlayPos: Pos:%f; curtime:%f; totaltime:%f", seconds, current,
           total);
    const eMediaFileListPlayState state = m_ePlayState;
    if (state == eMediaPlaying || state == eMediaPaused) {
        m_oMediaPlayer.Seek(seconds);
    }
    return true;
}

bool CMediaFileList::PausePlay() {
    std::lock_guard<std::recursive_mutex> play(m_oPlayLock);
    if (m_ePlayState == eMediaPlaying) {
        m_oMediaPlayer.SetPause(true);
        SetState(eMediaPaused);
    }
    return true;
}

void CMediaFileList::ResumePlay() {
    std::lock_guard<std::recursive_mutex> play(m_oPlayLock);
    if (m_ePlayState == eMediaPaused) {
        m_oMediaPlayer.SetPause(false);
        SetState(eMediaPlaying);
    }
}

eMediaFileListPlayState CMediaFileList::GetPlayState() {
    return m_ePlayState;
}

void CMediaFileList::SetVolume(int percent) {
    m_oMediaPlayer.SetVolume(std::clamp(percent / 100.0, 0.0, 1.0));
}

void CMediaFileList::SetPlayMode(int mode) {
    m_nPlayMode = mode;
    AfxGetConfigManager()->SetInt(kSection, kPlayModeKey, mode);
}

int CMediaFileList::GetPlayMode() {
    return m_nPlayMode;
}

void CMediaFileList::SetMediaStretch(bool stretch) {
    m_bStretch = stretch;
    m_oMediaPlayer.SetFit({stretch, 0});  // the bars black, as the slide show's are at first
    AfxGetConfigManager()->SetInt(kSection, kStretchKey, stretch ? 1 : 0);
}

bool CMediaFileList::GetMediaStretch() {
    return m_bStretch;
}

int CMediaFileList::GetCurPlayId() {
    return m_nCurPlayId;
}

int CMediaFileList::GetFrame(unsigned char* dst) {
    {
        std::lock_guard<std::mutex> lock(m_oHeldLock);
        if (m_bHolding) {
            // Until the next file is open the player is the old one (still
            // running with its pictures until the close) or none; after the
            // open its count starts again from 0. A loaded machine can take
            // a second or more for the first picture, so the hold lasts
            // while the new file still has one to give (a sound-only file
            // has none).
            const bool waiting =
                !m_bHeldFileOpen || !m_oMediaPlayer.IsRunning() ||
                (m_oMediaPlayer.PublishedPictures() == 0 && m_oMediaPlayer.PicturesToCome());
            if (waiting && platform::TicksSince(platform::TickCount(), m_nHoldTick) < kMaxHoldMs) {
                std::memcpy(dst, m_vHeld.data(), m_vHeld.size());
                return static_cast<int>(m_vHeld.size());
            }
            m_bHolding = false;  // the new file shows its own pictures now
        }
    }
    return m_oMediaPlayer.CopyFrame(dst);
}

void CMediaFileList::HoldLastPicture() {
    std::lock_guard<std::mutex> lock(m_oHeldLock);
    m_bHolding = false;
    if (!m_oMediaPlayer.IsRunning() || m_oMediaPlayer.PublishedPictures() == 0) {
        return;  // no picture of its own to hold
    }
    m_vHeld.resize(static_cast<size_t>(m_nWidth) * m_nHeight * 3);
    if (m_oMediaPlayer.CopyFrame(m_vHeld.data()) != static_cast<int>(m_vHeld.size())) {
        return;
    }
    m_bHolding = true;
    m_bHeldFileOpen = false;
    m_nHoldTick = platform::TickCount();
}

void CMediaFileList::ReleaseHeldPicture() {
    std::lock_guard<std::mutex> lock(m_oHeldLock);
    m_bHolding = false;
}

// --- progress ----------------------------------------------------------------

void CMediaFileList::CheckPlayProgress() {
    CheckPlayProgressAt(platform::TickCount());
}

void CMediaFileList::CheckPlayProgressAt(uint32_t now) {
    // A file that has shown its last picture and played out its sound is at
    // its end now: reported at once, not after 3 s of a standing position,
    // so the next file follows the last picture within a slot or two. Once
    // per file; the standstill rule still covers a file that stalls.
    if (m_ePlayState == eMediaPlaying && ReportFinished(now)) {
        return;
    }
    if (platform::TicksSince(now, s_nLastCheckTick) < kCheckPeriodMs) {
        return;
    }
    s_nLastCheckTick = now;

    const eMediaFileListPlayState state = m_ePlayState;
    if (state == eMediaPaused) {
        m_nLastProgressTick = now;  // a pause never counts as standing still
        return;
    }
    if (state == eMediaStopped) {
        return;
    }

    double current = 0.0;
    uint64_t serial = 0;  // the file checked
    {
        // A play operation holding the lock is changing the file anyway: skip
        // this check rather than stall the service thread behind it.
        std::unique_lock<std::recursive_mutex> play(m_oPlayLock, std::try_to_lock);
        if (!play.owns_lock() || m_ePlayState != eMediaPlaying) {
            return;
        }
        double total = 0.0;
        m_oMediaPlayer.GetTimes(current, total);
        serial = m_nPlaySerial;
    }
    const int second = WholeSeconds(current);
    const uint32_t sinceProgress = platform::TicksSince(now, m_nLastProgressTick);
    if (second == m_nLastPos) {
        if (sinceProgress > kStallMs) {
            // Sent, not posted, and with no lock held: the host's answer
            // (PlayNextInterval) runs right here on this thread, and acts
            // only if this file still plays.
            SendEndOfFile(serial);
        }
        return;
    }
    if (sinceProgress <= kMinReportGapMs) {
        return;
    }
    Post(1, {m_nCurPlayId.load(), current});
    m_nLastPos = second;
    m_nLastProgressTick = now;
}

bool CMediaFileList::ReportFinished(uint32_t now) {
    uint64_t serial = 0;
    double current = 0.0;
    {
        std::unique_lock<std::recursive_mutex> play(m_oPlayLock, std::try_to_lock);
        if (!play.owns_lock() || m_ePlayState != eMediaPlaying ||
            m_nFinishReportedSerial == m_nPlaySerial || !m_oMediaPlayer.IsFinished()) {
            return false;
        }
        serial = m_nPlaySerial;
        double total = 0.0;
        m_oMediaPlayer.GetTimes(current, total);
    }
    m_nFinishReportedSerial = serial;
    // The final position first, as the progress check would have told it.
    if (WholeSeconds(current) != m_nLastPos) {
        Post(1, {m_nCurPlayId.load(), current});
        m_nLastPos = WholeSeconds(current);
    }
    // It counts as a check and a report: the standstill rule runs on from
    // here for a report nobody answers.
    s_nLastCheckTick = now;
    m_nLastProgressTick = now;
    // Sent with no lock held, as in the standstill rule below.
    SendEndOfFile(serial);
    return true;
}

void CMediaFileList::SendEndOfFile(uint64_t serial) {
    // Every progress report posted before is delivered first: the end is
    // sent, so it would overtake them, and no observer may hear of a
    // position of the file after its end.
    AfxGetMessageManager()->Flush();
    m_nReportedSerial = serial;
    AfxGetMessageManager()->SendMsg(kChannel, 4, {});
    m_nReportedSerial = 0;
}

// --- helpers -------------------------------------------------------------------

void CMediaFileList::SetState(eMediaFileListPlayState state) {
    m_ePlayState = state;
    Post(3, {state});
}

void CMediaFileList::SwitchVideoStream(int type) {
    // Outside a kernel (a host without the video manager) there is no stream
    // to switch.
    if (auto* videoMgr =
            dynamic_cast<IDataVideoMgr*>(AfxGetDataManager()->GetData("modVideoMgr"))) {
        videoMgr->OnVideoStreamTypeChange(static_cast<eVideoStreamType>(type));
    }
}

void CMediaFileList::Post(int code, std::vector<RiDiz::Variant> args) {
    AfxGetMessageManager()->PostMsg(kChannel, code, 0, args);
}

// --- list file and thumbnails --------------------------------------------------

std::string CMediaFileList::GetMediaListFilePath() {
    return medialist::MediaListFilePath();
}

bool CMediaFileList::LoadMediaListFile(std::list<std::string>& paths) {
    return medialist::ReadPathListFile(GetMediaListFilePath(), paths);
}

void CMediaFileList::SaveMediaListFile() {
    std::list<std::string> paths;
    {
        std::lock_guard<std::mutex> lock(m_oEntryLock);
        for (const auto& info : m_lstMediaInfo) {
            paths.push_back(info->strFilePath);
        }
    }
    const std::string file = GetMediaListFilePath();
    if (!medialist::WritePathListFile(file, paths)) {
        Zt_Log(kLogFile, 2, kModule, "SaveMediaListFile: %s: %s", file.c_str(),
               std::strerror(errno));
    }
}

std::string CMediaFileList::GetMediaThumbPath(const std::string& mediaPath) {
    return medialist::MediaThumbPath(mediaPath);
}

bool CMediaFileList::PrepareMediaThumbnail(const std::string& mediaPath, std::string& thumbPath) {
    return medialist::PrepareMediaThumbnail(mediaPath, thumbPath);
}
