/*
 * Plays cameras without hardware: a text describing the devices is parsed once, when the backend
 * is built, and an opened device draws a moving, numbered test picture at a steady pace. The
 * backend lists each device under a path that holds its index, and Open turns that path back into
 * a device with its own copy of the description. SetFormat fixes the size, StartStreaming then
 * allocates the picture and resets counter and clock, and ReadFrame waits, draws top-down and
 * flips the result for the caller. Wake reaches a waiting reader through a flag under m_oWakeLock.
 */
#include "source/capture/fake/fake_backend.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace capture {

namespace {

constexpr int kRedPeriod = 512;  // columns of one red triangle wave
constexpr int kRedStep = 8;      // columns the wave moves per picture
constexpr int kMaxSide = 16384;  // a side beyond any camera

// Empty parts are kept, so there is at least one part even for an empty text, and callers may read
// parts[0]. "a;;b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Digits only, no sign or spaces. At most nine of them, so atoi stays within an int (999999999 is
// below 2147483647). A number above max returns false but has already been written to out.
bool ParseNumber(const std::string& text, int max, int& out) {
    if (text.empty() || text.size() > 9) {
        return false;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    out = std::atoi(text.c_str());
    return out <= max;
}

bool ParseSize(const std::string& text, FrameSize& size) {
    const size_t x = text.find('x');
    return x != std::string::npos && ParseNumber(text.substr(0, x), kMaxSide, size.width) &&
           ParseNumber(text.substr(x + 1), kMaxSide, size.height) && size.width > 0 &&
           size.height > 0;
}

// The steady clock keeps the pacing unaffected when the system time is changed.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Spreads 0 to 255 over the whole length: with 640 columns, column 0 gives 0, column 320 gives 127
// and column 639 gives 255. A length of 1 would divide by zero and gives 0 instead.
uint8_t Ramp(int at, int length) {
    return length > 1 ? static_cast<uint8_t>(at * 255 / (length - 1)) : 0;
}

// Rises from 0 to 255 over 256 columns and falls back over the next 256: t = 255 and t = 256 both
// give 255, t = 511 gives 0. With 8 columns per picture the wave repeats after 64 pictures.
uint8_t Triangle(int x, uint32_t counter) {
    const int t = static_cast<int>((static_cast<uint32_t>(x) + counter * kRedStep) % kRedPeriod);
    return static_cast<uint8_t>(t < kRedPeriod / 2 ? t : kRedPeriod - 1 - t);
}

}  // namespace

// Semicolons separate devices, '@' starts the size list and '!' starts each fault.
// "Cam@640x480,320x240!vanish-after=30" is a device "Cam" with two sizes that is gone after 30
// pictures. Unknown faults and malformed sizes are ignored.
std::vector<FakeDeviceSpec> ParseFakeDevices(const std::string& text) {
    std::vector<FakeDeviceSpec> devices;
    for (const std::string& item : Split(text, ';')) {
        std::vector<std::string> parts = Split(item, '!');
        FakeDeviceSpec spec;
        std::string name = parts[0];
        const size_t at = name.find('@');
        if (at == std::string::npos) {
            spec.sizes = {{640, 480}, {1280, 720}, {320, 240}};
        } else {
            // An '@' without a valid size leaves the list empty, and SetFormat then accepts any
            // positive size.
            if (at + 1 < name.size()) {
                for (const std::string& size : Split(name.substr(at + 1), ',')) {
                    FrameSize parsed;
                    if (ParseSize(size, parsed)) {
                        spec.sizes.push_back(parsed);
                    }
                }
            }
            name.resize(at);
        }
        spec.name = name;
        for (size_t i = 1; i < parts.size(); ++i) {
            const std::string& fault = parts[i];
            const std::string vanish = "vanish-after=";
            if (fault == "fail-open") {
                spec.failOpen = true;
            } else if (fault == "no-frames") {
                spec.noFrames = true;
            } else if (fault.compare(0, vanish.size(), vanish) == 0) {
                int count = 0;
                if (ParseNumber(fault.substr(vanish.size()), 1 << 30, count)) {
                    spec.vanishAfter = count;
                }
            }
        }
        // Drops nameless items, such as the empty one after a trailing semicolon.
        if (!spec.name.empty()) {
            devices.push_back(std::move(spec));
        }
    }
    return devices;
}

void PatternPixel(uint32_t counter, int width, int height, int x, int y, uint8_t bgr[3]) {
    if (y < PatternLayout::CounterRows(height)) {
        // The counter is drawn as kCounterBits cells across the width, highest bit at the left. As
        // x is below width, cell stays below kCounterBits and the shift never turns negative.
        const int cell = x * PatternLayout::kCounterBits / width;
        const bool set = (counter >> (PatternLayout::kCounterBits - 1 - cell)) & 1u;
        bgr[0] = bgr[1] = bgr[2] = set ? 255 : 0;
        return;
    }
    bgr[0] = Ramp(x, width);
    bgr[1] = Ramp(y, height);
    bgr[2] = Triangle(x, counter);
}

void DrawPattern(uint32_t counter, int width, int height, uint8_t* topDown, size_t stride) {
    const int counterRows = PatternLayout::CounterRows(height);
    uint8_t* row = topDown;
    // The counter rows are all alike, and so are the colours of every column
    // below them except green: one row of each is made and copied.
    for (int x = 0; x < width; ++x) {
        PatternPixel(counter, width, height, x, 0, row + x * 3);
    }
    for (int y = 1; y < counterRows && y < height; ++y) {
        std::memcpy(topDown + y * stride, row, static_cast<size_t>(width) * 3);
    }
    // Has to give the same colours as PatternPixel does for these rows, so the two change
    // together.
    for (int y = counterRows; y < height; ++y) {
        uint8_t* out = topDown + static_cast<size_t>(y) * stride;
        const uint8_t green = Ramp(y, height);
        for (int x = 0; x < width; ++x) {
            out[x * 3] = Ramp(x, width);
            out[x * 3 + 1] = green;
            out[x * 3 + 2] = Triangle(x, counter);
        }
    }
}

FakeBackend::FakeBackend(const std::string& devices) : m_vDevices(ParseFakeDevices(devices)) {}

std::vector<DeviceInfo> FakeBackend::Enumerate() {
    std::vector<DeviceInfo> devices;
    for (size_t i = 0; i < m_vDevices.size(); ++i) {
        // The index travels in the path, so two devices with the same name can still be told apart
        // by Open.
        devices.push_back({m_vDevices[i].name, "fake:" + std::to_string(i)});
    }
    return devices;
}

std::unique_ptr<ICameraDevice> FakeBackend::Open(const DeviceInfo& device, std::string& error) {
    const std::string prefix = "fake:";
    if (device.path.compare(0, prefix.size(), prefix) != 0) {
        error = "not a synthetic device";
        return nullptr;
    }
    const size_t index = std::strtoul(device.path.c_str() + prefix.size(), nullptr, 10);
    if (index >= m_vDevices.size()) {
        error = "no such synthetic device";
        return nullptr;
    }
    if (m_vDevices[index].failOpen) {
        error = "the synthetic device is set to fail to open";
        return nullptr;
    }
    return std::make_unique<FakeDevice>(m_vDevices[index]);
}

FakeDevice::FakeDevice(FakeDeviceSpec spec) : m_oSpec(std::move(spec)) {
    if (!m_oSpec.sizes.empty()) {
        m_oSize = m_oSpec.sizes.front();
    }
}

bool FakeDevice::SetFormat(FrameSize& size) {
    // Refused while streaming because m_vPicture was allocated for the current size.
    if (size.width <= 0 || size.height <= 0 || m_bStreaming) {
        return false;
    }
    // As a driver does: an offered size is taken, another request moves to
    // the offered size of the nearest width; a device without a list takes
    // whatever it is asked.
    FrameSize settled = size;
    for (const FrameSize& offered : m_oSpec.sizes) {
        if (offered == size) {
            settled = offered;
            break;
        }
        // Here settled still equals the request only if nothing has been taken yet, as a match
        // would have ended the loop. The first offered size therefore replaces it, however far its
        // width is.
        if (settled == size ||
            std::abs(offered.width - size.width) < std::abs(settled.width - size.width)) {
            settled = offered;
        }
    }
    m_oSize = settled;
    size = settled;
    return true;
}

bool FakeDevice::StartStreaming(std::string&) {
    const size_t stride = static_cast<size_t>(m_oSize.width) * 3;
    m_vPicture.assign(stride * static_cast<size_t>(m_oSize.height), 0);
    m_nCounter = 0;
    // Makes the first picture due at once.
    m_nNextFrameMs = NowMs();
    m_bStreaming = true;
    std::lock_guard<std::mutex> lock(m_oWakeLock);
    m_bWake = false;  // a wake meant for an earlier capture
    return true;
}

void FakeDevice::StopStreaming() {
    m_bStreaming = false;
}

ReadStatus FakeDevice::ReadFrame(uint8_t* dib, int timeoutMs, std::string& error) {
    if (!m_bStreaming) {
        error = "not streaming";
        return ReadStatus::kError;
    }
    // The counter holds the pictures delivered since the start, so 0 means gone at the first read;
    // a negative value turns the fault off.
    if (m_oSpec.vanishAfter >= 0 && m_nCounter >= static_cast<uint32_t>(m_oSpec.vanishAfter)) {
        error = std::strerror(ENODEV);
        return ReadStatus::kGone;
    }
    const int64_t now = NowMs();
    const bool due = !m_oSpec.noFrames && m_nNextFrameMs <= now + timeoutMs;
    const int64_t until = due ? m_nNextFrameMs : now + timeoutMs;
    {
        std::unique_lock<std::mutex> lock(m_oWakeLock);
        // When the deadline has already passed the duration is negative, and the wait only checks
        // the flag and returns.
        const bool woken = m_oWakeCond.wait_for(lock, std::chrono::milliseconds(until - now),
                                                [this] { return m_bWake; });
        if (woken) {
            // Used up here, so one Wake ends one read. A Wake that comes while nobody waits ends
            // the next read instead.
            m_bWake = false;
            return ReadStatus::kTimeout;
        }
    }
    if (!due) {
        return ReadStatus::kTimeout;
    }
    // Paced by absolute deadlines; a reader that fell far behind skips the
    // pictures it missed instead of receiving them back to back.
    m_nNextFrameMs += kFrameIntervalMs;
    if (m_nNextFrameMs < NowMs()) {
        m_nNextFrameMs = NowMs() + kFrameIntervalMs;
    }
    const size_t stride = static_cast<size_t>(m_oSize.width) * 3;
    DrawPattern(m_nCounter, m_oSize.width, m_oSize.height, m_vPicture.data(), stride);
    CopyToBottomUp(m_vPicture.data(), stride, m_oSize.width, m_oSize.height, dib);
    ++m_nCounter;
    return ReadStatus::kFrame;
}

void FakeDevice::Wake() {
    {
        // Setting the flag under the lock keeps a reader that has just checked it, but is not
        // asleep yet, from missing the notification.
        std::lock_guard<std::mutex> lock(m_oWakeLock);
        m_bWake = true;
    }
    m_oWakeCond.notify_all();
}

}  // namespace capture
