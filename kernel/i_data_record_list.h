// The record lists' interface, registered as "modRecordList".
//
// The host's user interface calls it from its own threads; the host's answer
// to the progress report (code 2, sent on the kernel's service thread) calls
// GetRecordTime on that thread. Every operation may be called from any of
// them. `kind` is an eRUROrezuzType; a kind outside 0–2 or an unknown id finds
// nothing and gives the empty result (0, "") or changes nothing. Ids are
// unique within a kind and live for one run; -1 means none.
//
// Notifications on "modRecordList_ob":
//   0 (posted) a record: eRUROrezuzType kind, int id, string thumbnail path
//              ("" for audio, and for a video record just started), bool new
//   1 (posted) the recording state: eRUROrezuzState state, eRUROrezuzType kind
//   2 (sent)   recording progress, every 500 ms while a recording runs:
//              eRUROrezuzType kind; the host answers with GetRecordTime
#pragma once

#include <list>
#include <string>

#include "host/data_manager.h"
#include "host/variant_types.h"

class IDataRecordList : public IData {
  public:
    // Posts code 0 for every record of the kind, in list order, new = false.
    virtual void EnumRecords(int kind) = 0;
    // Whole seconds of a video or audio record (0 until it has stopped).
    virtual int GetRecordDuration(int kind, int id) = 0;
    // The file name without extension of a video or audio record.
    virtual std::string GetRecordName(int kind, int id) = 0;
    // Renames a video or audio record's file to `newName` + its extension in
    // the kind's record folder. A name that is not a plain file name, or a
    // file already there, changes nothing.
    virtual void RenameRecord(int kind, int id, std::string newName) = 0;
    // The thumbnail of a video record or a snapshot.
    virtual std::string GetRecordThumbnail(int kind, int id) = 0;
    virtual std::string GetRecordPath(int kind, int id) = 0;
    // Moves a record's file to `newPath`; an existing file there, or a move
    // that fails, changes nothing.
    virtual void MoveRecord(int kind, int id, std::string newPath) = 0;
    // Removes the records found (and their files when `deleteFiles`); the
    // record being made stays. Thumbnails stay on disk.
    virtual void RemoveRecords(int kind, std::list<int> ids, bool deleteFiles) = 0;
    // Opens the kind's record folder in the desktop's file manager.
    virtual void OpenRecordDir(int kind) = 0;
    // Ends a running recording, then starts a video or audio record. False
    // for another kind, or when the record file or the encoder cannot be
    // opened: then nothing is listed and nothing runs.
    virtual bool StartRecord(int kind) = 0;
    // Whole seconds recorded so far.
    virtual int GetRecordTime() = 0;
    virtual void StopRecord() = 0;
    // The id of the record being made of that kind, else -1.
    virtual int GetRecordingId(int kind) = 0;
    // A snapshot of the next frame; each call holds the recorder in the
    // frame chain until its EndSnapshot.
    virtual void TakeSnapshot() = 0;
    virtual void EndSnapshot() = 0;
    // The default record folder of the kind, created when missing.
    virtual std::string GetDefaultRecordDir(int kind) = 0;
};
