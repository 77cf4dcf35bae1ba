#include "tests/record/record_probe.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

#include "tests/app/child_process.h"
#include "tests/common/test_home.h"

namespace qmtest {

namespace {

// The directory is created on the first call and its path reused afterwards. The process id in the
// name keeps test programs running at the same time apart, and callers append file names directly,
// so the trailing slash must stay.
std::string Scratch() {
    static const std::string dir = [] {
        std::string d =
            (std::filesystem::temp_directory_path() / ("qmrecprobe-" + std::to_string(getpid())))
                .string() +
            "/";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

RunResult Run(const std::vector<std::string>& argv) {
    return RunProgram(argv, Scratch(), 20000);
}

}  // namespace

ProbeResult ProbeFile(const std::string& path, bool countFrames) {
    std::vector<std::string> argv = {"/usr/bin/ffprobe", "-v", "error"};
    if (countFrames) {
        argv.push_back("-count_frames");
    }
    for (const char* a : {"-show_entries",
                          "stream=codec_type,codec_name,width,height,sample_rate,channels,"
                          "profile,nb_read_frames:format=duration",
                          "-of", "flat"}) {
        argv.push_back(a);
    }
    argv.push_back(path);
    const RunResult run = Run(argv);
    ProbeResult result;
    result.error = run.err;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        // Splitting at the first equals sign leaves any later ones in the value.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        // Strings arrive quoted and numbers bare, so "h264" loses its quotes while 640 passes
        // unchanged. The size check keeps the length from wrapping below zero on a lone quote.
        if (value.size() >= 2 && value.front() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        if (key == "format.duration") {
            result.formatDuration = std::atof(value.c_str());
            continue;
        }
        // streams.stream.N.field
        const std::string prefix = "streams.stream.";
        if (key.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // For streams.stream.1.width, strtoul stops at the dot and gives index 1, and the text
        // after that dot, width, becomes the map key.
        const size_t dot = key.find('.', prefix.size());
        const size_t index = std::strtoul(key.c_str() + prefix.size(), nullptr, 10);
        if (result.streams.size() <= index) {
            result.streams.resize(index + 1);
        }
        result.streams[index][key.substr(dot + 1)] = value;
    }
    return result;
}

std::map<std::string, StreamSpan> ProbeSpans(const std::string& path) {
    const RunResult run = Run({"/usr/bin/ffprobe", "-v", "error", "-show_entries",
                               "packet=codec_type,pts_time,duration_time", "-of", "csv=p=0", path});
    std::map<std::string, StreamSpan> spans;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string type, pts, duration;
        std::getline(fields, type, ',');
        std::getline(fields, pts, ',');
        std::getline(fields, duration, ',');
        if (pts.empty() || pts == "N/A") {
            continue;
        }
        const double t = std::atof(pts.c_str());
        const double d = duration == "N/A" ? 0 : std::atof(duration.c_str());
        StreamSpan& span = spans[type];
        if (span.packets == 0) {
            span.start = t;
        } else if (span.packets == 1) {
            span.second = t;
        }
        span.end = t + d;
        ++span.packets;
    }
    return spans;
}

std::string DecodeErrors(const std::string& path) {
    const RunResult run =
        Run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"});
    // The added text keeps the result non-empty when ffmpeg fails without printing anything.
    return run.err + (run.exited && run.status == 0 ? "" : "(ffmpeg failed)");
}

std::vector<int16_t> DecodeSound(const std::string& path) {
    const std::string out = Scratch() + "sound" + std::to_string(std::rand()) + ".raw";
    Run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y", "-i", path, "-map", "0:a", "-f",
         "s16le", "-ac", "1", "-ar", "44100", out});
    const std::string bytes = ReadFile(out);
    std::filesystem::remove(out);
    // Halving rounds down, so an odd last byte is dropped and the copy stays inside both buffers.
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

void MakeTestFrame(int index, std::vector<uint8_t>& frame) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 480;
    frame.resize(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        uint8_t* row = frame.data() + static_cast<size_t>(y) * kWidth * 3;
        // At index 0 the top-left pixel lies in a band and x = 40 in a gap. Five frames shift the
        // sum by 40 and swap the two, so the bands repeat every ten frames.
        for (int x = 0; x < kWidth; ++x) {
            // Diagonal bands that slide by 8 pixels a frame, on a gradient.
            const bool band = ((x + y + index * 8) / 40) % 2 == 0;
            row[x * 3 + 0] = static_cast<uint8_t>(band ? 200 : x * 255 / kWidth);
            row[x * 3 + 1] = static_cast<uint8_t>(band ? 60 : y * 255 / kHeight);
            row[x * 3 + 2] = static_cast<uint8_t>(band ? 30 : 128);
        }
    }
}

std::vector<int16_t> MakeTone(int64_t first, int count, double hz, int amplitude) {
    std::vector<int16_t> samples(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        // Time counts from the absolute sample number, so a block starting at sample 1000
        // continues the wave of one that covered 0 to 999 without a jump in phase.
        const double t = static_cast<double>(first + i) / 44100.0;
        samples[static_cast<size_t>(i)] =
            static_cast<int16_t>(std::lround(amplitude * std::sin(2 * M_PI * hz * t)));
    }
    return samples;
}

std::vector<std::pair<double, double>> PictureBrightness(const std::string& path) {
    const RunResult run = Run(
        {"/usr/bin/ffprobe", "-v", "error", "-f", "lavfi", "-i", "movie=" + path + ",signalstats",
         "-show_entries", "frame=pts_time:frame_tags=lavfi.signalstats.YAVG", "-of", "csv=p=0"});
    std::vector<std::pair<double, double>> pictures;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t comma = line.find(',');
        if (comma != std::string::npos) {
            pictures.emplace_back(std::atof(line.c_str()), std::atof(line.c_str() + comma + 1));
        }
    }
    return pictures;
}

FlvCheck CheckFlv(const std::string& path) {
    const RunResult run = Run({"/usr/bin/flvmeta", "--check", "--level=warning", path});
    return {run.status, run.out + run.err};
}

SmallDisk::SmallDisk(const std::string& dir, long bytes, bool readOnly) : m_strDir(dir) {
    std::filesystem::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes);
    const unsigned long flags = MS_NOSUID | MS_NODEV | (readOnly ? MS_RDONLY : 0);
    m_bMounted = ::mount("tmpfs", dir.c_str(), "tmpfs", flags, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    if (m_bMounted) {
        ::umount2(m_strDir.c_str(), MNT_DETACH);
    }
}

void SmallDisk::Fill(long leaveBytes) {
    struct statvfs info {};
    if (::statvfs(m_strDir.c_str(), &info) != 0) {
        return;
    }
    const long free = static_cast<long>(info.f_bavail * info.f_frsize);
    const std::string name = m_strDir + "/filler" + std::to_string(++m_nFillers);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        return;
    }
    std::vector<char> block(4096, 'x');
    for (long left = free - leaveBytes; left > 0;) {
        const ssize_t n =
            ::write(fd, block.data(), static_cast<size_t>(std::min<long>(left, 4096)));
        if (n <= 0) {
            break;
        }
        left -= n;
    }
    ::close(fd);
}

}  // namespace qmtest
