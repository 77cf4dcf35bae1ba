// Live streaming: the stream's settings, its start and stop, its stage and
// its share of the sound.
#include "record/stream_out.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "host/config_manager.h"
#include "host/log.h"
#include "host/message_manager.h"
#include "kernel/i_data_kernal.h"
#include "platform/bitmap_info.h"
#include "record/record_list.h"

namespace {

const char kLogFile[] = "DeDOvuzud.txt";
const char kModule[] = "StreamOut";
const char kChannel[] = "modStream_ob";
const char kSection[] = "Stream";
const char kKeyUrl[] = "Url";
const char kKeyKey[] = "Key";
const char kKeyBitRate[] = "BitRate";
const char kKeyCaFile[] = "CaFile";
// SetBitRate refuses a rate outside these limits, while StoredBitRate pulls a stored one inside
// them.
constexpr int kMinKbps = 100;
constexpr int kMaxKbps = 20000;

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
    });
    return text;
}

int StoredBitRate() {
    int kbps = CStreamOut::kDefaultBitRateKbps;
    IConfigManager* config = AfxGetConfigManager();
    if (config != nullptr) {
        config->GetIntDefault(kSection, kKeyBitRate, kbps, CStreamOut::kDefaultBitRateKbps);
    }
    // The setting may have been edited by hand: 50 becomes 100 and 50000 becomes 20000.
    return std::clamp(kbps, kMinKbps, kMaxKbps);
}

// Gives an empty string when there is no config manager, which callers treat like a setting that
// was never made.
std::string Stored(const char* key) {
    std::string value;
    IConfigManager* config = AfxGetConfigManager();
    if (config != nullptr) {
        config->GetString(kSection, key, value);
    }
    return value;
}

void Store(const char* key, const std::string& value) {
    IConfigManager* config = AfxGetConfigManager();
    if (config != nullptr) {
        config->SetString(kSection, key, value, 0);
    }
}

}  // namespace

CStreamOut::~CStreamOut() {
    UnInit();
}

bool CStreamOut::Init(CRecordList* records) {
    // May be null; it is tested before each use.
    m_pRecords = records;
    AfxGetDataManager()->AddData("modStream", static_cast<IDataStream*>(this));
    return true;
}

// Also run by the destructor. A second run finds m_bRunning false, and StopLocked returns at once.
void CStreamOut::UnInit() {
    // Must come before m_oOpLock is taken: the reaper thread takes that lock itself, so joining it
    // with the lock held would never end.
    JoinReaper();
    {
        std::lock_guard<std::mutex> op(m_oOpLock);
        StopLocked("the program ends", true);
    }
    IDataManager* data = AfxGetDataManager();
    // Removes the entry only while it still points to this object, compared through the same cast
    // that Init registered.
    if (data != nullptr && data->GetData("modStream") == static_cast<IDataStream*>(this)) {
        data->RemoveData("modStream");
    }
}

bool CStreamOut::SplitUrl(const std::string& url, std::string& base, std::string& key,
                          std::string& error) {
    // Used for the scheme only, so the base and key keep the case they were given in.
    const std::string lower = Lower(url);
    size_t hostStart = 0;
    if (lower.rfind("rtmp://", 0) == 0) {
        hostStart = 7;
    } else if (lower.rfind("rtmps://", 0) == 0) {
        hostStart = 8;
    } else {
        error = "the URL must start with rtmp:// or rtmps://";
        return false;
    }
    for (char c : url) {
        // The cast keeps bytes of 0x80 and above from counting as negative and so as control
        // characters.
        if (static_cast<unsigned char>(c) <= ' ') {
            error = "the URL holds a blank or a control character";
            return false;
        }
    }
    const size_t pathStart = url.find('/', hostStart);
    if (pathStart == hostStart || hostStart >= url.size()) {
        error = "the URL names no server";
        return false;
    }
    if (pathStart == std::string::npos || pathStart + 1 >= url.size() ||
        url[pathStart + 1] == '/') {
        error = "the URL names no application (rtmp://server/application/key)";
        return false;
    }
    // The application is the first part of the path; a key is what follows
    // its last slash.
    const size_t appEnd = url.find('/', pathStart + 1);
    if (appEnd == std::string::npos) {
        base = url;
        key.clear();
        return true;
    }
    const size_t last = url.rfind('/');
    base = url.substr(0, last);
    key = url.substr(last + 1);
    return true;
}

