// The host log. One lock serialises all writers, so lines never interleave;
// each file stays open until the host resets.
#include "host/log.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include "host/host.h"
#include "host/host_internal.h"
#include "host/ridiz.h"

namespace qmhost {
namespace {

struct LogState {
    std::mutex lock;
    std::map<std::string, FILE*> files;  // full path -> open file; guarded by lock
};

// Process-wide: one log for the host, like its other libraries.
LogState& State() {
    static LogState state;
    return state;
}

void CloseAll(LogState& state) {
    for (auto& [path, file] : state.files) {
        std::fclose(file);
    }
    state.files.clear();
}

}  // namespace

void ResetLog() {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    CloseAll(state);
}

}  // namespace qmhost

void Zt_Log(const std::string& file, int level, const std::string& module, const char* format,
            ...) {
    va_list args;
    va_start(args, format);
    char stackText[1024];
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(stackText, sizeof(stackText), format, copy);
    va_end(copy);
    std::string text;
    if (length >= static_cast<int>(sizeof(stackText))) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    } else if (length > 0) {
        text.assign(stackText, static_cast<size_t>(length));
    }
    va_end(args);

    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &local);

    const std::string dir = qmhost::LogDir();
    const std::string path = dir + file;
    qmhost::LogState& state = qmhost::State();
    std::lock_guard<std::mutex> lock(state.lock);
    // A service's standard error is its journal: every line goes there too,
    // without the time stamp the journal adds itself.
    if (const char* mirror = std::getenv("QMHOST_LOG_STDERR");
        mirror != nullptr && *mirror == '1') {
        std::fprintf(stderr, "[%d] %s: %s: %s\n", level, file.c_str(), module.c_str(),
                     text.c_str());
    }
    FILE*& out = state.files[path];
    if (out == nullptr) {
        RiDiz::Dir::MakeDir(dir);
        out = std::fopen(path.c_str(), "a");
        if (out == nullptr) {
            state.files.erase(path);
            return;
        }
    }
    std::fprintf(out, "%s.%03ld [%d] %s: %s\n", stamp, static_cast<long>(now.tv_usec / 1000), level,
                 module.c_str(), text.c_str());
    std::fflush(out);
}
