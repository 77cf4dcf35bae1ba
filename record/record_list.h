// CRecordList: the recorder. Video records (H.264 + AAC in FLV), audio
// records (MP3) and snapshots (JPEG), one list of each kind kept in its list
// file (record_list_file.h), offered to the host as "modRecordList". While a
// video record runs or a snapshot is held it is also a stage of the frame
// chain (type 5, after the virtual camera).
//
// Notifications on "modRecordList_ob" beside codes 0 to 2: code 1 of a record
// that ended because its file stopped taking writes carries the reason as a
// third argument ("disk full"); code 3 (kind 2, reason) tells that a
// snapshot could not be written; code 4 (kind, id, percent) tells how far
// the copy of a large record file to another file system has come, and
// (kind, id, -1, reason) that a rename or move failed.
//
// Threads:
//  - the host's threads call the interface, Init and UnInit;
//  - the video manager's frame thread calls OnNotifyFrameSize and DealFrame
//    with the chain's lock held (or AddVideoDeal calls OnNotifyFrameSize on
//    the host's thread, also under the chain's lock);
//  - the sound capture's thread calls OnAudioBuffer;
//  - the kernel's service thread calls CheckRecordProgress, and the host's
//    answer to code 2 calls GetRecordTime on it;
//  - the picture worker, started by Init and stopped by UnInit, writes
//    snapshots and video thumbnails from frame copies, so the frame thread
//    never waits for a file.
//
// Locks, in the order they may be taken:
//  - m_oOpLock serialises what opens or closes a recording or touches a
//    record's file (start, stop, rename, move, remove and UnInit); the
//    progress check only tries it, and the record time reads the engine's
//    clock, which the engine guards itself, without it;
//  - s_oHoldLock (process-wide, as the hold count it guards) is held across
//    a change of the count and the AddVideoDeal or RemoveVideoDeal that goes
//    with it; only the host's threads take it;
//  - m_oSaveLock keeps list file writes in the order of the changes;
//  - the chain's lock (the frame thread holds it around DealFrame);
//  - m_oLock guards the lists, the id counters, the recording state, the
//    current record, the pending snapshot, the frame size and every hand-over
//    to the encoder. It is never held while the stage joins or leaves the
//    chain, while the sound capture stops, while the encoder closes, while a
//    file is written, or while a notification is sent;
//  - m_oJobLock guards the picture worker's queue.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/variant.h"
#include "kernel/i_data_record_list.h"
#include "kernel/i_video_deal.h"
#include "record/audio_process.h"
#include "record/i_audio_capture_event.h"
#include "record/record_encoder.h"

// One record; each is owned by the list of its kind.
struct RecordInfo {
    virtual ~RecordInfo() = default;
    int nId = -1;
    std::string strFilePath;  // full path of the record's file
};

struct VideoRecordInfo : RecordInfo {
    std::string strName;       // file name without extension
    std::string strThumbPath;  // its bitmap thumbnail
    int nDuration = 0;         // whole seconds, 0 until known
};

struct AudioRecordInfo : RecordInfo {
    std::string strName;
    int nDuration = 0;
};

struct ImageRecordInfo : RecordInfo {
    std::string strThumbPath;  // its JPEG thumbnail
};

class CRecordList : public IVideoDeal, public IDataRecordList, public IAudioProcessEvent {
  public:
    CRecordList();
    ~CRecordList() override;
    CRecordList(const CRecordList&) = delete;
    CRecordList& operator=(const CRecordList&) = delete;

    // IVideoDeal
    bool OnNotifyFrameSize(const BITMAPINFO* info) override;
    void DealFrame(unsigned char* frame, const BITMAPINFO* info, int sourceType) override;
    int GetDealType() override { return VideoDeal_Output; }

    // IDataRecordList
    void EnumRecords(int kind) override;
    int GetRecordDuration(int kind, int id) override;
    std::string GetRecordName(int kind, int id) override;
    void RenameRecord(int kind, int id, std::string newName) override;
    std::string GetRecordThumbnail(int kind, int id) override;
    std::string GetRecordPath(int kind, int id) override;
    void MoveRecord(int kind, int id, std::string newPath) override;
    void RemoveRecords(int kind, std::list<int> ids, bool deleteFiles) override;
    void OpenRecordDir(int kind) override;
    bool StartRecord(int kind) override;
    int GetRecordTime() override;
    void StopRecord() override;
    int GetRecordingId(int kind) override;
    void TakeSnapshot() override;
    void EndSnapshot() override;
    std::string GetDefaultRecordDir(int kind) override;

    // IAudioProcessEvent: the sound of the running record, on the capture's
    // thread.
    void OnAudioBuffer(double sampleTime, unsigned char* buffer, long length) override;

    // Starts the sound input ("modAudioProcess"), loads the three lists,
    // starts the picture worker, registers "modRecordList". Always true.
    bool Init();
    // Init in its two steps, for an owner with something more urgent between
    // them (the kernel sends its first frame first, as starting SDL's audio
    // takes milliseconds and no frame needs it): everything but the sound
    // input (always true), then the sound input. Both on the owner's thread.
    bool InitLists();
    void InitSound();
    // The sound input for the virtual microphone's mix: captured while
    // `wanted` and no record captures (a record's capture serves it then).
    // Called by the kernel's service thread each round; it never waits for
    // a record's start or stop (it tries m_oOpLock and comes back next
    // round), and retries a capture that cannot start every 2 s.
    void KeepSoundInput(bool wanted);
    // Ends a running recording, drops a pending snapshot, gives back every
    // hold on the stage, finishes the pictures queued, shuts the sound input
    // down, unregisters, saves the lists and frees them.
    void UnInit();
    // The service thread's progress check, and the same at tick `now`.
    void CheckRecordProgress();
    void CheckRecordProgressAt(uint32_t now);