bool CStreamOut::StartStream(const std::string& url, std::string& error) {
    JoinReaper();
    std::lock_guard<std::mutex> op(m_oOpLock);
    // A stream still running ends before the new URL is looked at, so a bad URL stops it too.
    StopLocked("started again", true);
    std::string base;
    std::string key;
    const std::string given = url.empty() ? Stored(kKeyUrl) : url;
    if (given.empty()) {
        error = "no URL: give one (rtmp://server/application/key)";
        return false;
    }
    if (!SplitUrl(given, base, key, error)) {
        return false;
    }
    // A key in the URL wins over the stored one.
    if (key.empty()) {
        key = Stored(kKeyKey);
    }
    if (key.empty()) {
        error = "no stream key: give it as the URL's last part or with \"stream key\"";
        return false;
    }
    // Saved before anything is opened, so a start that fails below can be repeated without giving
    // the URL again.
    Store(kKeyUrl, base);
    Store(kKeyKey, key);
    const std::string full = base + "/" + key;
    m_strMaskedUrl = MaskStreamUrl(full);

    int width = 640;
    int height = 480;
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        width = m_nWidth;
        height = m_nHeight;
        // Sound left over from the stream before must not begin this one.
        m_vChunk.clear();
    }
    // StopLocked raises the number as well, so a reaper started for an earlier stream sees another
    // number and leaves the present one running.
    const int generation = ++m_nGeneration;
    StreamSinkEvents events;
    // The masked URL is copied into the event because the member changes at the next start.
    events.started = [this, masked = m_strMaskedUrl] { Post(0, {masked}); };
    events.lost = [this](const std::string& reason, int waitS) { Post(2, {reason, waitS}); };
    events.reconnected = [this](int reconnects) { Post(3, {reconnects}); };
    events.progress = [this](const StreamSinkFigures& f) {
        Post(4, {static_cast<int>(f.dSecondsLive), f.nKbps, f.nFramesDropped, f.nReconnects,
                 f.nState});
    };
    events.failed = [this, generation](const std::string& reason) {
        Post(1, {reason});
        // The stop joins the sender, which is the caller: another thread does it.
        std::lock_guard<std::mutex> reaper(m_oReaperLock);
        // A finished thread stays joinable until JoinReaper collects it, and assigning over a
        // joinable std::thread ends the program.
        if (m_hReaper.joinable()) {
            return;  // one is under way
        }
        m_hReaper = std::thread([this, generation] {
            std::lock_guard<std::mutex> lock(m_oOpLock);
            if (m_nGeneration == generation) {
                // No notice here, as the reason was already posted above.
                StopLocked("", false);
            }
        });
    };
    m_oSink.Start(full, m_strMaskedUrl, std::move(events), Stored(kKeyCaFile));

    VideoEncodeSettings settings;
    settings.nBitRate = StoredBitRate() * 1000;
    settings.nKeyFrameInterval = kKeyFrameFrames;
    // What live encoders use: a few times faster than the records' "slow",
    // for a picture a link of the set rate carries well.
    settings.pPreset = "veryfast";
    settings.bConstantRate = true;
    // The encoder writes its FLV into the sink, so the sink is started first. Without an input the
    // encoder is not opened at all.
    settings.pFlvOut = m_oSink.OpenInput();
    if (settings.pFlvOut == nullptr ||
        OpenVideoRecordWith(m_pEncoder.get(), m_strMaskedUrl, width, height, settings) != 0) {
        // m_bRunning is still false, so StopLocked would skip this stream and the sink has to be
        // stopped here.
        m_oSink.Stop();
        error = "cannot open the encoder (the log says why)";
        return false;
    }
    // Sound and pictures are connected only after this point, when the encoder is open to take
    // them.
    m_bRunning = true;
    if (m_pRecords != nullptr) {
        m_pRecords->SetStreamSound(this);
    }
    IDataKernal* kernal = GetKernal();
    // Remembered so that StopLocked takes the stage entry away only when it was really added.
    m_bInStage = kernal != nullptr && kernal->AddVideoDeal(this);
    Zt_Log(kLogFile, 1, kModule, "streaming to %s at %d kb/s", m_strMaskedUrl.c_str(),
           settings.nBitRate / 1000);
    return true;
}

void CStreamOut::StopStream() {
    JoinReaper();
    std::lock_guard<std::mutex> op(m_oOpLock);
    StopLocked("stopped by the user", true);
}

// Needs m_oOpLock held. Does nothing when no stream runs, so a stop after the reaper has finished
// posts no second message.
void CStreamOut::StopLocked(const std::string& reason, bool notify) {
    if (!m_bRunning) {
        return;
    }
    m_bRunning = false;
    ++m_nGeneration;
    // Nothing reaches the encoder after these two; then what it holds is
    // encoded and sent, and the connection closed.
    if (m_bInStage) {
        IDataKernal* kernal = GetKernal();
        if (kernal != nullptr) {
            kernal->RemoveVideoDeal(this);
        }
        m_bInStage = false;
    }
    if (m_pRecords != nullptr) {
        m_pRecords->SetStreamSound(nullptr);
    }
    // The encoder closes while the sink is still up, because its last output has to go through it.
    CloseRecord(m_pEncoder.get());
    // A failed stream has already posted code 1 through events.failed, so the notice below is held
    // back.
    const bool failed = m_oSink.Failed();
    m_oSink.Stop();
    Zt_Log(kLogFile, 1, kModule, "stream to %s ended%s%s", m_strMaskedUrl.c_str(),
           reason.empty() ? "" : ": ", reason.c_str());
    if (notify && !failed) {
        Post(1, {reason});
    }
}

