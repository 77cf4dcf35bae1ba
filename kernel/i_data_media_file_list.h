// The media file list's interface, registered as "modMediaList".
//
// The host's user interface calls it from its own threads; the host's reaction
// to the end-of-file report (code 4, sent synchronously from the kernel's
// service thread) usually calls PlayNextInterval on that service thread. Every
// operation may be called from either; play operations are serialised inside
// the list. Ids live for one run; -1 means none.
//
// Notifications on "modMediaList_ob":
//   0 (posted) an entry: int id, string path, string thumbnail path, bool new
//   1 (posted) progress: int id playing, double position in seconds
//   2 (posted) a new entry started: int id
//   3 (posted) the play state changed: eMediaFileListPlayState
//   4 (sent)   the position stood still for more than 3 s: no arguments
#pragma once

#include <list>
#include <string>

#include "host/data_manager.h"
#include "host/variant_types.h"
#include "kernel/play_mode.h"

class IDataMediaList : public IData {
  public:
    // Posts code 0 for every entry in list order, with the new flag false.
    virtual void EnumMediaFiles() = 0;
    // Adds each existing path that is not in the list yet and whose thumbnail
    // exists or can be made, posting code 0 for each; always true.
    virtual bool AddMediaFiles(std::list<std::string> paths) = 0;
    // Removes the entries found (and their media files when `deleteFiles`);
    // thumbnails stay. Removing the entry playing does not stop it.
    virtual void RemoveMediaFiles(std::list<int> ids, bool deleteFiles) = 0;
    // The file name without folder and extension; false for an unknown id.
    virtual bool GetMediaName(int id, std::string& name) = 0;
    virtual bool GetMediaThumbnail(int id, std::string& path) = 0;
    // Whole seconds; 0 for an unknown id.
    virtual int GetMediaDuration(int id) = 0;
    // "" for an unknown id.
    virtual std::string GetMediaPath(int id) = 0;
    // Plays the entry and selects the media list as the video source.
    virtual bool PlayMedia(int id) = 0;
    // Manual steps in list order, without wrapping; nothing to go to stops.
    virtual void PlayNext() = 0;
    virtual void PlayPrev() = 0;
    // Stops playing and gives the video stream back to the default picture.
    virtual void StopPlay() = 0;
    // Seeks within the file playing (positions outside it are ignored); true.
    virtual bool SetPlayPos(double seconds) = 0;
    // Pauses a playing file; true in every case.
    virtual bool PausePlay() = 0;
    virtual void ResumePlay() = 0;
    virtual eMediaFileListPlayState GetPlayState() = 0;
    // percent / 100, clamped to 0.0 … 1.0, from the next block of sound on.
    virtual void SetVolume(int percent) = 0;
    // Stores any value and writes it to the settings at once.
    virtual void SetPlayMode(int mode) = 0;
    virtual int GetPlayMode() = 0;
    virtual int GetCurPlayId() = 0;
    // Advances by the play mode; the host's answer to code 4. Called while
    // code 4 is being sent, it does nothing if the file reported no longer
    // plays (a user's play or stop came first).
    virtual void PlayNextInterval() = 0;
    // Added after the slots above, which keep their places. Pictures
    // stretched over the frame (true, the default) or fitted
    // inside it with black bars, keeping their shape; kept in the settings,
    // from the next picture on.
    virtual void SetMediaStretch(bool stretch) = 0;
    virtual bool GetMediaStretch() = 0;
};
