// CMediaFileList: the media-file video source, a play list played one file at
// a time through the media player, registered as "modMediaList".
//
// Threads: the host's threads call the interface; the kernel's service thread
// calls CheckPlayProgress every 100 ms and, through the host's answer to the
// end-of-file report, PlayNextInterval; the video manager's frame thread
// calls GetFrame, which touches only the player's picture (under the player's
// output lock) and the held picture (under m_oHeldLock); the player's
// demultiplexer thread asks NextFileToPrepare for the file that follows,
// which looks at the entries under m_oEntryLock alone. The list starts no
// thread of its own.
//
// Locks: m_oEntryLock guards the entries and the id counter; it is held only
// for lookups and edits, never across a call out of the list. m_oPlayLock
// (recursive: the video manager calls StopInterval back while StopPlay and
// the steps switch the stream) serialises everything that opens, closes,
// pauses, seeks or reads the player, so a play operation on the host's thread
// and the advance on the service thread cannot interleave. No notification is
// sent (synchronously) while it is held, so a host reacting to code 4 on the
// service thread may call straight back in. Order: m_oPlayLock before
// m_oEntryLock; m_oHeldLock before the player's output lock, and nothing is
// taken while m_oHeldLock is held but that.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/variant.h"
#include "kernel/i_data_media_file_list.h"
#include "source/media/media_player.h"

// One entry of the play list, owned by the list.
struct MediaInfo {
    int nId = -1;
    std::string strFilePath;   // exactly as added or as read from the list file
    std::string strThumbPath;  // its 80 × 60 bitmap
    int nDuration = 0;         // whole seconds, computed once when the entry is made
};

class CMediaFileList : public IDataMediaList {
  public:
    CMediaFileList();
    ~CMediaFileList() override;
    CMediaFileList(const CMediaFileList&) = delete;
    CMediaFileList& operator=(const CMediaFileList&) = delete;

    // IDataMediaList
    void EnumMediaFiles() override;
    bool AddMediaFiles(std::list<std::string> paths) override;
    void RemoveMediaFiles(std::list<int> ids, bool deleteFiles) override;
    bool GetMediaName(int id, std::string& name) override;
    bool GetMediaThumbnail(int id, std::string& path) override;
    int GetMediaDuration(int id) override;
    std::string GetMediaPath(int id) override;
    bool PlayMedia(int id) override;
    void PlayNext() override;
    void PlayPrev() override;
    void StopPlay() override;
    bool SetPlayPos(double seconds) override;
    bool PausePlay() override;
    void ResumePlay() override;
    eMediaFileListPlayState GetPlayState() override;
    void SetVolume(int percent) override;
    void SetPlayMode(int mode) override;
    int GetPlayMode() override;
    void SetMediaStretch(bool stretch) override;
    bool GetMediaStretch() override;
    int GetCurPlayId() override;
    void PlayNextInterval() override;

    // Called by the video manager: loads the list file, reads the play mode,
    // registers "modMediaList". Always true.
    bool Init();
    // Saves the list file, unregisters, frees the entries. Playback goes on
    // until the object is destroyed.
    void UnInit();

    // Starts one file in the player; false (state unchanged) when it cannot.
    bool PlayInterval(const std::string& path);
    // Closes the player: state stopped, nothing playing, and the file the
    // player prepared to follow is freed.
    void StopInterval();
    // The frame thread's copy of the latest 640 × 480 picture into `dst`
    // (921,600 bytes); its byte count, or 0 while nothing runs. While the
    // list moves on to its next file, the last picture of the file before
    // stands until the new one has a picture of its own, so the frames go on
    // without a gap or a black picture between the files.
    int GetFrame(unsigned char* dst);
    // The service thread's progress and end-of-file check.
    void CheckPlayProgress();
    // Set when the file playing has shown its last picture and played out
    // its sound: the service thread waits on it beside its 100 ms period, so
    // the end is told (and the next file opened) at once.
    platform::Event& PlayedOutEvent() { return m_hPlayedOutEvent; }
    // The same check at tick `now`, so tests drive it through time.
    void CheckPlayProgressAt(uint32_t now);

    // The list file and thumbnails (media_list_file.h).
    std::string GetMediaListFilePath();
    bool LoadMediaListFile(std::list<std::string>& paths);
    void SaveMediaListFile();
    std::string GetMediaThumbPath(const std::string& mediaPath);
    bool PrepareMediaThumbnail(const std::string& mediaPath, std::string& thumbPath);

