#include "tests/source/av_sync_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "source/media/media_player.h"

namespace qmtest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr auto kSlot = std::chrono::milliseconds(50);  // the frame thread's period
constexpr int kRate = 44100;
constexpr int kBytesPerFrame = 4;  // 16-bit stereo
// The output asks SDL for buffers of 1,024 sample frames; the disk driver
// writes one per period.
constexpr int64_t kDeviceBuffer = 1024 * kBytesPerFrame;
// A beep is a sample louder than this after at least 10 ms without one (the
// tone's peak is half of full scale); it starts where the sound last rose
// from silence before it.
constexpr int kBeepLevel = 6000;
constexpr int kSilenceLevel = 150;
constexpr int kQuietFrames = kRate / 100;
// The tone's frequency is counted over its first 0.1 s.
constexpr int kToneFrames = kRate / 10;

double Ms(Clock::time_point t, Clock::time_point origin) {
    return std::chrono::duration<double, std::milli>(t - origin).count();
}

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : m_strName(name) {
        if (const char* old = std::getenv(name)) {
            m_oOld = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_oOld) {
            setenv(m_strName.c_str(), m_oOld->c_str(), 1);
        } else {
            unsetenv(m_strName.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string m_strName;
    std::optional<std::string> m_oOld;
};

struct Onset {
    double ms;   // since the start of the run
    int second;  // which second of the clip it belongs to
};

// The flash level of a picture: luma 40 + 15 s comes out as this grey.
int FlashSecond(double grey) {
    if (grey < 14) {
        return -1;  // black
    }
    const double luma = grey * 219.0 / 255.0 + 16.0;
    return static_cast<int>(std::lround((luma - 40.0) / 15.0));
}

double MeanGrey(const std::vector<unsigned char>& frame) {
    // A grid of pixels is plenty for a picture that is one flat colour.
    double sum = 0;
    int n = 0;
    for (size_t i = 0; i + 2 < frame.size(); i += 3 * 97) {
        sum += (frame[i] + frame[i + 1] + frame[i + 2]) / 3.0;
        ++n;
    }
    return n ? sum / n : 0;
}

double Median(std::vector<double> v) {
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

double SyncResult::MedianAbs() const {
    std::vector<double> a;
    for (double o : offsets) {
        a.push_back(std::fabs(o));
    }
    return qmtest::Median(a);
}

double SyncResult::WorstAbs() const {
    return std::fabs(Worst());
}

double SyncResult::Median() const {
    return qmtest::Median(offsets);
}

double SyncResult::Worst() const {
    double worst = 0;
    for (double o : offsets) {
        if (std::fabs(o) > std::fabs(worst)) {
            worst = o;
        }
    }
    return worst;
}

SyncResult MeasureSync(const std::string& clip, const std::string& soundFile,
                       const std::vector<SyncStep>& script) {
    SyncResult result;
    std::remove(soundFile.c_str());
    ScopedEnv driver("SDL_AUDIODRIVER", "disk");
    ScopedEnv out("SDL_DISKAUDIOFILE", soundFile);

    const Clock::time_point origin = Clock::now();
    std::atomic<bool> stop{false};
    CMediaPlayer player;

    // The picture as the frame thread would take it, on absolute slots.
    std::vector<std::pair<double, int>> pictures;  // (ms, flash second or -1)
    std::thread sampler([&] {
        std::vector<unsigned char> frame(kWidth * kHeight * 3);
        Clock::time_point slot = Clock::now();
        while (!stop) {
            slot += kSlot;
            std::this_thread::sleep_until(slot);
            if (player.CopyFrame(frame.data()) > 0) {
                pictures.emplace_back(Ms(Clock::now(), origin), FlashSecond(MeanGrey(frame)));
            }
        }
    });
    // Each growth of the sound file: (ms, size).
    std::vector<std::pair<double, int64_t>> growth;
    std::thread watcher([&] {
        int64_t last = -1;
        while (!stop) {
            struct stat st {};
            if (stat(soundFile.c_str(), &st) == 0 && st.st_size != last) {
                last = st.st_size;
                growth.emplace_back(Ms(Clock::now(), origin), last);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    auto position = [&] {
        double current = 0, total = 0;
        player.GetTimes(current, total);
        return current;
    };
    if (player.Open(clip.c_str(), kWidth, kHeight) != 0) {
        result.error = "cannot open " + clip;
    }
    for (const SyncStep& step : script) {
        if (!result.error.empty()) {
            break;
        }
        switch (step.kind) {
            case SyncStep::kPlayTo: {
                const auto deadline =
                    Clock::now() + std::chrono::milliseconds(
                                       static_cast<int>((step.value - position()) * 1000) + 4000);
                while (position() < step.value && !player.IsFinished()) {
                    if (Clock::now() > deadline) {
                        result.error = "the position never reached " + std::to_string(step.value);
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                break;
            }
            case SyncStep::kPause:
                player.SetPause(true);
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(static_cast<int>(step.value)));
                player.SetPause(false);
                break;
            case SyncStep::kSeek: {
                // Done once the position has moved to the target's second.
                player.Seek(step.value);
                const auto deadline = Clock::now() + std::chrono::seconds(4);
                while (std::fabs(position() - std::floor(step.value)) > 0.5) {
                    if (Clock::now() > deadline) {
                        result.error =
                            "the seek to " + std::to_string(step.value) + " was not carried out";
                        break;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                break;
            }
        }
    }
    player.Close();  // the driver writes out what it holds
    stop = true;
    sampler.join();
    watcher.join();
    if (!result.error.empty()) {
        return result;
    }

    std::ifstream in(soundFile, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int64_t frames = static_cast<int64_t>(bytes.size()) / kBytesPerFrame;
    auto left = [&](int64_t frame) {
        int16_t v;
        std::memcpy(&v, bytes.data() + frame * kBytesPerFrame, 2);
        return static_cast<int>(v);
    };
    // When the byte at `offset` was played: the driver writes a buffer per
    // period, but the file grows only when stdio flushes, several buffers at
    // once. A buffer is dated from the first growth that holds it, less the
    // periods of the buffers written after it in that growth.
    auto played = [&](int64_t offset) -> std::optional<double> {
        const int64_t start = offset / kDeviceBuffer * kDeviceBuffer;
        const int64_t end = start + kDeviceBuffer;
        auto it = std::find_if(growth.begin(), growth.end(),
                               [&](const auto& g) { return g.second >= end; });
        if (it == growth.end()) {
            return std::nullopt;
        }
        const double later = static_cast<double>(it->second - end) / kBytesPerFrame;
        return it->first - later * 1000.0 / kRate +
               static_cast<double>(offset - start) / kBytesPerFrame * 1000.0 / kRate;
    };

    std::vector<Onset> beeps;
    int64_t lastLoud = -kQuietFrames - 1;
    for (int64_t f = 0; f < frames; ++f) {
        if (std::abs(left(f)) < kBeepLevel) {
            continue;
        }
        if (f - lastLoud > kQuietFrames) {
            int64_t onset = f;
            while (onset > 0 && std::abs(left(onset - 1)) > kSilenceLevel) {
                --onset;
            }
            int crossings = 0;
            for (int64_t g = onset + 1; g < std::min(frames, onset + kToneFrames); ++g) {
                crossings += (left(g - 1) < 0) != (left(g) < 0);
            }
            const double hz = crossings * 5.0;  // two crossings per cycle, over 0.1 s
            if (const auto ms = played(onset * kBytesPerFrame)) {
                beeps.push_back({*ms, static_cast<int>(std::lround((hz - 400.0) / 100.0))});
            }
        }
        lastLoud = f;
    }

    int previous = -1;
    for (const auto& [ms, second] : pictures) {
        if (second >= 0 && second != previous) {
            const Onset* best = nullptr;
            for (const Onset& b : beeps) {
                if (b.second == second &&
                    (!best || std::fabs(b.ms - ms) < std::fabs(best->ms - ms))) {
                    best = &b;
                }
            }
            if (best) {
                result.seconds.push_back(second);
                result.offsets.push_back(ms - best->ms);
            } else {
                result.unpaired.push_back(second);
            }
        }
        previous = second;
    }
    return result;
}

const std::vector<SyncCase>& SyncCases() {
    static const std::vector<SyncCase> cases = {
        {"Mp4", "sync.mp4", {{SyncStep::kPlayTo, 4.3}}, {1, 2, 3, 4}},
        {"Mp4PauseAndResume",
         "sync.mp4",
         {{SyncStep::kPlayTo, 1.5}, {SyncStep::kPause, 2000}, {SyncStep::kPlayTo, 3.3}},
         {1, 2, 3}},
        {"Mp4SeekForwardThenBack",
         "sync.mp4",
         {{SyncStep::kPlayTo, 1.3},
          {SyncStep::kSeek, 4.0},
          {SyncStep::kPlayTo, 4.5},
          {SyncStep::kSeek, 1.0},
          {SyncStep::kPlayTo, 3.3}},
         {4, 2, 3}},
        {"TransportStream", "sync.ts", {{SyncStep::kPlayTo, 4.3}}, {1, 2, 3, 4}},
        {"TransportStreamSeekForwardThenBack",
         "sync.ts",
         {{SyncStep::kPlayTo, 1.3},
          {SyncStep::kSeek, 4.0},
          {SyncStep::kPlayTo, 4.5},
          {SyncStep::kSeek, 1.0},
          {SyncStep::kPlayTo, 3.3}},
         {4, 2, 3}},
        {"VariableFrameRateSeek",
         "syncvfr.mp4",
         {{SyncStep::kPlayTo, 0.5}, {SyncStep::kSeek, 3.5}, {SyncStep::kPlayTo, 5.3}},
         {3, 4, 5}},
        {"VariableFrameRate", "syncvfr.mp4", {{SyncStep::kPlayTo, 4.3}}, {1, 2, 3, 4}},
        // Key pictures at 0 and 10 s only: the seek restarts both at 2 s.
        {"SeekBetweenDistantKeyPictures",
         "syncgop10.mp4",
         {{SyncStep::kPlayTo, 0.5}, {SyncStep::kSeek, 2.5}, {SyncStep::kPlayTo, 5.3}},
         {3, 4, 5}},
    };
    return cases;
}

}  // namespace qmtest
