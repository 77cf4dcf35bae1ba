// Sound input on SDL's disk driver (capture reads a file of 16-bit samples in
// real time) and the audio process over it: the device table and the
// "AudioInput" settings, the volume applied to captured sound, the device
// changed during a recording, and buffers of any size re-chunked to the
// encoder's chunk.
#include "record/audio_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/config_manager.h"
#include "host/data_manager.h"
#include "record/audio_capture.h"
#include "tests/common/test_home.h"

namespace {

constexpr int kChunk = 2048;  // an AAC frame of 16-bit mono sound

// Keeps what arrives; the capture thread writes, the test waits on it.
class SoundSink : public IAudioProcessEvent, public IAudioCaptureEvent {
  public:
    void OnAudioBuffer(double, unsigned char* buffer, long length) override {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_vLengths.push_back(length);
        const auto* s = reinterpret_cast<const int16_t*>(buffer);
        m_vSamples.insert(m_vSamples.end(), s, s + length / 2);
        m_oCond.notify_all();
    }
    // Waits up to 5 s until `samples` samples have arrived.
    bool WaitFor(size_t samples) {
        std::unique_lock<std::mutex> lock(m_oLock);
        return m_oCond.wait_for(lock, std::chrono::seconds(5),
                                [&] { return m_vSamples.size() >= samples; });
    }
    std::vector<int16_t> Samples() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_vSamples;
    }
    std::vector<long> Lengths() {
        std::lock_guard<std::mutex> lock(m_oLock);
        return m_vLengths;
    }

  private:
    std::mutex m_oLock;
    std::condition_variable m_oCond;
    std::vector<int16_t> m_vSamples;  // guarded by m_oLock
    std::vector<long> m_vLengths;     // guarded by m_oLock
};

class AudioProcessTest : public ::testing::Test {
  protected:
    // SDL reads its driver at the audio subsystem's start: set it first.
    void UseDiskInput(int16_t value, double seconds) {
        const std::string path = m_oHome.Root() + "in.raw";
        std::vector<int16_t> samples(static_cast<size_t>(seconds * 44100), value);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * 2));
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILEIN", path.c_str(), 1);
        setenv("SDL_DISKAUDIOFILE", (m_oHome.Root() + "out.raw").c_str(), 1);
    }
    void TearDown() override { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    std::string CurName() {
        std::string name = "(missing)";
        AfxGetConfigManager()->GetString("AudioInput", "CurName", name);
        return name;
    }

    qmtest::TestHome m_oHome;
};

TEST_F(AudioProcessTest, DeviceTableStartsWithTheDefaultInput) {
    UseDiskInput(0, 1);
    CAudioProcess process;
    SoundSink sink;
    process.SetSink(&sink);
    ASSERT_TRUE(process.Init());
    EXPECT_EQ(AfxGetDataManager()->GetData("modAudioProcess"),
              static_cast<IData*>(static_cast<IDataAudioProcess*>(&process)));
    std::vector<int> devices = {42};
    process.EnumAudioDevices(devices);  // appends, does not clear
    ASSERT_GE(devices.size(), 2u);
    EXPECT_EQ(devices[0], 42);
    EXPECT_EQ(devices[1], 0);
    EXPECT_NE(process.GetAudioDeviceName(0), "");
    EXPECT_EQ(process.GetAudioDeviceName(static_cast<int>(devices.size())), "");
    EXPECT_EQ(process.GetCurAudioDevice(), 0);
    EXPECT_EQ(process.GetAudioVolume(), 100);
    process.UnInit();
    EXPECT_EQ(AfxGetDataManager()->GetData("modAudioProcess"), nullptr);
}

TEST_F(AudioProcessTest, NoSoundDriverMeansNoDevicesAndNoCapture) {
    setenv("SDL_AUDIODRIVER", "qm-no-such-driver", 1);
    CAudioProcess process;
    ASSERT_TRUE(process.Init());
    std::vector<int> devices;
    process.EnumAudioDevices(devices);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(process.GetCurAudioDevice(), 0);
    EXPECT_FALSE(process.StartCapture(0, 44100, 1, kChunk));
    process.UnInit();
}

TEST_F(AudioProcessTest, SettingsChooseTheDeviceAndVolume) {
    struct Row {
        const char* name;
        const char* curName;  // null: not set
        int volume;           // -1: not set
        int device;
        int readVolume;
    };
    UseDiskInput(0, 1);
    const std::string defaultName = AudioInputDeviceName(0);
    ASSERT_NE(defaultName, "");
    const Row rows[] = {
        {"NothingStored", nullptr, -1, 0, 100},
        {"DeviceGone", "Some USB microphone", 40, 0, 40},
        {"DefaultByName", defaultName.c_str(), 150, 0, 150},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_oHome.Restart();
        if (row.curName != nullptr) {
            AfxGetConfigManager()->SetString("AudioInput", "CurName", row.curName, 0);
        }
        if (row.volume >= 0) {
            AfxGetConfigManager()->SetInt("AudioInput", "Volume", row.volume);
        }
        CAudioProcess process;
        process.Init();
        EXPECT_EQ(process.GetCurAudioDevice(), row.device);
        EXPECT_EQ(process.GetAudioVolume(), row.readVolume);
        // A name that matches nothing stays as stored until a device is set.
        EXPECT_EQ(CurName(), row.curName ? row.curName : "(missing)");
        process.UnInit();
    }
}

