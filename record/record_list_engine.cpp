// The record list's hand-overs to the recording engine: the encoder of the
// running record and the sound capture around it. The callers hold the locks
// record_list.h names on each declaration.
#include "record/record_list.h"

#include "platform/tick.h"

namespace {

// Sound is captured as the encoders take it: 44.1 kHz, one channel.
constexpr int kCaptureRate = 44100;
constexpr int kCaptureChannels = 1;
// What the capture hands over while only the live stream takes the sound:
// one AAC frame of 16-bit samples (the stream re-chunks whatever it gets).
constexpr int kStreamChunkBytes = 2048;

}  // namespace

bool CRecordList::OpenEncoder(int kind, const std::string& path, int width, int height) {
    if (kind == RecordType_Video) {
        return OpenVideoRecord(m_pEncoder.get(), path, width, height) == 0;
    }
    if (kind == RecordType_Audio) {
        return OpenAudioRecord(m_pEncoder.get(), path) == 0;
    }
    return false;
}

void CRecordList::CloseEncoder() {
    CloseRecord(m_pEncoder.get());
}

void CRecordList::PushVideo(const unsigned char* frame, size_t length) {
    PushVideoFrame(m_pEncoder.get(), frame, static_cast<long>(length));
}

void CRecordList::PushAudio(const unsigned char* buffer, long length) {
    PushAudioFrame(m_pEncoder.get(), buffer, length);
}

double CRecordList::RecordedMs() {
    return GetRecordedMs(m_pEncoder.get());
}

void CRecordList::StartCapture() {
    // A record without sound input still runs, and is filled with silence
    // (the encoder's clock does it), a sound record as a video record: the
    // user asked to record and gets a record of the time it ran, which the
    // log says was silent, rather than a refusal that loses the moment.
    if (m_oAudioProcess.StartCapture(m_oAudioProcess.GetCurAudioDevice(), kCaptureRate,
                                     kCaptureChannels, GetAudioChunkSize(m_pEncoder.get()))) {
        m_oAudioProcess.RunCapture();
    }
    m_oAudioProcess.SetRecording(true);
}

void CRecordList::KeepSoundInput(bool wanted) {
    std::unique_lock<std::mutex> op(m_oOpLock, std::try_to_lock);
    if (!op.owns_lock()) {
        return;
    }
    if (m_oAudioProcess.IsRecording()) {
        m_bInputForMix = false;  // the record's capture replaced ours; its stop ends it
        return;
    }
    constexpr uint32_t kRetryMs = 2000;
    constexpr int kMixChunkBytes = 2048;  // 1024 mono samples, 23 ms: a voice stays close
    if (wanted && !m_bInputForMix &&
        (m_nMixInputTried == 0 ||
         platform::TicksSince(platform::TickCount(), m_nMixInputTried) >= kRetryMs)) {
        if (m_oAudioProcess.StartCapture(m_oAudioProcess.GetCurAudioDevice(), kCaptureRate,
                                         kCaptureChannels, kMixChunkBytes)) {
            m_oAudioProcess.RunCapture();
            m_bInputForMix = true;
            m_nMixInputTried = 0;
        } else {
            m_nMixInputTried = platform::TickCount();
            if (m_nMixInputTried == 0) {
                m_nMixInputTried = 1;
            }
        }
    } else if (!wanted && m_bInputForMix) {
        m_oAudioProcess.StopCapture();
        m_bInputForMix = false;
    }
}

void CRecordList::StopCapture() {
    m_oAudioProcess.StopCapture();
    bool streaming = false;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        streaming = m_pStreamSound != nullptr;
    }
    if (streaming) {
        // The live stream still takes the sound, in its encoder's chunks.
        StartStreamCapture();
        return;
    }
    m_oAudioProcess.SetRecording(false);
}

void CRecordList::StartStreamCapture() {
    if (m_oAudioProcess.StartCapture(m_oAudioProcess.GetCurAudioDevice(), kCaptureRate,
                                     kCaptureChannels, kStreamChunkBytes)) {
        m_oAudioProcess.RunCapture();
    }
    m_oAudioProcess.SetRecording(true);
}

void CRecordList::SetStreamSound(IAudioProcessEvent* tap) {
    std::lock_guard<std::mutex> op(m_oOpLock);
    bool recording = false;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_pStreamSound = tap;
        recording = m_eRecordState == RecordState_Recording;
    }
    if (recording) {
        return;  // the record's capture runs on, and ends as usual
    }
    if (tap != nullptr) {
        StartStreamCapture();
    } else {
        m_oAudioProcess.StopCapture();
        m_oAudioProcess.SetRecording(false);
    }
}
