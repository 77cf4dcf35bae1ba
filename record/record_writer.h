// RecordWriter: writes one record file from the encoder's output, in the
// format its name asks for: a raw MP3 stream (".mp3") or FLV (".flv", through
// FlvMuxer); ".mp4" is recognised and writes nothing.
//
// Threads: the encoder's sound worker and video worker both write into one
// writer, and the record list's progress check reads its clock from the
// service thread. Every operation runs under m_oLock, so each tag is written
// whole, with the previous-tag size before it, before another begins.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "record/flv_muxer.h"

enum RecordWriterKind {
    RecordKind_None = 0,
    RecordKind_Mp3 = 1,
    RecordKind_Flv = 2,
    RecordKind_Mp4 = 3,
};

struct RecordWriter {
    RecordWriter() = default;
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    std::mutex m_oLock;
    int m_nKind = RecordKind_None;    // guarded by m_oLock
    FlvMuxer m_oMuxer;                // guarded by m_oLock
    std::FILE* m_pMp3File = nullptr;  // guarded by m_oLock; owned
    double m_dMp3Clock = 0;           // guarded by m_oLock; ms of MP3 written
    double m_dMp3Step = 0;            // guarded by m_oLock; ms per MP3 frame, exact
};

// The kind a path asks for: its extension, in any case, at the very end.
int RecordKindOfPath(const std::string& path);

// `frameSize`: samples per sound frame; `videoRate`: frames per second (0 for
// sound records). 0 when the record file was created; -1 (logged) when it
// could not be, or the name asks for no format this writer writes (".mp4"
// included): such a recording would write nothing.
int WriterOpen(RecordWriter* writer, int frameSize, const std::string& path, int videoRate);
// An FLV writer on `out`, a stream the caller opened (owned by the writer
// from here on, closed at the stop), named `label` in the log.
int WriterOpenFlvOn(RecordWriter* writer, int frameSize, std::FILE* out, const std::string& label,
                    int videoRate);
// One piece of sound encoder output: an MP3 frame, or an ADTS frame for FLV.
int WriterWriteAudio(RecordWriter* writer, const uint8_t* data, int length);
// One piece of H.264 output of the frame handed in at `stampMs` (FLV only);
// -1 when it does not fit the muxer's stream buffer.
int WriterWriteVideo(RecordWriter* writer, const uint8_t* data, int length, double stampMs);
// Finishes and closes the file.
void WriterStop(RecordWriter* writer);
// Milliseconds of sound recorded: the FLV sound clock or the MP3 clock.
double WriterRecordedMs(RecordWriter* writer);
