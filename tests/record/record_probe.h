// Record files as the ffprobe and ffmpeg command lines see them, and the
// material the record tests feed: a moving test picture and a sine tone.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace qmtest {

// The streams of a file: one map of ffprobe's stream fields per stream
// (codec_type, codec_name, width, height, sample_rate, channels,
// nb_read_frames), plus the format's "duration" in `formatDuration`.
struct ProbeResult {
    std::vector<std::map<std::string, std::string>> streams;
    double formatDuration = -1;
    std::string error;  // what ffprobe printed on its error stream
};
ProbeResult ProbeFile(const std::string& path, bool countFrames);

// Per stream type ("video", "audio"): the span its packets cover, from the
// first packet's time to the end of the last.
struct StreamSpan {
    double start = 0;
    double end = 0;
    double second = -1;  // the second packet's time, -1 when there is none
    int packets = 0;
};
std::map<std::string, StreamSpan> ProbeSpans(const std::string& path);

// What `ffmpeg -v error -i path -f null -` prints (empty for a clean file).
std::string DecodeErrors(const std::string& path);
// The decoded sound of a file as 16-bit mono samples at 44.1 kHz.
std::vector<int16_t> DecodeSound(const std::string& path);

// A 640 × 480 bottom-up BGR24 frame of a picture that moves with `index`.
void MakeTestFrame(int index, std::vector<uint8_t>& frame);
// `count` samples of a sine tone of `hz` at 44.1 kHz, from sample `first`.
std::vector<int16_t> MakeTone(int64_t first, int count, double hz, int amplitude);

// The mean brightness (0-255) of every picture of a file's video stream,
// with its time in seconds.
std::vector<std::pair<double, double>> PictureBrightness(const std::string& path);

// What `flvmeta --check` says of a file: its exit status (0 for a valid
// file) and every message of warning level and above.
struct FlvCheck {
    int status = -1;
    std::string messages;
};
FlvCheck CheckFlv(const std::string& path);

// A disk of `bytes` (a tmpfs) mounted at `dir` while the object lives, so a
// test can fill it. Mounting needs root and a system that allows it;
// Mounted() says whether it worked.
class SmallDisk {
  public:
    SmallDisk(const std::string& dir, long bytes, bool readOnly = false);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool Mounted() const { return m_bMounted; }
    // Fills the disk but for `leaveBytes` with one more file "fillerN".
    void Fill(long leaveBytes);

  private:
    std::string m_strDir;
    bool m_bMounted = false;
    int m_nFillers = 0;
};

}  // namespace qmtest
