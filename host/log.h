// The host log: one line per call, "YYYY-MM-DD HH:MM:SS.mmm [level] module: text",
// appended to `file` in the host's log folder. Thread-safe.
#pragma once

#include <string>

#include "host/data_manager.h"

QMHOST_API void Zt_Log(const std::string& file, int level, const std::string& module,
                       const char* format, ...) __attribute__((format(printf, 4, 5)));
