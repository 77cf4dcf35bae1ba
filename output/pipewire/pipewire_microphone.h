// The virtual microphone: a node "ZADEdi-Microphone" ("ZADEdi Virtual
// Microphone"), "Audio/Source/Virtual", 48 kHz stereo, that call apps record
// from. PipeWire's null sink of that class is made in the daemon (through the
// adapter factory); a filter of ours with two ports (left, right) feeds its
// input ports with the program sound, and, with the mix on, the chosen sound
// input, as the speakers hear them. A plain stream of that class would get
// one input port and could not be recorded from.
//
// Threads: Start, Stop, SetMix and SetMonitor run on the caller's thread.
// PipeWire's loop thread runs the registry's callbacks (they learn the ports
// and link them) and the state callbacks; its data thread runs the filter's
// process callback, which reads the sound channel and never waits (what the
// ring lacks is silence). Other threads touch the PipeWire objects only under
// the session's lock. The sound channel is opened by Start before the filter
// connects and closed by Stop after it is gone; the flags are atomics.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>

#include "output/pipewire/pipewire_session.h"
#include "output/sound_reader.h"

struct pw_filter;
struct pw_proxy;
struct pw_registry;
struct spa_io_position;
struct spa_dict;

namespace qmout {

class PipeWireMicrophone {
  public:
    using Notify = std::function<void(bool consuming)>;

    PipeWireMicrophone();
    ~PipeWireMicrophone();
    PipeWireMicrophone(const PipeWireMicrophone&) = delete;
    PipeWireMicrophone& operator=(const PipeWireMicrophone&) = delete;

    bool Start(Notify notify, std::string& error);
    void Stop();
    bool Running() const { return m_bRunning.load(); }
    void SetMix(bool mix);
    // False: the speakers play silence while the microphone carries the clip.
    void SetMonitor(bool monitor);
    std::string Status();

  private:
    struct Hooks;
    struct PortInfo {
        uint32_t node = 0;
        bool output = false;
        bool monitor = false;
        std::string channel;  // "FL", "FR"
    };
    static void OnGlobal(void* self, uint32_t id, uint32_t permissions, const char* type,
                         uint32_t version, const spa_dict* props);
    static void OnGlobalRemove(void* self, uint32_t id);
    static void OnProcess(void* self, spa_io_position* position);
    void LinkWhenReady();  // on the loop thread
    void ApplyFlags();

    PipeWireSession m_oSession;
    Hooks* m_pHooks = nullptr;
    pw_proxy* m_pNode = nullptr;                    // the null sink made in the daemon; loop/lock
    pw_filter* m_pFilter = nullptr;                 // our feeder; loop/lock
    void* m_aPorts[2] = {nullptr, nullptr};         // the filter's left and right ports
    pw_registry* m_pRegistry = nullptr;             // loop/lock
    std::map<uint32_t, PortInfo> m_mPorts;          // port globals by id; loop thread
    uint32_t m_nMicNode = 0;                        // the null sink's global id; loop thread
    pw_proxy* m_aLinks[2] = {nullptr, nullptr};     // our links; loop/lock
    std::map<uint32_t, uint32_t> m_mConsumerLinks;  // links out of the mic, by id; loop thread
    Notify m_fNotify;
    std::atomic<bool> m_bRunning{false};
    std::atomic<bool> m_bMix{false};
    std::atomic<bool> m_bMonitor{true};
    std::atomic<bool> m_bConsuming{false};
    std::atomic<uint64_t> m_nCycles{0};
    SoundReader m_oSound;  // the process callback's (flags from any thread)
};

}  // namespace qmout
