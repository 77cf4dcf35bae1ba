// Whole reads and writes of the small binary files the lists keep.
#pragma once

#include <cstddef>
#include <cstdio>

namespace platform {

// Reads exactly `size` bytes; false when the file ends or fails first.
bool ReadFully(std::FILE* file, void* data, size_t size);
// Writes all `size` bytes, going on after a signal; false on an error.
bool WriteFully(int fd, const void* data, size_t size);

}  // namespace platform
