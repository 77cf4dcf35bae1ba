// The host log. One lock serialises all writers, so lines never interleave;
// each file stays open until the host resets.
#include "host/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "host/host.h"
#include "host/host_internal.h"
#include "host/ridiz.h"

namespace qmhost {
namespace {

struct LogState {
    std::mutex lock;
    std::map<std::string, FILE*> files;  // full path -> open file; guarded by lock
    std::set<std::string> told;          // keys of faults told; guarded by lock
};

// Says on standard error, once per key, what the log or a save could not do.
// Called with the state's lock held.
void TellLocked(LogState& state, const std::string& key, const std::string& text) {
    if (!state.told.insert(key).second) {
        return;
    }
    std::fprintf(stderr, "qmhost: %s\n", text.c_str());
    std::fflush(stderr);
}

// Opens a log file for appending, only if it is (or becomes) a regular file:
// a FIFO in its place would block the opener until a reader comes, and a
// device is no log. Null with `why` on failure.
FILE* OpenLogFile(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return nullptr;
    }
    ::fcntl(fd, F_SETFL, O_APPEND);
    FILE* file = ::fdopen(fd, "a");
    if (file == nullptr) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

// Process-wide: one log for the host, like its other libraries.
LogState& State() {
    static LogState state;
    return state;
}

// Caller holds state.lock. Clearing the map drops the closed handles, so the next Zt_Log for a
// path opens it again instead of writing to a closed stream.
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
    state.told.clear();
}

void TellUser(const std::string& key, const std::string& file, const std::string& module,
              const std::string& text) {
    {
        LogState& state = State();
        std::lock_guard<std::mutex> lock(state.lock);
        if (state.told.count(key) != 0) {
            return;
        }
        TellLocked(state, key, text);
    }
    Zt_Log(file, 3, module, "%s", text.c_str());
}

void ClearTold(const std::string& key) {
    LogState& state = State();
    std::lock_guard<std::mutex> lock(state.lock);
    state.told.erase(key);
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
        std::string why;
        out = qmhost::OpenLogFile(path, why);
        if (out == nullptr) {
            state.files.erase(path);
            // Told once for the folder: every log file in it fails alike.
            qmhost::TellLocked(state, "log:" + dir, "cannot write the log " + path + ": " + why);
            return;
        }
    }
    const bool written =
        std::fprintf(out, "%s.%03ld [%d] %s: %s\n", stamp, static_cast<long>(now.tv_usec / 1000),
                     level, module.c_str(), text.c_str()) >= 0;
    if (std::fflush(out) != 0 || !written) {
        qmhost::TellLocked(state, "log:" + dir,
                           "cannot write the log " + path + ": " + std::strerror(errno));
        // Cleared, so a later line can still land once there is room again.
        std::clearerr(out);
    }
}
