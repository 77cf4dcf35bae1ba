// The media player engine: plays one media file at a time for the media file
// list. It demultiplexes the file, decodes the first video stream into
// bottom-up BGR24 pictures of the size given to Open and the first audio
// stream into 44.1 kHz 16-bit stereo sound played through LibWaveOut, and
// paces the pictures against the sound.
//
// Threads: every open file runs a demultiplexer thread, plus an audio thread
// when the file has sound and a video thread when it has pictures. Open starts
// them, Close (or the destructor) stops and joins them. The caller's thread
// (the host's or the kernel's service thread) calls Open, Close, SetPause,
// Seek, SetVolume and GetTimes; the video manager's frame thread calls
// CopyFrame. The latest picture is the only data the frame thread touches:
// the video thread leaves a reference to the decoded picture under the
// output lock, and CopyFrame converts it under the convert lock (a big
// picture split over the converter's libswscale workers, which the frame
// thread waits for inside the call).
//
// The file that follows: once the demultiplexer has read the file to its end
// (only the decoders and the output still play out), it asks the next-file
// chooser which file plays next and opens and analyses it then, holding no
// lock, so the next Open of that file, unchanged, starts from there instead of
// from the disk. The prepared file is kept under m_oPreparedLock, which the
// frame thread never takes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/media_decode.h"
#include "platform/event.h"

class LibWaveOut;
struct PlayerState;

class CMediaPlayer {
  public:
    CMediaPlayer();
    ~CMediaPlayer();  // closes any open file
    CMediaPlayer(const CMediaPlayer&) = delete;
    CMediaPlayer& operator=(const CMediaPlayer&) = delete;

    // Opens `path` and starts playing it into pictures of width × height.
    // 0 on success; -1 when a file is already running (Close first), the
    // file cannot be opened or analysed, or it has neither a video nor an
    // audio stream. Nothing changes on failure. A prepared file is taken
    // when it is `path` and the file has not changed since (size,
    // modification time, the same file); any other prepared file is freed.
    int Open(const char* path, int width, int height);
    // Stops the threads and releases the file; safe when nothing is open.
    // A prepared file stays for the next Open.
    void Close();

    // Which file plays after the one running: its path, or empty when that
    // is not known before the end (a random choice) or nothing follows.
    // Called on the demultiplexer thread with no lock of the player's held,
    // once per Open, when the file has been read to its end. Set before the
    // first Open; it must stay callable until the player is closed.
    void SetNextFileChooser(std::function<std::string()> chooser) {
        m_fnNextFile = std::move(chooser);
    }
    // Frees the prepared file, if any: nothing will open it (a stop, another
    // source); the caller's thread.
    void DiscardPreparedInput();
    // The path of the prepared file, empty when none is ready; any thread.
    std::string PreparedPath() const;
    // Opens since construction that started from a prepared file.
    int64_t PreparedOpens() const { return m_nPreparedOpens.load(); }
    // While paused the threads idle, the clocks stand still, the last picture
    // stays and a pending seek waits for the resume.
    void SetPause(bool paused);
    // `total`: the file's duration in whole seconds (0 when unknown or when
    // nothing is open). `current`: the sound heard when the file's sound is
    // played (the audio clock less what the output still holds), else the
    // video clock.
    void GetTimes(double& current, double& total);
    // Seeks to `seconds` when a file is running and 0 <= seconds <= duration;
    // otherwise does nothing. Carried out by the demultiplexer: it reads on
    // from the key picture at or before the target's whole second, and both
    // the pictures and the sound restart together at that second.
    void Seek(double seconds);
    // Copies the latest picture (width × height × 3 bytes) into `dst` and
    // returns its byte count; 0 when no file is running.
    int CopyFrame(unsigned char* dst);

    // Factor applied to every 16-bit sample from the next decoded block of
    // sound on; 1.0 at construction. The media list clamps it to 0.0 … 1.0.
    void SetVolume(double factor) { m_dVolume.store(factor); }
    // Stretched over the whole picture (the default) or fitted inside it
    // with bars; from the next picture converted on. Any thread.
    void SetFit(media::Fit fit);
    // How long a still picture (a file of one picture and no sound) plays
    // before it counts as played out, in seconds, from the next Open; 5 at
    // construction. Its duration is this, and its position moves with it.
    void SetStillSeconds(double seconds) { m_dStillSeconds.store(seconds); }
    double GetVolume() const { return m_dVolume.load(); }

    // True from a successful Open until Close.
    bool IsRunning() const;
    // True once the end of the file (or a read error) was reached and every
    // decoder of the file has played out what it had.
    bool IsFinished() const;
    // `event` (not owned; it must outlive the player) is set by the player's
    // own threads when a file has played out, so a thread waiting on it
    // learns of IsFinished at once instead of at its next look. Set it
    // before the first Open.
    void SetPlayedOutEvent(platform::Event* event) { m_pPlayedOut = event; }
    // True while a file runs whose video decoder has pictures still to give
    // (false for a sound-only file or a still cover, and once the pictures
    // have played out); any thread.
    bool PicturesToCome() const;
    // Pictures that reached the publishing step since Open, and those of
    // them copied into the output buffer (the rest could not be converted).
    int64_t DecodedPictures() const;
    int64_t PublishedPictures() const;

  private:
    struct PreparedInput;
    class StartGate;
    // Opens and analyses the file the chooser names; the demultiplexer
    // thread, at the end of the file.
    void PrepareNextInput();
    // The prepared input if it is `path`, unchanged; frees any other.
    media::FormatPtr TakePreparedInput(const std::string& path);
    void DemuxThread();
    void VideoThread();
    void AudioThread();
    void Publish(const AVFrame* picture);
    // Keeps a still picture for its set time before the video thread ends
    // (pauses do not count); the video thread.
    void HoldStillPicture();
    // Sets the played-out event if the file has played out; decoder threads.
    void SignalIfPlayedOut();
    platform::Event* m_pPlayedOut = nullptr;  // written before any Open, read by the threads
    // The sound heard so far, in seconds on the file's time line; any thread.
    double HeardAudioClock() const;

    std::unique_ptr<PlayerState> m_pState;
    std::unique_ptr<LibWaveOut> m_pOutput;
    std::atomic<double> m_dVolume{1.0};
    std::atomic<double> m_dStillSeconds{5.0};
    int m_nWidth = 320;
    int m_nHeight = 240;

    std::function<std::string()> m_fnNextFile;  // set before any Open, read by the demultiplexer
    // Taken alone, never with another lock; not by the frame thread.
    mutable std::mutex m_oPreparedLock;
    std::unique_ptr<PreparedInput> m_pPrepared;  // guarded by m_oPreparedLock
    std::atomic<int64_t> m_nPreparedOpens{0};

    // Taken before m_oOutputLock when both are held (CopyFrame, Open, Close).
    std::mutex m_oConvertLock;
    std::vector<uint8_t> m_vPicture;        // the last picture converted; guarded by m_oConvertLock
    int m_nPictureLength = 0;               // guarded by m_oConvertLock
    media::BottomUpConverter m_oConverter;  // guarded by m_oConvertLock
    media::Orientation m_oTurn;             // the video stream's; guarded by m_oConvertLock
    media::Fit m_oFit;                      // guarded by m_oConvertLock
    media::FramePtr m_pConverting{av_frame_alloc()};  // guarded by m_oConvertLock
    std::mutex m_oOutputLock;
    // The newest picture shown, not yet converted (empty when taken); guarded
    // by m_oOutputLock.
    media::FramePtr m_pPending{av_frame_alloc()};
};