TEST_F(AudioProcessTest, DeviceOutsideTheTableIsStoredAndCannotCapture) {
    UseDiskInput(0, 1);
    CAudioProcess process;
    process.Init();
    process.SetCurAudioDevice(7);
    EXPECT_EQ(process.GetCurAudioDevice(), 7);
    EXPECT_EQ(CurName(), "");
    EXPECT_FALSE(process.StartCapture(process.GetCurAudioDevice(), 44100, 1, kChunk));
    process.SetCurAudioDevice(0);
    EXPECT_EQ(CurName(), process.GetAudioDeviceName(0));
    process.UnInit();
}

// The volume scales captured samples, truncated toward zero, and never
// amplifies; it persists as given.
TEST_F(AudioProcessTest, VolumeScalesCapturedSound) {
    struct Row {
        const char* name;
        int percent;
        int16_t in;
        int16_t out;
    };
    const Row rows[] = {
        {"Half", 50, 1001, 500},
        {"HalfNegative", 50, -1001, -500},
        {"AboveHundredIsFull", 150, 1001, 1001},
        {"Mute", 0, 1001, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UseDiskInput(row.in, 2);
        CAudioProcess process;
        SoundSink sink;
        process.SetSink(&sink);
        process.Init();
        process.SetAudioVolume(row.percent);
        int stored = -1;
        AfxGetConfigManager()->GetInt("AudioInput", "Volume", stored);
        EXPECT_EQ(stored, row.percent);
        EXPECT_EQ(process.GetAudioVolume(), row.percent);
        ASSERT_TRUE(process.StartCapture(0, 44100, 1, kChunk));
        process.RunCapture();
        ASSERT_TRUE(sink.WaitFor(kChunk));
        process.StopCapture();
        const std::vector<int16_t> samples = sink.Samples();
        EXPECT_EQ(samples[100], row.out);
        EXPECT_EQ(samples.back(), row.out);
        for (long length : sink.Lengths()) {
            EXPECT_EQ(length, kChunk);
        }
        process.UnInit();
    }
}

TEST_F(AudioProcessTest, DeviceChangedDuringARecordingRestartsTheCapture) {
    UseDiskInput(300, 5);
    CAudioProcess process;
    SoundSink sink;
    process.SetSink(&sink);
    process.Init();
    ASSERT_TRUE(process.StartCapture(0, 44100, 1, kChunk));
    process.RunCapture();
    process.SetRecording(true);
    ASSERT_TRUE(sink.WaitFor(kChunk));
    process.SetCurAudioDevice(0);
    EXPECT_TRUE(process.IsRecording());
    // Sound goes on arriving, in the recording's chunk size.
    const size_t before = sink.Samples().size();
    ASSERT_TRUE(sink.WaitFor(before + 2 * kChunk));
    process.StopCapture();
    process.SetRecording(false);
    for (long length : sink.Lengths()) {
        EXPECT_EQ(length, kChunk);
    }
    EXPECT_EQ(sink.Samples().back(), 300);
    process.UnInit();
}

// A device that delivers other buffer sizes loses nothing: the sink gets the
// same samples in chunks of exactly the size asked for.
TEST(AudioCaptureChunks, BuffersOfAnySizeBecomeWholeChunks) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    CAudioCapture capture;
    SoundSink sink;
    capture.SetSink(&sink);
    ASSERT_TRUE(capture.StartCapture(0, 44100, 1, kChunk));  // not run: no callbacks
    std::vector<int16_t> sent;
    for (int size : {1000, 3000, 96, 4096, 1, 7}) {
        std::vector<int16_t> buffer(static_cast<size_t>(size));
        for (int16_t& v : buffer) {
            v = static_cast<int16_t>(sent.size() + (&v - buffer.data()));
        }
        sent.insert(sent.end(), buffer.begin(), buffer.end());
        capture.OnBuffer(reinterpret_cast<const uint8_t*>(buffer.data()), size * 2);
    }
    const std::vector<int16_t> got = sink.Samples();
    ASSERT_EQ(got.size(), sent.size() / (kChunk / 2) * (kChunk / 2));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
    for (long length : sink.Lengths()) {
        EXPECT_EQ(length, kChunk);
    }
    capture.ReleaseGraph();
}

}  // namespace