    // The live stream's share of the program sound: while a tap is set,
    // every captured chunk is handed to it as well (on the capture's
    // thread, with m_oLock held), and the capture runs with or without a
    // record. Null ends it. Host's threads; takes m_oOpLock.
    void SetStreamSound(IAudioProcessEvent* tap);

    // Whether the stage is in the frame chain now (for checks).
    static int HoldCount();
    // Blocks until every picture queued so far is written (for checks).
    void WaitForPictures();

  private:
    template <typename Info>
    using List = std::list<std::unique_ptr<Info>>;

    // A frame copied for the picture worker.
    struct PictureJob {
        enum class Kind { kThumbnail, kSnapshot };
        Kind kind;
        std::vector<uint8_t> pixels;  // bottom-up rows of `stride` bytes, then zero padding
        int width = 0;
        int height = 0;
        int stride = 0;
        std::string path;   // the thumbnail to write (kThumbnail)
        std::string error;  // why the frame makes no snapshot ("" when it does)
    };

    RecordInfo* Find(int kind, int id);  // m_oLock held
    void StopRecordLocked();             // m_oOpLock held
    void TakeHoldLocked();               // s_oHoldLock held
    void GiveHoldLocked();               // s_oHoldLock held
    // Writes the kind's list file with the paths of its list now.
    void SaveList(int kind);
    void Post(int code, std::vector<RiDiz::Variant> args);
    // `info` describes `frame` itself: a picture has the size of the frame it
    // holds, whatever size was announced last.
    void QueuePicture(PictureJob::Kind kind, const unsigned char* frame, size_t length,
                      const BITMAPINFOHEADER& info, const std::string& path);  // m_oLock held
    void PictureWorker();
    void WriteSnapshot(const PictureJob& job);
    // Code 3: a snapshot could not be written, and why.
    void ReportSnapshotFailure(const std::string& reason);
    void ReapOpeners();
    // Moves the file of record `id` to `target`, never replacing a file, and
    // gives the entry its new path and name; the list file is saved. `op`
    // names the caller in the log. Takes m_oOpLock, then m_oLock around the
    // lookups only.
    void MoveRecordFile(int kind, int id, const std::string& target, const std::string& name,
                        const char* op);

    // The recording engine: opening a record file of the kind (false when
    // the encoder cannot be opened), its close, the hand-overs, its clock,
    // and the sound capture around a recording.
    bool OpenEncoder(int kind, const std::string& path, int width, int height);  // m_oOpLock
    void CloseEncoder();                                                         // m_oOpLock
    void PushVideo(const unsigned char* frame, size_t length);                   // m_oLock
    void PushAudio(const unsigned char* buffer, long length);                    // m_oLock
    double RecordedMs();                                                         // any thread
    void StartCapture();                                                         // m_oOpLock
    void StopCapture();                                                          // m_oOpLock
    void StartStreamCapture();                                                   // m_oOpLock

    int m_nNextVideoId = 0;  // guarded by m_oLock (all three)
    int m_nNextAudioId = 0;
    int m_nNextImageId = 0;
    List<VideoRecordInfo> m_lstVideo;  // guarded by m_oLock (all three)
    List<AudioRecordInfo> m_lstAudio;
    List<ImageRecordInfo> m_lstImage;
    eRUROrezuzType m_nRecordType = RecordType_Video;       // guarded by m_oLock
    eRUROrezuzState m_eRecordState = RecordState_Stopped;  // guarded by m_oLock
    std::atomic<int> m_nRecordSeconds{0};
    bool m_bThumbTaken = false;          // guarded by m_oLock
    RecordInfo* m_pCurRecord = nullptr;  // guarded by m_oLock; points into its list
    bool m_bSnapshot = false;            // guarded by m_oLock
    // The encoder of the running record: opened and closed under m_oOpLock,
    // fed under m_oLock, its clock read under m_oOpLock.
    std::unique_ptr<RecordEncoder> m_pEncoder;
    // The sound input; its own lock. Started and stopped under m_oOpLock,
    // never with m_oLock held (its callback takes m_oLock).
    CAudioProcess m_oAudioProcess;
    bool m_bInputForMix = false;    // our own capture runs; guarded by m_oOpLock
    uint32_t m_nMixInputTried = 0;  // tick of its last failed start; guarded by m_oOpLock
    int m_nWidth = 640;             // guarded by m_oLock (both)
    int m_nHeight = 480;

    bool m_bVideoHold = false;  // the running video record holds the stage; s_oHoldLock
    int m_nSnapshotHolds = 0;   // TakeSnapshot calls not yet ended; s_oHoldLock
    bool m_bInitDone = false;   // the lists were loaded; host's thread only

    std::mutex m_oOpLock;
    std::mutex m_oSaveLock;
    std::mutex m_oLock;

    std::thread m_hPictureThread;         // the picture worker; host's thread only
    std::deque<PictureJob> m_dqPictures;  // guarded by m_oJobLock
    bool m_bPicturesClosed = false;       // guarded by m_oJobLock
    int m_nPicturesBusy = 0;              // jobs taken but not yet done; m_oJobLock
    std::mutex m_oJobLock;
    std::condition_variable m_oJobCond;  // a job queued, done, or the queue closed

    std::vector<int> m_vOpeners;                   // xdg-open children not yet reaped; m_oOpLock
    IAudioProcessEvent* m_pStreamSound = nullptr;  // set under m_oOpLock and m_oLock
};