    // The player, for checks of what it plays.
    const CMediaPlayer& Player() const { return m_oMediaPlayer; }

  private:
    using EntryList = std::list<std::unique_ptr<MediaInfo>>;

    // The id and path of the entry `step` leads to from the one playing, or
    // false for none.
    enum class Step { kFollowing, kFollowingWrap, kSame, kRandom, kPreceding };
    bool ChooseEntry(Step step, int& id, std::string& path);
    static bool StepOfMode(int mode, Step& step);
    // The player's next-file chooser, on its demultiplexer thread: the path
    // the play mode leads to from the entry playing, empty for a random
    // choice or none. Takes m_oEntryLock only.
    std::string NextFileToPrepare();
    // StopInterval, but a file the player prepared stays: the steps close
    // the file before they open the one that follows.
    void CloseFile();
    // Appends an entry for `path` (its thumbnail ready) and copies it to
    // `added`; with `unique`, false (nothing added) when the path is listed.
    bool AppendEntry(const std::string& path, const std::string& thumbPath, bool unique,
                     MediaInfo& added);
    bool HasPath(const std::string& path) const;  // m_oEntryLock held
    bool FindEntry(int id, MediaInfo& out);
    // PlayNext / PlayPrev.
    void StepManually(Step step);
    void SetState(eMediaFileListPlayState state);
    void SwitchVideoStream(int type);
    void Post(int code, std::vector<RiDiz::Variant> args);

    // Set by the player's threads when its file has played out (see
    // PlayedOutEvent); declared before the player, which sets it until its
    // destructor has joined them.
    platform::Event m_hPlayedOutEvent{platform::Event::Reset::kAuto};
    // The player is closed only by StopInterval and the destructor.
    CMediaPlayer m_oMediaPlayer;  // guarded by m_oPlayLock (CopyFrame: the player's lock)
    EntryList m_lstMediaInfo;     // guarded by m_oEntryLock
    // Paths read from the list file by Init; host's thread only.
    std::list<std::string> m_lstLoadPaths;
    std::atomic<int> m_nPlayMode{ePlayModeOrder};
    std::atomic<eMediaFileListPlayState> m_ePlayState{eMediaStopped};
    int m_nIdCounter = 0;                // guarded by m_oEntryLock
    std::atomic<bool> m_bStretch{true};  // any thread
    std::atomic<int> m_nCurPlayId{-1};
    int m_nWidth = 640;  // fixed by Init; read-only afterwards
    int m_nHeight = 480;
    // The progress check's last reported second and the tick of that report
    // (or of the last start or pause).
    std::atomic<int> m_nLastPos{0};
    std::atomic<uint32_t> m_nLastProgressTick{0};
    // Counts every start and stop of a file, so an end-of-file report names
    // the file it was about.
    uint64_t m_nPlaySerial = 1;  // guarded by m_oPlayLock
    // While the end-of-file report is being sent: the serial of the file it
    // is about, else 0. Written by the service thread, read by the answer.
    std::atomic<uint64_t> m_nReportedSerial{0};

    bool m_bInitDone = false;  // Init loaded the list file; host's thread only

    // The serial of the file whose end was reported on its playing out
    // (once per file; after that only the standstill rule reports).
    uint64_t m_nFinishReportedSerial = 0;  // service thread only
    // Keeps the player's last picture across the move to the next file (see
    // GetFrame); called with m_oPlayLock held, before the player closes.
    void HoldLastPicture();
    // The end-of-file report at tick `now` for a file that has played out;
    // true when sent.
    bool ReportFinished(uint32_t now);
    // Sends the end-of-file report (code 4) for the file of `serial`, after
    // the progress reports posted before it; no lock held.
    void SendEndOfFile(uint64_t serial);
    void ReleaseHeldPicture();
    // The last picture of the file before, given out while m_bHolding, until
    // the new file publishes its first picture, has none to come, or
    // kMaxHoldMs have passed.
    std::mutex m_oHeldLock;
    std::vector<uint8_t> m_vHeld;  // guarded by m_oHeldLock
    bool m_bHolding = false;       // guarded by m_oHeldLock
    // The file after the held picture has opened (set by PlayInterval), so
    // the player's picture count is that file's; guarded by m_oHeldLock.
    bool m_bHeldFileOpen = false;
    uint32_t m_nHoldTick = 0;  // guarded by m_oHeldLock

    std::recursive_mutex m_oPlayLock;
    std::mutex m_oEntryLock;
};
