#include "output/sound_reader.h"

#include <time.h>

#include <algorithm>
#include <cmath>

#include "vcam/v_cam_frame_packet.h"
#include "vcam/v_sound_packet.h"

namespace qmout {
namespace {

// Farther than this from the stream's clock, a follower jumps instead of
// playing on: a pause, a seek or the start of a clip.
constexpr double kResyncSeconds = 0.04;

}  // namespace

int64_t SoundReader::NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool SoundReader::Open(std::string& error) {
    Close();
    std::string prefix;
    if (!VCamNamePrefixFromEnv(prefix)) {
        error = std::string(kVCamNamePrefixEnv) + " is not a usable name prefix";
        return false;
    }
    if (!m_oRegion.Open(prefix + kVSoundShareMemName, kVSoundShareMemSize) ||
        !VSoundRegionValid(m_oRegion.Data(), m_oRegion.Size())) {
        m_oRegion.Close();
        error = "no sound channel " + prefix + kVSoundShareMemName;
        return false;
    }
    for (Follower& follower : m_aFollowers) {
        follower.started = false;
    }
    return true;
}

void SoundReader::Close() {
    m_oRegion.Close();
}

void SoundReader::SetFlag(uint32_t flag, bool on) {
    if (!m_oRegion.IsOpen()) {
        return;
    }
    auto flags = VSoundFlags(m_oRegion.Data());
    if (on) {
        flags.fetch_or(flag);
    } else {
        flags.fetch_and(~flag);
    }
}

void SoundReader::MixInto(uint32_t stream, int64_t nowNs, uint32_t rate, uint32_t frames,
                          float gain, float* left, float* right) {
    if (!m_oRegion.IsOpen() || stream >= kVSoundStreams || rate == 0 || frames == 0) {
        return;
    }
    VSoundAnchor anchor;
    if (!VSoundReadAnchor(m_oRegion.Data(), stream, anchor) || anchor.nRate == 0) {
        return;
    }
    Follower& follower = m_aFollowers[stream];
    // The stream's frame heard now.
    const double here = static_cast<double>(anchor.nWritten) -
                        static_cast<double>(anchor.nEndNs - nowNs) * anchor.nRate / 1e9;
    if (!follower.started || std::fabs(follower.position - here) > kResyncSeconds * anchor.nRate) {
        follower.position = here;
        follower.started = true;
    }
    // Within the jump's reach the follower closes on the stream's clock by
    // playing a little faster or slower instead of keeping an offset for
    // good: up to 0.5 % (unheard) for the player, whose clock is ours; up to
    // 5 % for a sound input, whose device clock may run apart from ours (a
    // drifting input would otherwise be cut every time the jump catches up).
    const double limit = stream == kVSoundStreamPlayer ? 0.005 : 0.05;
    const double error = (here - follower.position) / anchor.nRate;  // seconds behind
    const double nudge = std::clamp(error / 0.2, -limit, limit);
    const double step = static_cast<double>(anchor.nRate) / rate * (1.0 + nudge);
    const double first = std::floor(follower.position);
    const double span = follower.position - first + step * frames;
    const uint32_t need = static_cast<uint32_t>(std::ceil(span)) + 2;
    follower.scratch.resize(size_t(need) * 2);
    if (first + need <= 0) {
        follower.position += step * frames;
        return;
    }
    // Frames before the stream's start read as silence.
    const uint64_t from = first < 0 ? 0 : static_cast<uint64_t>(first);
    const uint32_t lead = first < 0 ? static_cast<uint32_t>(-first) : 0;
    std::fill(follower.scratch.begin(), follower.scratch.end(), 0);
    if (lead < need) {
        VSoundCopy(m_oRegion.Data(), stream, from, need - lead,
                   follower.scratch.data() + size_t(lead) * 2);
    }
    // Linear interpolation between the stream's frames.
    const float scale = gain / 32768.0f;
    double at = follower.position - first;
    for (uint32_t i = 0; i < frames; ++i) {
        const size_t index = static_cast<size_t>(at);
        const float frac = static_cast<float>(at - static_cast<double>(index));
        const int16_t* a = &follower.scratch[index * 2];
        const int16_t* b = &follower.scratch[(index + 1) * 2];
        left[i] += (a[0] + (b[0] - a[0]) * frac) * scale;
        right[i] += (a[1] + (b[1] - a[1]) * frac) * scale;
        at += step;
    }
    follower.position += step * frames;
}

}  // namespace qmout
