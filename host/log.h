// The host log: one line per call, "YYYY-MM-DD HH:MM:SS.mmm [level] module: text",
// appended to `file` in the host's log folder. Thread-safe.
#pragma once

#include <string>

#include "host/data_manager.h"

QMHOST_API void Zt_Log(const std::string& file, int level, const std::string& module,
                       const char* format, ...) __attribute__((format(printf, 4, 5)));

namespace qmhost {

// Tells the user of a fault that keeps their data from disk or moves it (a
// save that fails, a file set aside or left unread), once per `key`: as
// "qmhost: TEXT" on standard error and as a line of `file` in the log (when
// the log itself can be written). The same key is told again only after
// ClearTold(key), which a caller runs once the fault is gone.
QMHOST_API void TellUser(const std::string& key, const std::string& file, const std::string& module,
                         const std::string& text);
QMHOST_API void ClearTold(const std::string& key);

}  // namespace qmhost
