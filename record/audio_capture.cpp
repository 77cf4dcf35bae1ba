/*
 * Lists SDL's input devices and captures 16-bit sound from one of them, cut into chunks of a fixed
 * size for a sink. StartCapture opens the device paused and sizes the chunk buffer, RunCapture
 * lets sound flow, and SDL's audio thread then enters through Callback into OnBuffer, which fills,
 * scales and hands on the chunk. The running flag gates delivery. An earlier device must be closed
 * before the chunk buffer is resized, since the callback writes into it. StartCapture and the
 * device functions share ListDevices, so an index means the same to both while SDL's list is
 * unchanged.
 */
#include "record/audio_capture.h"

#include <algorithm>
#include <cstring>

#include "host/log.h"

namespace {

const char kLogFile[] = "DeDOvuzud.txt";
const char kLogModule[] = "CAudioCapture";
// The table's name for the system's default input when SDL names none.
const char kDefaultInputName[] = "Default audio input";

struct DeviceEntry {
    std::string strName;
    bool bDefault;  // opened as SDL's default rather than by name
};

// Reads the table from SDL; needs the audio subsystem to be initialised.
std::vector<DeviceEntry> ListDevices() {
    std::vector<DeviceEntry> devices;
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0) {
        return devices;
    }
    char* defaultName = nullptr;
    SDL_AudioSpec spec{};
    if (SDL_GetDefaultAudioInfo(&defaultName, &spec, 1) == 0 && defaultName != nullptr) {
        devices.push_back({defaultName, true});
    }
    // SDL allocates the name and leaves the caller to free it; SDL_free accepts null, so one call
    // covers both outcomes.
    SDL_free(defaultName);
    const int count = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < count; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (name == nullptr) {
            continue;
        }
        // The default input is in SDL's own list too. Skipping it there gives it a single index,
        // so table indexes can differ from SDL's.
        if (!devices.empty() && devices[0].bDefault && devices[0].strName == name) {
            continue;
        }
        devices.push_back({name, false});
    }
    if (devices.empty()) {
        devices.push_back({kDefaultInputName, true});
    }
    return devices;
}

// Holds SDL's audio subsystem for the length of a scope.
class SdlAudioHold {
  public:
    SdlAudioHold() : m_bHeld(SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {}
    ~SdlAudioHold() {
        if (m_bHeld) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
    SdlAudioHold(const SdlAudioHold&) = delete;
    SdlAudioHold& operator=(const SdlAudioHold&) = delete;

  private:
    bool m_bHeld;
};

}  // namespace

int AudioInputDeviceCount() {
    // SDL counts subsystem holds, so ending this one leaves audio up if a CAudioCapture holds it
    // too. If it fails and nothing else holds audio, the table is empty and the count 0.
    SdlAudioHold hold;
    return static_cast<int>(ListDevices().size());
}

std::string AudioInputDeviceName(int index) {
    SdlAudioHold hold;
    const std::vector<DeviceEntry> devices = ListDevices();
    if (index < 0 || index >= static_cast<int>(devices.size())) {
        return "";
    }
    return devices[static_cast<size_t>(index)].strName;
}

void CAudioCapture::HoldAudio() {
    if (m_bSdlAudio) {
        return;
    }
    m_bSdlAudio = SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!m_bSdlAudio) {
        Zt_Log(kLogFile, 2, kLogModule, "no sound input: %s", SDL_GetError());
    }
}

