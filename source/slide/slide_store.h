// CSlideStore: the slide list's entries, ordered by id, and the add worker
// that turns picture paths into entries.
//
// Threads: one add worker serves a queue of batches, one path at a time,
// batches in call order; it is started by the first batch and runs until
// StopAdding (or destruction) stops it after the path it works on and joins
// it. The host's threads queue batches and edit the entries; the slide
// engine's playback thread reads and drops entries.
//
// Locks: m_oStoreLock guards the entries and both id counters; the engine
// holds it across a whole selection, decoding included. m_oAddLock guards the
// queue of batches and the worker's stop flag; it is never held together with
// m_oStoreLock or across a call out. The render settings are atomics: the
// host sets them while the engine may be decoding under m_oStoreLock.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "source/slide/i_slide_media_out.h"
#include "source/slide/slide_picture.h"

struct SlideEntry {
    int nId = -1;
    std::string strFilePath;   // exactly as the host gave it
    std::string strThumbPath;  // its 80 × 60 JPEG; "" when none could be written
};

class CSlideStore {
  public:
    // Paths waiting for the worker, with where they go.
    struct Batch {
        std::list<std::string> paths;
        bool atBack = false;
    };

    CSlideStore() = default;
    ~CSlideStore();
    CSlideStore(const CSlideStore&) = delete;
    CSlideStore& operator=(const CSlideStore&) = delete;

    // Queues a batch for the worker (starting it if none runs) and returns.
    void AddBatch(std::list<std::string> paths, bool atBack);
    // Stops the worker after the path it works on, joins it, and hands back
    // what it had not reached yet, in queue order. A later batch starts a
    // fresh worker.
    std::deque<Batch> StopAdding();
    // True while a batch waits or a path is being added.
    bool IsAdding();

    // Removes the entries with these ids (unknown ids ignored) or all of
    // them, deleting their thumbnail files.
    void Remove(const std::list<int>& ids);
    void Clear();
    // The entry's path; "" for an unknown id.
    std::string GetPath(int id);
    // Every entry's path in list order.
    std::list<std::string> Paths();

    // The render settings pictures are prepared with.
    SlideFitting Fitting() const;

    // The picture's thumbnail: "ZaDEdiSlideThumbnail/" in the host's
    // thumbnail folder, named by the MD5 of the path's bytes.
    static std::string ThumbPath(const std::string& path);
    // False (thumbPath "", `reason` set) when the picture cannot be decoded.
    // A picture that decodes is accepted even when its thumbnail cannot be
    // written (a read-only cache); thumbPath is then "". An existing
    // thumbnail is reused.
    static bool MakeSlideThumbnail(const std::string& path, std::string& thumbPath,
                                   std::string* reason = nullptr);

    std::mutex m_oStoreLock;
    std::map<int, SlideEntry> m_mapSlides;  // guarded by m_oStoreLock; ascending id = list order
    int m_nFrontId = 0x0DFFFFFF;            // guarded by m_oStoreLock; next front id, counts down
    int m_nBackId = 0x0E000000;             // guarded by m_oStoreLock; next back id, counts up
    ISlideMediaOut* m_pOut = nullptr;       // set before the first batch; read-only afterwards
    std::atomic<int> m_nWidth{640};
    std::atomic<int> m_nHeight{480};
    std::atomic<bool> m_bStretch{false};
    std::atomic<uint32_t> m_nBackColor{0xFF000000u};

  private:
    void AddWorker();
    void AddOne(const std::string& path, bool atBack);
    // Drops an entry's thumbnail file; m_oStoreLock held.
    static void RemoveThumb(const SlideEntry& entry);

    std::mutex m_oAddLock;
    std::condition_variable m_oAddCond;
    std::deque<Batch> m_dqPending;  // guarded by m_oAddLock; the front batch is being added
    bool m_bAddStop = false;        // guarded by m_oAddLock
    bool m_bAddBusy = false;        // guarded by m_oAddLock; a path is being added
    std::thread m_hAddThread;       // started and joined under m_oAddLock's owner calls
};
