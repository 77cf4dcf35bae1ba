// FFmpeg calls its log callback on whichever thread logs (decoders, the
// encoders' workers, the main thread). A message may come in pieces, so each
// thread keeps its own unfinished line; the host log serialises the lines.
#include "app/qmhost/ffmpeg_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/log.h"

namespace qmapp {
namespace {

const char kLogFile[] = "FFmpeg.txt";

void OnFfmpegLog(void* object, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) {
        return;
    }
    // One unfinished line per thread, with the prefix state FFmpeg's own
    // printer keeps for it.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char text[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(object, level, format, copy, text, sizeof text, &printPrefix);
    va_end(copy);
    pending += text;
    if (pending.empty() || pending.back() != '\n') {
        return;
    }
    pending.pop_back();
    const bool error = level <= AV_LOG_ERROR;
    Zt_Log(kLogFile, error ? 3 : 2, "FFmpeg", "%s", pending.c_str());
    if (error) {
        std::fprintf(stderr, "ffmpeg: %s\n", pending.c_str());
        std::fflush(stderr);
    }
    pending.clear();
}

}  // namespace

void RouteFfmpegLog() {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(OnFfmpegLog);
}

}  // namespace qmapp
