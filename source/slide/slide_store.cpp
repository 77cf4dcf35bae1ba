#include "source/slide/slide_store.h"

#include <utility>

#include "gfx/picture.h"
#include "host/log.h"
#include "host/ridiz.h"

namespace {

const char kLogFile[] = "QmVVideoSrc.txt";
const char kModule[] = "CSlideStore";
const char kThumbFolder[] = "ZaDEdiSlideThumbnail/";
constexpr int kThumbWidth = 80;  // the host's list shows 80 × 60 tiles
constexpr int kThumbHeight = 60;

}  // namespace

CSlideStore::~CSlideStore() {
    // Destroying a std::thread that is still joinable ends the program, and the worker uses these
    // members until it is joined.
    StopAdding();
}

void CSlideStore::AddBatch(std::list<std::string> paths, bool atBack) {
    std::lock_guard<std::mutex> lock(m_oAddLock);
    m_dqPending.push_back({std::move(paths), atBack});
    if (!m_hAddThread.joinable()) {
        m_bAddStop = false;
        m_hAddThread = std::thread(&CSlideStore::AddWorker, this);
    }
    m_oAddCond.notify_all();
}

std::deque<CSlideStore::Batch> CSlideStore::StopAdding() {
    std::thread worker;
    {
        std::lock_guard<std::mutex> lock(m_oAddLock);
        m_bAddStop = true;
        worker = std::move(m_hAddThread);
    }
    m_oAddCond.notify_all();
    if (worker.joinable()) {
        worker.join();
    }
    std::lock_guard<std::mutex> lock(m_oAddLock);
    std::deque<Batch> left;
    left.swap(m_dqPending);
    m_bAddStop = false;
    return left;
}

bool CSlideStore::IsAdding() {
    std::lock_guard<std::mutex> lock(m_oAddLock);
    return m_bAddBusy || !m_dqPending.empty();
}

void CSlideStore::AddWorker() {
    std::unique_lock<std::mutex> lock(m_oAddLock);
    for (;;) {
        m_oAddCond.wait(lock, [this] { return m_bAddStop || !m_dqPending.empty(); });
        if (m_bAddStop) {
            return;
        }
        Batch& batch = m_dqPending.front();
        if (batch.paths.empty()) {
            m_dqPending.pop_front();
            continue;
        }
        const std::string path = std::move(batch.paths.front());
        batch.paths.pop_front();
        const bool atBack = batch.atBack;
        m_bAddBusy = true;
        lock.unlock();
        AddOne(path, atBack);
        lock.lock();
        m_bAddBusy = false;
        if (!m_dqPending.empty() && m_dqPending.front().paths.empty()) {
            m_dqPending.pop_front();
        }
    }
}

void CSlideStore::AddOne(const std::string& path, bool atBack) {
    {
        std::lock_guard<std::mutex> lock(m_oStoreLock);
        for (const auto& [id, entry] : m_mapSlides) {
            if (entry.strFilePath == path) {
                return;  // already listed: skipped without a report
            }
        }
    }
    std::string thumbPath;
    std::string reason;
    if (!MakeSlideThumbnail(path, thumbPath, &reason)) {
        Zt_Log(kLogFile, 2, kModule, "AddSlide %s: %s", path.c_str(), reason.c_str());
        if (m_pOut != nullptr) {
            m_pOut->OnSlideAdded(-1, false, path, thumbPath, atBack, reason);
        }
        return;
    }
    int id = -1;
    {
        std::lock_guard<std::mutex> lock(m_oStoreLock);
        id = atBack ? m_nBackId++ : m_nFrontId--;
        m_mapSlides[id] = SlideEntry{id, path, thumbPath};
    }
    if (m_pOut != nullptr) {
        m_pOut->OnSlideAdded(id, true, path, thumbPath, atBack, "");
    }
}

void CSlideStore::RemoveThumb(const SlideEntry& entry) {
    if (!entry.strThumbPath.empty()) {
        RiDiz::Dir::RemoveFile(entry.strThumbPath);
    }
}

void CSlideStore::Remove(const std::list<int>& ids) {
    std::lock_guard<std::mutex> lock(m_oStoreLock);
    for (int id : ids) {
        auto it = m_mapSlides.find(id);
        if (it == m_mapSlides.end()) {
            continue;
        }
        RemoveThumb(it->second);
        m_mapSlides.erase(it);
    }
}

void CSlideStore::Clear() {
    std::lock_guard<std::mutex> lock(m_oStoreLock);
    for (const auto& [id, entry] : m_mapSlides) {
        RemoveThumb(entry);
    }
    m_mapSlides.clear();
}

std::string CSlideStore::GetPath(int id) {
    std::lock_guard<std::mutex> lock(m_oStoreLock);
    auto it = m_mapSlides.find(id);
    return it == m_mapSlides.end() ? std::string() : it->second.strFilePath;
}

std::list<std::string> CSlideStore::Paths() {
    std::lock_guard<std::mutex> lock(m_oStoreLock);
    std::list<std::string> paths;
    for (const auto& [id, entry] : m_mapSlides) {
        paths.push_back(entry.strFilePath);
    }
    return paths;
}

SlideFitting CSlideStore::Fitting() const {
    // Takes no lock, so it can be called while m_oStoreLock is held.
    return {m_nWidth.load(), m_nHeight.load(), m_bStretch.load(), m_nBackColor.load()};
}

std::string CSlideStore::ThumbPath(const std::string& path) {
    return RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_Thumbnail) + kThumbFolder +
           RiDiz::Entrypt::GenerateMD5(reinterpret_cast<const unsigned char*>(path.data()),
                                       static_cast<int>(path.size())) +
           ".jpg";
}

bool CSlideStore::MakeSlideThumbnail(const std::string& path, std::string& thumbPath,
                                     std::string* reason) {
    thumbPath.clear();
    if (path.empty()) {
        if (reason != nullptr) {
            *reason = "no path";
        }
        return false;
    }
    // Decoded reduced where the format allows (a JPEG by up to 8), never
    // below the tile, then shrunk by averaging.
    gfx::Bitmap picture;
    if (!gfx::LoadPictureFor(path, kThumbWidth, kThumbHeight, picture, reason)) {
        return false;
    }
    RiDiz::Dir::MakeDir(RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_Thumbnail) + kThumbFolder);
    const std::string thumb = ThumbPath(path);
    if (RiDiz::Dir::IsExistFile(thumb) ||
        gfx::SaveJpeg(gfx::MakeThumbnail(picture, kThumbWidth, kThumbHeight), thumb)) {
        thumbPath = thumb;
    }
    return true;
}