CAudioCapture::~CAudioCapture() {
    ReleaseGraph();
    if (m_bSdlAudio) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

bool CAudioCapture::StartCapture(int device, int sampleRate, int channels, int bufferBytes) {
    m_nDevice = device;
    m_nSampleRate = sampleRate;
    m_nChannels = channels;
    m_nBufferBytes = bufferBytes;
    ReleaseGraph();
    HoldAudio();
    if (!m_bSdlAudio) {
        return false;
    }
    // A chunk must be whole frames of 2 bytes per channel: in stereo 4096 bytes make 1024 frames,
    // while 4098 are refused.
    if (sampleRate <= 0 || channels <= 0 || channels > 8 || bufferBytes <= 0 ||
        bufferBytes % (2 * channels) != 0) {
        Zt_Log(kLogFile, 3, kLogModule, "StartCapture: no capture of %d Hz, %d channels, %d bytes",
               sampleRate, channels, bufferBytes);
        return false;
    }
    const std::vector<DeviceEntry> devices = ListDevices();
    if (device < 0 || device >= static_cast<int>(devices.size())) {
        Zt_Log(kLogFile, 3, kLogModule, "StartCapture: no input device %d", device);
        return false;
    }
    const DeviceEntry& entry = devices[static_cast<size_t>(device)];
    // ReleaseGraph has closed any earlier device, so no callback uses the buffer or the counters
    // while they are reset.
    m_vChunk.assign(static_cast<size_t>(bufferBytes), 0);
    m_nChunkFill = 0;
    m_nSamplesDelivered = 0;
    SDL_AudioSpec want{};
    want.freq = sampleRate;
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    // SDL's field has 16 bits. The clamp only limits SDL's buffers, as OnBuffer builds chunks of
    // the full size anyway.
    want.samples = static_cast<Uint16>(std::min(bufferBytes / (2 * channels), 65535));
    want.callback = &CAudioCapture::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts whatever the device gives.
    m_nDeviceId =
        SDL_OpenAudioDevice(entry.bDefault ? nullptr : entry.strName.c_str(), 1, &want, &have, 0);
    if (m_nDeviceId == 0) {
        Zt_Log(kLogFile, 3, kLogModule, "StartCapture: cannot open %s: %s", entry.strName.c_str(),
               SDL_GetError());
        return false;
    }
    m_bRunning = true;
    return true;
}

// StopCapture clears the running flag and only StartCapture sets it, so after a stop this call
// alone brings no sound: OnBuffer drops it.
void CAudioCapture::RunCapture() {
    if (m_nDeviceId != 0) {
        SDL_PauseAudioDevice(m_nDeviceId, 0);
    }
}

void CAudioCapture::StopCapture() {
    m_bRunning = false;
    if (m_nDeviceId != 0) {
        SDL_PauseAudioDevice(m_nDeviceId, 1);
    }
}

void CAudioCapture::ReleaseGraph() {
    m_bRunning = false;
    if (m_nDeviceId != 0) {
        SDL_CloseAudioDevice(m_nDeviceId);
        m_nDeviceId = 0;
    }
}

void CAudioCapture::SetCaptureVolume(double factor) {
    m_dGain = std::clamp(factor, 0.0, 1.0);
}

void SDLCALL CAudioCapture::Callback(void* self, Uint8* stream, int length) {
    static_cast<CAudioCapture*>(self)->OnBuffer(stream, length);
}

void CAudioCapture::OnBuffer(const uint8_t* data, int length) {
    IAudioCaptureEvent* sink = m_pSink;
    if (!m_bRunning || sink == nullptr || m_vChunk.empty() || length <= 0) {
        return;
    }
    // Whatever size SDL delivers, the sink gets whole chunks of the size
    // asked for, so no sound is lost to a length check downstream.
    const double gain = m_dGain;
    const size_t chunk = m_vChunk.size();
    size_t offset = 0;
    const size_t total = static_cast<size_t>(length);
    while (offset < total) {
        // With 4096-byte chunks and 3000-byte buffers, the first call stores 3000 bytes; the
        // second adds 1096, delivers a chunk and keeps the other 1904.
        const size_t take = std::min(chunk - m_nChunkFill, total - offset);
        std::memcpy(m_vChunk.data() + m_nChunkFill, data + offset, take);
        m_nChunkFill += take;
        offset += take;
        if (m_nChunkFill < chunk) {
            break;
        }
        m_nChunkFill = 0;
        if (gain < 1.0) {
            auto* samples = reinterpret_cast<int16_t*>(m_vChunk.data());
            for (size_t i = 0; i < chunk / 2; ++i) {
                samples[i] = static_cast<int16_t>(samples[i] * gain);
            }
        }
        // Time in seconds of the chunk's first frame, counted from delivered frames and not from a
        // clock: at 22050 Hz with 2048-frame chunks the second starts at about 0.093.
        const double sampleTime = static_cast<double>(m_nSamplesDelivered) / m_nSampleRate;
        m_nSamplesDelivered += static_cast<int64_t>(chunk / (2 * static_cast<size_t>(m_nChannels)));
        sink->OnAudioBuffer(sampleTime, m_vChunk.data(), static_cast<long>(chunk));
    }
}
