// The media list's file and thumbnails.
//
// Path list file (the play list's MediaFileList.dat and the slide list's
// layout): the six bytes "ver1.0", then one record per path: its byte count as
// an unsigned 32-bit little-endian number and the path's bytes, without
// terminator, to the end of the file. Thumbnails: one 80 × 60 bitmap per media
// path, named after the MD5 of the path's bytes, in the host's thumbnail
// folder under "ZaDEdiMediaFileThumbnail/". No state, no threads.
#pragma once

#include <climits>
#include <cstddef>
#include <list>
#include <string>

namespace medialist {

inline constexpr char kPathListHeader[] = "ver1.0";
inline constexpr size_t kPathListHeaderSize = 6;
// A longer record cannot be a path this platform can open; reading stops there.
inline constexpr size_t kMaxRecordLength = PATH_MAX;
// Far more entries than anyone keeps in a list, and few enough that a file of
// millions of empty records cannot fill the memory before anything is checked.
inline constexpr size_t kMaxRecords = 65536;
// So many records of ordinary paths fit many times over; a file past it is no
// list and is not read.
inline constexpr size_t kMaxListBytes = 64u << 20;

// Appends the stored paths, in file order, to `paths`. False when the file
// is missing or is shorter than its header (whose text is not checked). Only
// a regular file is read (a FIFO would block); one that cannot be opened, is
// no regular file or is larger than kMaxListBytes is moved aside to its name
// + ".bad" (left in place when it cannot be moved; the writer then never
// replaces it), the user told on standard error and in the log, and false.
// A record longer than kMaxRecordLength, or cut short by the end of the file,
// ends reading; the paths before it are kept. A path is cut at a zero byte.
// Reading also stops after kMaxRecords records, with a line in the video
// sources' log under `module` (the class whose list it is).
bool ReadPathListFile(const std::string& file, std::list<std::string>& paths,
                      const char* module = "CMediaFileList");

// Replaces `file` with the header and `paths` in order. The new content goes
// to a temporary file beside it, is flushed to disk and renamed over the old
// one, so a crash while saving keeps the previous list. A path the reader
// would refuse (longer than kMaxRecordLength) is left out, so it cannot cut
// off the records after it. False when nothing could be written; the user is
// then told once (until a save succeeds again) on standard error and in the log.
bool WritePathListFile(const std::string& file, const std::list<std::string>& paths);

// The host's list folder followed by "MediaFileList.dat".
std::string MediaListFilePath();

// The thumbnail folder (ending in '/'), created when missing.
std::string MediaThumbDir();

// The thumbnail path of a media path: MediaThumbDir() + MD5(path) + ".bmp".
// The same bytes always give the same name; any other spelling another one.
std::string MediaThumbPath(const std::string& mediaPath);

// `thumbPath` = MediaThumbPath(mediaPath). True when that bitmap exists, or
// when it could be made from the file's first picture now; an existing bitmap
// is reused unchanged.
bool PrepareMediaThumbnail(const std::string& mediaPath, std::string& thumbPath);

}  // namespace medialist
