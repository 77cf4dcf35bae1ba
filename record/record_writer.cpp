#include "record/record_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "host/log.h"

namespace {

const char kLogFile[] = "DeDOvuzud.txt";
const char kLogModule[] = "RecordWriter";
constexpr int kSoundRate = 44100;

bool EndsWith(const std::string& lower, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return lower.size() >= n && lower.compare(lower.size() - n, n, suffix) == 0;
}

void StopLocked(RecordWriter* w) {
    if (w->m_pMp3File != nullptr) {
        std::fclose(w->m_pMp3File);
        w->m_pMp3File = nullptr;
    }
    w->m_dMp3Clock = 0;
    FlvMuxerFinish(&w->m_oMuxer);
}

}  // namespace

RecordWriter::~RecordWriter() {
    WriterStop(this);
}

int RecordKindOfPath(const std::string& path) {
    std::string lower = path;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
        return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    });
    if (EndsWith(lower, ".mp3")) {
        return RecordKind_Mp3;
    }
    if (EndsWith(lower, ".mp4")) {
        return RecordKind_Mp4;
    }
    if (EndsWith(lower, ".flv")) {
        return RecordKind_Flv;
    }
    return RecordKind_None;
}

int WriterOpen(RecordWriter* w, int frameSize, const std::string& path, int videoRate) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    StopLocked(w);
    w->m_nKind = RecordKindOfPath(path);
    if (w->m_nKind == RecordKind_Mp3) {
        w->m_pMp3File = std::fopen(path.c_str(), "wb");
        w->m_dMp3Step = frameSize * 1000.0 / kSoundRate;
        w->m_dMp3Clock = 0;
        if (w->m_pMp3File == nullptr) {
            Zt_Log(kLogFile, 3, kLogModule, "cannot create %s: %s", path.c_str(),
                   std::strerror(errno));
            return -1;
        }
        return 0;
    }
    if (w->m_nKind == RecordKind_Flv) {
        if (FlvMuxerOpen(&w->m_oMuxer, frameSize, path, videoRate) != 0 ||
            w->m_oMuxer.m_pFile == nullptr) {
            FlvMuxerFinish(&w->m_oMuxer);
            return -1;
        }
        return 0;
    }
    Zt_Log(kLogFile, 2, kLogModule, "%s: no record format for this name; nothing written",
           path.c_str());
    return -1;
}

int WriterOpenFlvOn(RecordWriter* w, int frameSize, std::FILE* out, const std::string& label,
                    int videoRate) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    StopLocked(w);
    w->m_nKind = RecordKind_Flv;
    if (FlvMuxerOpenOn(&w->m_oMuxer, frameSize, out, label, videoRate) != 0 ||
        w->m_oMuxer.m_pFile == nullptr) {
        FlvMuxerFinish(&w->m_oMuxer);
        return -1;
    }
    return 0;
}

int WriterWriteAudio(RecordWriter* w, const uint8_t* data, int length) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    if (data == nullptr || length <= 0) {
        return 0;
    }
    if (w->m_nKind == RecordKind_Mp3) {
        w->m_dMp3Clock += w->m_dMp3Step;
        if (w->m_pMp3File != nullptr) {
            std::fwrite(data, 1, static_cast<size_t>(length), w->m_pMp3File);
            std::fflush(w->m_pMp3File);
        }
    } else if (w->m_nKind == RecordKind_Flv) {
        FlvMuxerWriteAudio(&w->m_oMuxer, data, length);
    }
    return 0;
}

int WriterWriteVideo(RecordWriter* w, const uint8_t* data, int length, double stampMs) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    if (w->m_nKind != RecordKind_Flv) {
        return 0;
    }
    return FlvMuxerWriteVideo(&w->m_oMuxer, data, length, stampMs);
}

void WriterStop(RecordWriter* w) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    StopLocked(w);
}

double WriterRecordedMs(RecordWriter* w) {
    std::lock_guard<std::mutex> lock(w->m_oLock);
    if (w->m_nKind == RecordKind_Mp3) {
        return w->m_dMp3Clock;
    }
    if (w->m_nKind == RecordKind_Flv) {
        return w->m_oMuxer.m_dSoundClock;
    }
    return 0;
}
