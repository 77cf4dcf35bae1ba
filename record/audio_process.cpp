/*
 * Turns one capture device into a sound source that the rest of the program controls by table
 * index and volume percent. Init builds the device table, restores the saved choice and volume,
 * and registers the object; StartCapture and then RunCapture set sound flowing. Each chunk comes
 * back through OnAudioBuffer on the audio thread, which takes no lock and offers it first to the
 * process-wide tap, then to the sink.
 */
#include "record/audio_process.h"

#include "host/config_manager.h"

namespace {

const char kModuleName[] = "modAudioProcess";
const char kSection[] = "AudioInput";
const char kKeyCurName[] = "CurName";
const char kKeyVolume[] = "Volume";

}  // namespace

CAudioProcess::CAudioProcess() : m_pCapture(std::make_unique<CAudioCapture>()) {}

CAudioProcess::~CAudioProcess() {
    std::lock_guard<std::mutex> lock(m_oLock);
    // Destroyed here, not with the members: the sink and tap format are declared after it, so they
    // would otherwise go first.
    m_pCapture.reset();
}

namespace {

std::atomic<CAudioProcess::InputTap> g_pInputTap{nullptr};  // process-wide, see SetInputTap

}  // namespace

void CAudioProcess::SetInputTap(InputTap tap) {
    // Null switches the tap off. A callback that has already loaded the old pointer may still call
    // it after this returns.
    g_pInputTap.store(tap, std::memory_order_release);
}

void CAudioProcess::OnAudioBuffer(double sampleTime, unsigned char* buffer, long length) {
    const int rate = m_nTapRate.load();
    const int channels = m_nTapChannels.load();
    // Rate and channels stay 0 until StartCapture; the check also keeps the division below from
    // dividing by zero.
    if (InputTap tap = g_pInputTap.load(std::memory_order_acquire);
        tap != nullptr && buffer != nullptr && length > 0 && rate > 0 && channels > 0) {
        // A frame is one 16-bit sample per channel: 4096 bytes of stereo give 4096 / (2 * 2) =
        // 1024 frames.
        tap(reinterpret_cast<const int16_t*>(buffer),
            static_cast<unsigned>(length / (2 * channels)), static_cast<unsigned>(channels),
            static_cast<unsigned>(rate));
    }
    if (IAudioProcessEvent* sink = m_pSink) {
        sink->OnAudioBuffer(sampleTime, buffer, length);
    }
}

bool CAudioProcess::Init() {
    std::lock_guard<std::mutex> lock(m_oLock);
    m_pCapture->SetSink(this);
    // Held from here on, so the table is read once with SDL's audio up and
    // a player's audio opens and closes without starting it again.
    m_pCapture->HoldAudio();
    m_mapDevices.clear();
    const int count = AudioInputDeviceCount();
    for (int i = 0; i < count; ++i) {
        auto info = std::make_unique<AudioDeviceInfo>();
        info->nIndex = i;
        info->strName = AudioInputDeviceName(i);
        m_mapDevices[i] = std::move(info);
    }
    IConfigManager* config = AfxGetConfigManager();
    std::string name;
    const bool named = config->GetString(kSection, kKeyCurName, name);
    m_nCurDevice = 0;
    // Matched by name because an index may shift between runs. The first of equal names wins; no
    // match leaves 0, the default input.
    if (named) {
        for (const auto& [index, info] : m_mapDevices) {
            if (info->strName == name) {
                m_nCurDevice = index;
                break;
            }
        }
    }
    config->GetInt(kSection, kKeyVolume, m_nVolume);
    m_pCapture->SetCaptureVolume(m_nVolume / 100.0);
    AfxGetDataManager()->AddData(kModuleName, static_cast<IDataAudioProcess*>(this));
    return true;
}

void CAudioProcess::UnInit() {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_mapDevices.clear();
    }
    IDataManager* data = AfxGetDataManager();
    // Removes the entry only if it is this object's own. The cast must match the one in Init,
    // since a second base's address can differ from this.
    if (data->GetData(kModuleName) == static_cast<IDataAudioProcess*>(this)) {
        data->RemoveData(kModuleName);
    }
}

void CAudioProcess::EnumAudioDevices(std::vector<int>& out) {
    std::lock_guard<std::mutex> lock(m_oLock);
    for (const auto& entry : m_mapDevices) {
        out.push_back(entry.first);
    }
}

std::string CAudioProcess::GetAudioDeviceName(int index) {
    std::lock_guard<std::mutex> lock(m_oLock);
    auto it = m_mapDevices.find(index);
    return it == m_mapDevices.end() ? std::string() : it->second->strName;
}

int CAudioProcess::GetCurAudioDevice() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nCurDevice;
}

void CAudioProcess::SetCurAudioDevice(int index) {
    std::lock_guard<std::mutex> lock(m_oLock);
    m_nCurDevice = index;
    // The restart reuses the running format, so the tap's rate and channels stay right.
    if (m_bRecording) {
        m_pCapture->StopCapture();
        m_bRecording = false;
        m_pCapture->StartCapture(index, m_pCapture->SampleRate(), m_pCapture->Channels(),
                                 m_pCapture->BufferBytes());
        m_pCapture->RunCapture();
        m_bRecording = true;
    }
    auto it = m_mapDevices.find(index);
    const std::string name = it == m_mapDevices.end() ? std::string() : it->second->strName;
    AfxGetConfigManager()->SetString(kSection, kKeyCurName, name, 0);
}

void CAudioProcess::SetAudioVolume(int percent) {
    std::lock_guard<std::mutex> lock(m_oLock);
    // Kept as given, while the capture clamps its gain: 150 reads back as 150 but plays as 1.0.
    m_nVolume = percent;
    AfxGetConfigManager()->SetInt(kSection, kKeyVolume, percent);
    m_pCapture->SetCaptureVolume(percent / 100.0);
}

int CAudioProcess::GetAudioVolume() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_nVolume;
}

bool CAudioProcess::StartCapture(int device, int sampleRate, int channels, int bufferBytes) {
    std::lock_guard<std::mutex> lock(m_oLock);
    // Set before the device opens, so the first callback already finds its format.
    m_nTapRate = sampleRate;
    m_nTapChannels = channels;
    return m_pCapture->StartCapture(device, sampleRate, channels, bufferBytes);
}

void CAudioProcess::RunCapture() {
    std::lock_guard<std::mutex> lock(m_oLock);
    m_pCapture->RunCapture();
}

// Leaves m_bRecording alone; while it stays true, SetCurAudioDevice starts the capture again.
void CAudioProcess::StopCapture() {
    std::lock_guard<std::mutex> lock(m_oLock);
    m_pCapture->StopCapture();
}