// The caller must not hold m_oOpLock. The thread is moved out under m_oReaperLock but joined
// without it, so events.failed is not kept waiting for the join.
void CStreamOut::JoinReaper() {
    std::thread reaper;
    {
        std::lock_guard<std::mutex> lock(m_oReaperLock);
        reaper = std::move(m_hReaper);
    }
    if (reaper.joinable()) {
        reaper.join();
    }
}

void CStreamOut::SetCaFile(const std::string& path) {
    Store(kKeyCaFile, path);
}

void CStreamOut::SetStreamKey(const std::string& key) {
    Store(kKeyKey, key);
}

// The rate is read when a stream starts, so a running one keeps the rate it was opened with.
bool CStreamOut::SetBitRate(int kbps) {
    if (kbps < kMinKbps || kbps > kMaxKbps) {
        return false;
    }
    IConfigManager* config = AfxGetConfigManager();
    return config != nullptr && config->SetInt(kSection, kKeyBitRate, kbps);
}

StreamStatus CStreamOut::GetStatus() {
    StreamStatus status;
    const StreamSinkFigures figures = m_oSink.Figures();
    status.nState = figures.nState;
    status.dSecondsLive = figures.dSecondsLive;
    status.nKbps = figures.nKbps;
    status.nBytesSent = figures.nBytesSent;
    // Adds the frames dropped at both places: 3 in the sink and 2 before the encoder show as 5.
    status.nFramesDropped = figures.nFramesDropped + m_pEncoder->m_nDroppedFrames.load();
    status.nReconnects = figures.nReconnects;
    status.strLastError = figures.strLastError;
    // URL, key and rate come from the settings, so after a change they may differ from what the
    // running stream uses.
    const std::string base = Stored(kKeyUrl);
    const std::string key = Stored(kKeyKey);
    status.bKeySet = !key.empty();
    status.strUrl = base.empty() ? "" : MaskStreamUrl(base + "/" + (key.empty() ? "" : key));
    if (key.empty() && !base.empty()) {
        // Without a key the base is shown as stored, not in the joined form that ends in a slash.
        status.strUrl = base;
    }
    status.nBitRateKbps = StoredBitRate();
    status.strCaFile = Stored(kKeyCaFile);
    return status;
}

bool CStreamOut::OnNotifyFrameSize(const BITMAPINFO* info) {
    if (info == nullptr) {
        return false;
    }
    // StartStream reads both numbers under this lock, so it gets a width and height from the same
    // notice. A stream already running keeps its size.
    std::lock_guard<std::mutex> lock(m_oLock);
    m_nWidth = info->bmiHeader.biWidth;
    m_nHeight = info->bmiHeader.biHeight;
    return true;
}

void CStreamOut::DealFrame(unsigned char* frame, const BITMAPINFO* info, int /*sourceType*/) {
    if (frame == nullptr || info == nullptr) {
        return;
    }
    const size_t length = platform::DibFrameBytes(info->bmiHeader);
    // A copy is posted to the encoder's worker; nothing here waits.
    PushVideoFrame(m_pEncoder.get(), frame, static_cast<long>(length));
}

void CStreamOut::OnAudioBuffer(double /*sampleTime*/, unsigned char* buffer, long length) {
    if (buffer == nullptr || length <= 0) {
        return;
    }
    // The capture's chunks are the record's (an MP3 record's differ from
    // AAC's): the encoder takes only its own length, so they are re-cut.
    const int chunk = GetAudioChunkSize(m_pEncoder.get());
    if (chunk <= 0) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_oLock);
    // The direct way is open only while nothing is left over; otherwise this buffer would overtake
    // older sound.
    if (m_vChunk.empty() && length == chunk) {
        PushAudioFrame(m_pEncoder.get(), buffer, length);
        return;
    }
    m_vChunk.insert(m_vChunk.end(), buffer, buffer + length);
    size_t used = 0;
    // With a chunk of 2048 and buffers of 2304, the first call pushes one chunk and keeps 256, the
    // second keeps 512, and the eighth pushes two and keeps nothing.
    while (m_vChunk.size() - used >= static_cast<size_t>(chunk)) {
        PushAudioFrame(m_pEncoder.get(), m_vChunk.data() + used, chunk);
        used += static_cast<size_t>(chunk);
    }
    // Removed once after the loop; what stays is shorter than one chunk.
    m_vChunk.erase(m_vChunk.begin(), m_vChunk.begin() + static_cast<std::ptrdiff_t>(used));
}

// All stream messages share one channel and are told apart by code: 0 started, 1 ended or failed,
// 2 connection lost, 3 reconnected, 4 progress.
void CStreamOut::Post(int code, std::vector<RiDiz::Variant> args) {
    AfxGetMessageManager()->PostMsg(kChannel, code, 0, args);
}
