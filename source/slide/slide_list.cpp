#include "source/slide/slide_list.h"

#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "host/config_manager.h"
#include "host/message_manager.h"
#include "host/ridiz.h"
#include "kernel/i_data_video_mgr.h"
#include "platform/bitmap_info.h"
#include "source/media/media_list_file.h"

namespace {

const char kModuleName[] = "modSlideList";
const char kChannel[] = "modSlideList_ob";
const char kSection[] = "VSSlide";
const char kPlayModeKey[] = "PlayMode";
const char kListFileName[] = "SlideFileList.dat";

constexpr int kSlideAdded = 0;    // notification: one path of a batch is done
constexpr int kSlideRemoved = 1;  // notification: the show dropped an entry

constexpr int kOutWidth = 640;  // the video manager's frame size
constexpr int kOutHeight = 480;

}  // namespace

CSlideList::CSlideList() : m_pPlayer(std::make_unique<CSlidePlayer>()) {}

CSlideList::~CSlideList() {
    // UnInit stops the engine; this covers an owner that never called it.
    m_pPlayer->Stop();
}

bool CSlideList::Init() {
    m_nWidth = kOutWidth;
    m_nHeight = kOutHeight;
    {
        std::lock_guard<std::mutex> lock(m_oOutLock);
        m_nOutLength = platform::DibImageBytes(m_nWidth, m_nHeight, 24);
        m_pOutBuffer.reset(new unsigned char[static_cast<size_t>(m_nOutLength)]());
    }
    AfxGetDataManager()->AddData(kModuleName, this);
    m_pPlayer->Start(this, m_nWidth, m_nHeight);
    int mode = m_nPlayMode;
    AfxGetConfigManager()->GetInt(kSection, kPlayModeKey, mode);
    m_nPlayMode = mode;
    m_pPlayer->m_nPlayMode = mode;
    return true;
}

void CSlideList::UnInit() {
    // The worker stops after the path it works on; what it had not reached
    // is saved where it would have gone, so quitting early loses nothing.
    const std::deque<CSlideStore::Batch> waiting = m_pPlayer->m_oStore.StopAdding();
    if (m_bLoaded.exchange(false)) {
        const std::list<std::string> paths = PathsToSave(m_pPlayer->m_oStore.Paths(), waiting);
        medialist::WritePathListFile(ListFilePath(), paths);
    }
    m_pPlayer->Stop();
    m_pPlayer->m_bIsSource = false;
    AfxGetDataManager()->RemoveData(kModuleName);
    std::lock_guard<std::mutex> lock(m_oOutLock);
    m_pOutBuffer.reset();
    m_nOutLength = 0;
}

std::string CSlideList::ListFilePath() {
    return RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_List) + kListFileName;
}

std::list<std::string> CSlideList::PathsToSave(std::list<std::string> entries,
                                               const std::deque<CSlideStore::Batch>& waiting) {
    std::set<std::string> listed(entries.begin(), entries.end());
    for (const CSlideStore::Batch& batch : waiting) {
        for (const std::string& path : batch.paths) {
            // The worker would skip these: an empty path never opens, and a
            // listed one is not added twice.
            if (path.empty() || !listed.insert(path).second) {
                continue;
            }
            if (batch.atBack) {
                entries.push_back(path);
            } else {
                entries.push_front(path);
            }
        }
    }
    return entries;
}

// --- the list ---------------------------------------------------------------

void CSlideList::LoadSlideList() {
    std::list<std::string> paths;
    medialist::ReadPathListFile(ListFilePath(), paths, "CSlideList");
    m_pPlayer->m_oStore.AddBatch(std::move(paths), true);
    m_bLoaded = true;
}

bool CSlideList::AddSlides(std::list<std::string> paths) {
    m_pPlayer->m_oStore.AddBatch(std::move(paths), false);
    return true;
}

void CSlideList::RemoveSlides(std::list<int> ids) {
    m_pPlayer->m_oStore.Remove(ids);
}

void CSlideList::ClearSlides() {
    m_pPlayer->m_oStore.Clear();
}

std::string CSlideList::GetSlidePath(int id) {
    return m_pPlayer->m_oStore.GetPath(id);
}

// --- playing ----------------------------------------------------------------

