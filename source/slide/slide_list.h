// CSlideList: the slide show video source, registered as "modSlideList". It
// owns the slide engine (which owns the store of entries), keeps the list
// file "SlideFileList.dat", posts the notifications of "modSlideList_ob" and
// holds the output buffer the video manager copies a frame from every 50 ms.
//
// Threads: the host's threads call the interface; the engine's playback
// thread calls OnSlideFrame and OnSlideRemoved; the add worker calls
// OnSlideAdded; the video manager's frame thread calls CopyOutFrame and, on
// the thread that switches the source away, OnSwitchedAway. The threads
// themselves are the engine's and the store's (slide_player.h, slide_store.h).
//
// Locks: m_oOutLock guards the output buffer and its length; it is never held
// together with the store's m_oStoreLock.
#pragma once

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "kernel/i_data_slide_list.h"
#include "source/slide/i_slide_media_out.h"
#include "source/slide/slide_player.h"

class CSlideList : public IDataSlideList, public ISlideMediaOut {
  public:
    CSlideList();
    ~CSlideList() override;
    CSlideList(const CSlideList&) = delete;
    CSlideList& operator=(const CSlideList&) = delete;

    // IDataSlideList
    void LoadSlideList() override;
    bool AddSlides(std::list<std::string> paths) override;
    void RemoveSlides(std::list<int> ids) override;
    void ClearSlides() override;
    bool PlaySlides(int id) override;
    void PauseSlides() override;
    void StopSlides() override;
    int GetSlidePlayState() override;
    void SetSlidePlayMode(int mode) override;
    int GetSlidePlayMode() override;
    void SetSlideFrameSize(int width, int height) override;
    void SetSlideStretch(bool stretch) override;
    void SetSlideBackColor(uint32_t color) override;
    std::string GetSlidePath(int id) override;

    // ISlideMediaOut
    void OnSlideFrame(const unsigned char* frame, int length) override;
    void OnSlideAdded(int id, bool added, const std::string& path, const std::string& thumbPath,
                      bool atBack, const std::string& reason) override;
    void OnSlideRemoved(int id, const std::string& thumbPath) override;

    // Called by the video manager: allocates the output buffer, registers,
    // starts the engine stopped, reads the play mode. Always true.
    bool Init();
    // Saves the list file (once it was loaded), stops the add worker and the
    // engine, deletes every thumbnail, unregisters, frees the buffer.
    void UnInit();

    // The video manager's frame: copies min(size, m_nOutLength) bytes of the
    // output buffer into `dst` under m_oOutLock; the bytes copied.
    int CopyOutFrame(unsigned char* dst, int size);
    // The video manager switched to another source: the show stops without
    // a notification and without switching the video manager back.
    void OnSwitchedAway();

    // "SlideFileList.dat" in the host's list folder.
    static std::string ListFilePath();
    // The paths the list file gets now: the entries in list order with every
    // path still waiting for the add worker where it would have gone.
    static std::list<std::string> PathsToSave(std::list<std::string> entries,
                                              const std::deque<CSlideStore::Batch>& waiting);

    CSlidePlayer& Player() { return *m_pPlayer; }

  private:
    void SwitchVideoStream(int type);

    std::unique_ptr<CSlidePlayer> m_pPlayer;
    int m_nWidth = 640;  // the output buffer's size; host's thread (Init) only
    int m_nHeight = 480;
    std::mutex m_oOutLock;
    std::unique_ptr<unsigned char[]> m_pOutBuffer;  // guarded by m_oOutLock
    int m_nOutLength = 0;                           // guarded by m_oOutLock
    std::atomic<bool> m_bLoaded{false};
    std::atomic<int> m_nPlayMode{ePlayModeLoopList};
};
