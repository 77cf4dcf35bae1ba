// Whole reads and writes of the small files the product keeps: lists,
// settings, thumbnails, snapshots, the panel's token.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>

namespace platform {

// Reads exactly `size` bytes; false when the file ends or fails first.
bool ReadFully(std::FILE* file, void* data, size_t size);
// Writes all `size` bytes, going on after a signal; false on an error.
bool WriteFully(int fd, const void* data, size_t size);

// Replaces `path` with `size` bytes so that a reader (or a crash) sees either
// the old file or the whole new one: a temporary file of a unique name is
// created beside it (so the rename never crosses file systems, and two
// threads or processes writing the same path never share one), given `mode`
// from its first byte, written in full, flushed to disk and renamed over
// `path`; the folder is then flushed so the rename itself survives a crash.
// On failure nothing at `path` changes, the temporary file is removed, errno
// says why and `error` (when given) holds "cannot write PATH: reason".
bool WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode,
                         std::string* error = nullptr);

}  // namespace platform
