// Whole reads and writes of the small files the product keeps: lists,
// settings, thumbnails, snapshots, the panel's token.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

// Reads exactly `size` bytes; false when the file ends or fails first.
bool ReadFully(std::FILE* file, void* data, size_t size);
// Writes all `size` bytes, going on after a signal; false on an error.
bool WriteFully(int fd, const void* data, size_t size);
// Writes all `size` bytes at `offset` (pwrite), going on after a signal;
// false (errno set, EIO for a write that took nothing) on an error.
bool WriteFullyAt(int fd, const void* data, size_t size, int64_t offset);

// Replaces `path` with `size` bytes so that a reader (or a crash) sees either
// the old file or the whole new one: a temporary file of a unique name is
// created beside it (so the rename never crosses file systems, and two
// threads or processes writing the same path never share one), given `mode`
// from its first byte, written in full, flushed to disk and renamed over
// `path`; the folder is then flushed so the rename itself survives a crash.
// Something at `path` that MayReplaceFile refuses is left alone (EEXIST).
// On failure nothing at `path` changes, the temporary file is removed, errno
// says why and `error` (when given) holds "cannot write PATH: reason".
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode,
                         std::string* error = nullptr);

// What OpenRegularFile found at a path.
enum class OpenResult {
    kOpened,   // a regular file, open for reading
    kMissing,  // nothing there
    kRefused,  // something that cannot or must not be read: no permission,
               // a symbolic-link loop, a folder, a FIFO, a device, ...
};

// Opens `path` for reading if it is a regular file: opened without blocking
// (a FIFO with no writer would hang the opener), then checked with fstat, so
// nothing but a regular file is ever read. On kOpened `fd` is the open file
// (blocking again; the caller closes it); on kRefused `why` says why.
OpenResult OpenRegularFile(const std::string& path, int& fd, std::string& why);

// Reads a whole regular file of at most `limit` bytes into `out`. kRefused
// (with `why`) also for a file larger than `limit` or a failed read.
OpenResult ReadRegularFile(const std::string& path, size_t limit, std::string& out,
                           std::string& why);

// Moves a file that cannot be used out of the way, keeping it for the user:
// renamed to `path` + ".bad" (".bad.1", ".bad.2", ... when that name is
// taken; nothing is ever replaced). True with `aside` the new name; false
// with `why` when it cannot be moved (the file then stays where it is).
bool SetFileAside(const std::string& path, std::string& aside, std::string& why);

// Whether `path` may be replaced by a writer: nothing is there, or a regular
// file that can be read. Anything else (a file that cannot be read, a
// folder, a FIFO, a link loop) holds something the product did not write or
// cannot see, so saving over it could lose it; `why` then says what it is.
bool MayReplaceFile(const std::string& path, std::string& why);

}  // namespace platform
