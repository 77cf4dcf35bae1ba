// RecordWriter: writes one record file from the encoder's output, in the
// format its name asks for: MP3 (".mp3", through libavformat's MP3 muxer,
// which puts an Info frame with the frame count and byte size at the start)
// or FLV (".flv", through FlvMuxer); ".mp4" is recognised and writes nothing.
//
// Every write is checked. The first that fails (a full disk, an I/O error)
// ends the writing: the file keeps its whole frames or tags and is closed so
// that it plays, and WriterError tells the owner why the record ended.
//
// Threads: the encoder's sound worker and video worker both write into one
// writer, and the record list's progress check reads its clock from the
// service thread. Every operation runs under m_oLock, so each tag is written
// whole, with the previous-tag size before it, before another begins.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "record/flv_muxer.h"

struct AVCodecContext;
struct AVFormatContext;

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
    int m_nKind = RecordKind_None;  // guarded by m_oLock
    FlvMuxer m_oMuxer;              // guarded by m_oLock
    // The MP3 side, all guarded by m_oLock: the muxer, writing through our
    // own I/O over m_nMp3Fd so every write's result is seen.
    AVFormatContext* m_pMp3Format = nullptr;  // owned
    int m_nMp3Fd = -1;                        // owned
    int64_t m_nMp3Pos = 0;                    // where the muxer writes next
    int64_t m_nMp3End = 0;                    // bytes of whole frames in the file
    int64_t m_nMp3Frames = 0;                 // sound frames in the file
    int m_nMp3Error = 0;                      // errno of the first failed write
    double m_dMp3Clock = 0;                   // ms of MP3 written
    double m_dMp3Step = 0;                    // ms per MP3 frame, exact
};

// The kind a path asks for: its extension, in any case, at the very end.
int RecordKindOfPath(const std::string& path);

// `frameSize`: samples per sound frame; `videoRate`: frames per second (0 for
// sound records); `codec`: the MP3 encoder's context, whose parameters the
// MP3 file's header describes (null: 64 kbit/s mono at 44.1 kHz). 0 when the
// record file was created; -1 (logged) when it could not be, or the name asks
// for no format this writer writes (".mp4" included): such a recording would
// write nothing.
int WriterOpen(RecordWriter* writer, int frameSize, const std::string& path, int videoRate,
               const AVCodecContext* codec = nullptr);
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
// Milliseconds recorded: the FLV sound clock or the MP3 clock.
double WriterRecordedMs(RecordWriter* writer);
// The errno of the first write that failed, 0 while none has; still valid
// after WriterStop.
int WriterError(RecordWriter* writer);
// Whether the file holds anything that plays (a sound frame or a picture);
// still valid after WriterStop.
bool WriterHasMedia(RecordWriter* writer);