void CSlideList::SwitchVideoStream(int type) {
    if (auto* videoMgr =
            dynamic_cast<IDataVideoMgr*>(AfxGetDataManager()->GetData("modVideoMgr"))) {
        videoMgr->OnVideoStreamTypeChange(static_cast<eVideoStreamType>(type));
    }
}

bool CSlideList::PlaySlides(int id) {
    CSlidePlayer& player = *m_pPlayer;
    player.m_nRequestId = id;
    player.m_nPlayState = eSlidePlaying;
    player.m_bIsSource = true;
    player.m_hPlayEvent.Set();
    SwitchVideoStream(VideoStream_Slide);
    return true;
}

void CSlideList::PauseSlides() {
    m_pPlayer->m_hPlayEvent.ResetEvent();
    m_pPlayer->m_nPlayState = eSlidePaused;
}

void CSlideList::StopSlides() {
    CSlidePlayer& player = *m_pPlayer;
    if (player.m_nPlayState == eSlideStopped) {
        return;
    }
    // Only the show's own source is given back: a pause from the stopped
    // state never made the show the source, and the camera or the play list
    // may be showing.
    if (player.m_bIsSource.exchange(false)) {
        SwitchVideoStream(VideoStream_Default);
    }
    player.m_hPlayEvent.ResetEvent();
    player.m_nPlayState = eSlideStopped;
}

void CSlideList::OnSwitchedAway() {
    m_pPlayer->m_bIsSource = false;
    m_pPlayer->m_hPlayEvent.ResetEvent();
    m_pPlayer->m_nPlayState = eSlideStopped;
}

int CSlideList::GetSlidePlayState() {
    return m_pPlayer->m_nPlayState;
}

void CSlideList::SetSlidePlayMode(int mode) {
    if (mode == m_nPlayMode) {
        return;
    }
    m_nPlayMode = mode;
    m_pPlayer->m_nPlayMode = mode;
    AfxGetConfigManager()->SetInt(kSection, kPlayModeKey, mode);
}

int CSlideList::GetSlidePlayMode() {
    return m_nPlayMode;
}

void CSlideList::SetSlideFrameSize(int width, int height) {
    // A side of 0 or less cannot be rendered, and a larger one than the
    // picture layer handles would only fail later, after the size changed.
    if (width <= 0 || height <= 0 || width > CSlidePlayer::kMaxFrameSide ||
        height > CSlidePlayer::kMaxFrameSide) {
        return;
    }
    CSlidePlayer& player = *m_pPlayer;
    if (player.m_nWidth == width && player.m_nHeight == height) {
        return;
    }
    player.m_nWidth = width;
    player.m_nHeight = height;
    player.m_hResizeEvent.Set();
}

void CSlideList::SetSlideStretch(bool stretch) {
    m_pPlayer->m_oStore.m_bStretch = stretch;
}

void CSlideList::SetSlideBackColor(uint32_t color) {
    m_pPlayer->m_oStore.m_nBackColor = color;
}

// --- out --------------------------------------------------------------------

void CSlideList::OnSlideFrame(const unsigned char* frame, int length) {
    std::lock_guard<std::mutex> lock(m_oOutLock);
    const int copied = std::min(length, m_nOutLength);
    if (copied > 0) {
        std::memcpy(m_pOutBuffer.get(), frame, static_cast<size_t>(copied));
    }
}

int CSlideList::CopyOutFrame(unsigned char* dst, int size) {
    std::lock_guard<std::mutex> lock(m_oOutLock);
    const int copied = std::min(size, m_nOutLength);
    if (copied > 0) {
        std::memcpy(dst, m_pOutBuffer.get(), static_cast<size_t>(copied));
    }
    return copied;
}

void CSlideList::OnSlideAdded(int id, bool added, const std::string& path,
                              const std::string& thumbPath, bool atBack,
                              const std::string& reason) {
    // The reason follows the five arguments readers already know, so they
    // read the report as before.
    AfxGetMessageManager()->PostMsg(
        kChannel, kSlideAdded, 0,
        {RiDiz::Variant(id), RiDiz::Variant(added), RiDiz::Variant(path), RiDiz::Variant(thumbPath),
         RiDiz::Variant(atBack), RiDiz::Variant(reason)});
}

void CSlideList::OnSlideRemoved(int id, const std::string& thumbPath) {
    AfxGetMessageManager()->PostMsg(kChannel, kSlideRemoved, 0,
                                    {RiDiz::Variant(id), RiDiz::Variant(thumbPath)});
}
