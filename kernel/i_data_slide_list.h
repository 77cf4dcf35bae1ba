// The slide list's interface, registered as "modSlideList".
//
// The host's threads call every operation. Adding returns at once: one add
// worker decodes the pictures and makes their thumbnails, batches in call
// order, and reports each path on the observer channel. The show itself runs
// on the slide engine's playback thread; the play operations only set its
// state and events. Ids live for one run; -1 means none.
//
// Notifications on "modSlideList_ob" (posted):
//   0 one path of a batch is done: int id (-1 when not added), bool added,
//     string path, string thumbnail path ("" when none), bool at back
//     (true for the list file's batch, false for AddSlides)
//   1 the show dropped an entry whose file is gone or undecodable:
//     int id, string thumbnail path (the thumbnail file is deleted)
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "host/data_manager.h"
#include "kernel/play_mode.h"

enum eSlidePlayState {
    eSlidePlaying = 0,
    eSlidePaused = 1,
    eSlideStopped = 2,
};

class IDataSlideList : public IData {
  public:
    // Reads "SlideFileList.dat" and adds its paths at the back, in file
    // order; a missing file adds nothing. From now on shut-down saves the list.
    virtual void LoadSlideList() = 0;
    // Adds the paths at the front: the batch's last path becomes the first
    // entry. Paths already listed are skipped without a report. Always true.
    virtual bool AddSlides(std::list<std::string> paths) = 0;
    // Removes the entries found, with their thumbnails; no report.
    virtual void RemoveSlides(std::list<int> ids) = 0;
    virtual void ClearSlides() = 0;
    // Plays from entry `id` (-1: where the show stood, or by play mode) and
    // selects the slide show as the video source. Always true.
    virtual bool PlaySlides(int id) = 0;
    // Holds the frame on screen; the video source stays.
    virtual void PauseSlides() = 0;
    // Stops the show and gives the video stream back to the default picture
    // when the slide show is the source.
    virtual void StopSlides() = 0;
    virtual int GetSlidePlayState() = 0;  // eSlidePlayState
    // Stores any value (kept in the settings); values outside ePlayMode
    // select no next picture.
    virtual void SetSlidePlayMode(int mode) = 0;
    virtual int GetSlidePlayMode() = 0;
    // The size pictures are prepared and rendered at; sides of 1 to 16,384.
    // Other values change nothing.
    virtual void SetSlideFrameSize(int width, int height) = 0;
    // Stretch pictures to the frame instead of keeping their aspect ratio;
    // applies to pictures prepared afterwards.
    virtual void SetSlideStretch(bool stretch) = 0;
    // The colour of the bars around a picture (0xAARRGGBB); applies to
    // pictures prepared afterwards.
    virtual void SetSlideBackColor(uint32_t color) = 0;
    // The entry's picture path, "" for an unknown id.
    virtual std::string GetSlidePath(int id) = 0;
};
