// What the record lists keep on disk besides the records: the three list
// files, the record folders and their settings, the names of new records and
// the thumbnails of video records and snapshots.
//
// List file ("VideoList.dat", "AudioList.dat", "ImageList.dat" under the
// host's list folder + "Record/Dat/"), little-endian, no padding: the six
// bytes "ver1.0" (not checked when read), the number of records as a 32-bit
// number, then per record its byte count (unsigned 32-bit) and the record
// file's path without terminator. Only paths are stored; everything else is
// derived again when the list is loaded.
//
// Record folders: the "VSRecord" settings "VideoDir", "AudioDir", "ImageDir",
// else the default folder of the kind. Names: the local time as
// MMDD_HHMMSSmmmm (milliseconds in four digits) and ".flv", ".mp3" or ".jpg";
// a name already taken gets "_1", "_2", ... before the extension, and the file
// is created exclusively, so no record ever replaces another.
//
// No state, no threads: every function may run on any thread.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace recordlist {

inline constexpr char kListHeader[] = "ver1.0";
inline constexpr size_t kListHeaderSize = 6;
// A longer record cannot be a path this platform can open.
inline constexpr size_t kMaxRecordLength = PATH_MAX;
// Far more records than anyone keeps, and few enough that a list that claims
// more cannot fill the memory before it is found out.
inline constexpr size_t kMaxListRecords = 1000000;
// A list of that many records of ordinary paths fits many times over; a file
// past it is no list.
inline constexpr size_t kMaxListBytes = 64u << 20;
// Sizes of the thumbnails: written from a frame, and made again from a file.
inline constexpr int kThumbFromFrameWidth = 80;
inline constexpr int kThumbFromFrameHeight = 80;
inline constexpr int kThumbFromFileWidth = 80;
inline constexpr int kThumbFromFileHeight = 60;

enum class ReadResult {
    kRead,     // every record the count announces
    kMissing,  // no file
    kRefused,  // something that cannot be opened or is no regular file (a FIFO, a folder)
    kBad,      // short header or count, an overlong or short record, a count mismatch,
               // a count the file cannot hold or past kMaxListRecords, a file past
               // kMaxListBytes
};

// Appends the stored paths in file order. On kBad, `paths` holds the records
// read before the fault. A path is cut at a zero byte. Nothing but a regular
// file is read (a FIFO would block), and never more than kMaxListRecords
// records. `why` (when given) says what was wrong on kRefused and kBad.
ReadResult ReadRecordListFile(const std::string& file, std::vector<std::string>& paths,
                              std::string* why = nullptr);

// Replaces `file` with the header, the count and `paths`: written to a
// temporary file beside it, flushed to disk and renamed over it, so a crash
// keeps either the old list or the new one. A path longer than
// kMaxRecordLength is left out (and not counted). False when nothing could be
// written (errno says why, and `error` when given).
bool WriteRecordListFile(const std::string& file, const std::vector<std::string>& paths,
                         std::string* error = nullptr);

// The list file of a kind (its folder created); "" for a kind outside 0–2.
std::string RecordListFilePath(int kind);

// The default record folder of the kind: the host's records folder +
// "RuROrezuz/" + "Video/", "Audio/" or "Image/" (the root alone for another
// kind), created when missing. Ends with '/'.
std::string GetDefaultRecordDir(int kind);

// The configured record folder of the kind, ending with '/': the setting when
// it names a folder that exists or can be made, else the default folder,
// which is then stored as the setting.
std::string RecordDir(int kind);

// ".flv", ".mp3", ".jpg"; "" for another kind.
const char* RecordExtension(int kind);

// The time stamp of a record name: month, day, hour, minute, second and
// milliseconds as "%02d%02d_%02d%02d%02d%04d".
std::string RecordStamp(const std::tm& local, int milliseconds);

// Creates the file of a new record in `dir` named after `stamp` with the
// extension, exclusively, with the first free suffix; `path` is its path.
// False (nothing created) when no file can be created there.
bool CreateRecordFile(const std::string& dir, const std::string& stamp, const char* extension,
                      std::string& path);

// CreateRecordFile in RecordDir(kind) with the stamp of the local time now.
bool NewRecordPath(int kind, std::string& path);

// The thumbnail of a record: the host's thumbnail folder +
// "RecordThumbnailVideo/" (".bmp") or "RecordThumbnailImage/" (".jpg"), named
// after the MD5 of the record path's bytes; the folder is created. "" for an
// audio record or another kind.
std::string RecordThumbPath(const std::string& path, int kind);

// A width × height JPEG thumbnail of a picture file, stretched. True when
// `destination` already exists (it is kept) or was written; false when the
// picture cannot be read or the thumbnail not saved.
bool MakeImageThumbnail(const std::string& source, const std::string& destination, int width,
                        int height);

// A record's length as the lists keep it: whole seconds, the nearest to
// `seconds` (a 9.53 s record is 10 s long, not 9); 0 for a length that is
// unknown or out of range.
int ListedSeconds(double seconds);

// The length of a record file from what it holds, in seconds: for FLV the
// end of its last sound tag (its last picture's when it has no sound), so a
// record whose writer was killed is not taken at the length its metadata
// stated last; for other files what FFmpeg reads (an MP3's Info frame).
double RecordFileSeconds(const std::string& path);

// A record as a list load keeps it.
struct LoadedRecord {
    std::string strFilePath;
    std::string strThumbPath;  // "" for audio
    int nDuration = 0;         // whole seconds; 0 for snapshots
};

// Loads the list of a kind: reads its file, keeps each record whose file is
// there (and, for video and snapshots, whose thumbnail is there or could be
// made again at 80 × 60), with its duration. A file that cannot be read
// whole, or cannot be opened, is moved aside (its name + ".bad", or the first
// free ".bad.N"), and the records read before the fault are kept; when a
// record was dropped or the file was bad, the list file is written again at
// once with what was kept. One that cannot be moved aside is left in place
// (and the writer does not save over it). The user is told of either on
// standard error and in the log.
std::vector<LoadedRecord> LoadRecordList(int kind);

// Writes the list file of a kind with `paths`. False when it could not be
// written; the user is told once (until a save succeeds again).
bool SaveRecordList(int kind, const std::vector<std::string>& paths);

// How far a copy across file systems has come: bytes copied, of `total`.
using CopyProgress = std::function<void(uint64_t copied, uint64_t total)>;

// Moves a record file without ever replacing one: a file at `to` makes the
// move fail. Across file systems the file is copied (exclusively) and the
// original removed, unless `allowCopy` is false (a file still being written
// cannot be copied whole; errno is then EXDEV); `progress`, when given, is
// told of the copy as it goes. False (nothing changed, errno says why) when
// it cannot be moved.
bool MoveFileNoReplace(const std::string& from, const std::string& to, bool allowCopy = true,
                       const CopyProgress& progress = nullptr);

// A new record name is a file name: not empty, not "." or "..", without '/'
// and without a zero byte.
bool IsPlainFileName(const std::string& name);

}  // namespace recordlist
