#include "output/pipewire/pipewire_microphone.h"

#include <pipewire/filter.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/utils/dict.h>

#include <cstdlib>
#include <cstring>

#include "vcam/v_sound_packet.h"

namespace qmout {
namespace {

constexpr uint32_t kRate = 48000;
constexpr char kMicName[] = "ZADEdi-Microphone";

uint32_t DictUint(const spa_dict* props, const char* key) {
    const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return value != nullptr ? static_cast<uint32_t>(std::strtoul(value, nullptr, 10)) : 0;
}

std::string DictString(const spa_dict* props, const char* key) {
    const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
    return value != nullptr ? value : "";
}

}  // namespace

struct PipeWireMicrophone::Hooks {
    spa_hook registryListener{};
    pw_registry_events registryEvents{};
    spa_hook filterListener{};
    pw_filter_events filterEvents{};
};

PipeWireMicrophone::PipeWireMicrophone() = default;

PipeWireMicrophone::~PipeWireMicrophone() {
    Stop();
}

void PipeWireMicrophone::SetMix(bool mix) {
    m_bMix = mix;
    ApplyFlags();
}

void PipeWireMicrophone::SetMonitor(bool monitor) {
    m_bMonitor = monitor;
    ApplyFlags();
}

void PipeWireMicrophone::ApplyFlags() {
    if (!m_bRunning.load() || !m_oSound.IsOpen()) {
        return;
    }
    m_oSound.SetFlag(kVSoundFlagMuteSpeakers, !m_bMonitor.load());
    m_oSound.SetFlag(kVSoundFlagWantInput, m_bMix.load());
}

std::string PipeWireMicrophone::Status() {
    if (!m_bRunning.load()) {
        return "off";
    }
    return std::string("on, node ") + kMicName + " (ZADEdi Virtual Microphone), " +
           (m_bConsuming.load() ? "recorded from" : "no consumer") + ", mix " +
           (m_bMix.load() ? "on" : "off") + ", monitor " + (m_bMonitor.load() ? "on" : "off");
}

void PipeWireMicrophone::OnGlobal(void* self, uint32_t id, uint32_t /*permissions*/,
                                  const char* type, uint32_t /*version*/, const spa_dict* props) {
    auto* mic = static_cast<PipeWireMicrophone*>(self);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
        if (DictString(props, PW_KEY_NODE_NAME) == kMicName) {
            mic->m_nMicNode = id;
        }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Port) == 0) {
        PortInfo port;
        port.node = DictUint(props, PW_KEY_NODE_ID);
        port.output = DictString(props, PW_KEY_PORT_DIRECTION) == "out";
        port.monitor = DictString(props, PW_KEY_PORT_MONITOR) == "true";
        port.channel = DictString(props, PW_KEY_AUDIO_CHANNEL);
        mic->m_mPorts[id] = port;
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
        // A link out of the microphone is a consumer recording from it.
        if (mic->m_nMicNode != 0 && DictUint(props, PW_KEY_LINK_OUTPUT_NODE) == mic->m_nMicNode) {
            mic->m_mConsumerLinks[id] = DictUint(props, PW_KEY_LINK_INPUT_NODE);
            if (!mic->m_bConsuming.exchange(true) && mic->m_fNotify) {
                mic->m_fNotify(true);
            }
        }
    }
    mic->LinkWhenReady();
}

void PipeWireMicrophone::OnGlobalRemove(void* self, uint32_t id) {
    auto* mic = static_cast<PipeWireMicrophone*>(self);
    mic->m_mPorts.erase(id);
    if (mic->m_mConsumerLinks.erase(id) > 0 && mic->m_mConsumerLinks.empty() &&
        mic->m_bConsuming.exchange(false) && mic->m_fNotify) {
        mic->m_fNotify(false);
    }
}

void PipeWireMicrophone::LinkWhenReady() {
    if (m_aLinks[0] != nullptr || m_pFilter == nullptr || m_nMicNode == 0) {
        return;
    }
    const uint32_t ours = pw_filter_get_node_id(m_pFilter);
    if (ours == SPA_ID_INVALID) {
        return;
    }
    // Our left and right outputs, the microphone's left and right inputs.
    uint32_t from[2] = {0, 0};
    uint32_t to[2] = {0, 0};
    for (const auto& [id, port] : m_mPorts) {
        const int side = port.channel == "FL" ? 0 : port.channel == "FR" ? 1 : -1;
        if (side < 0 || port.monitor) {
            continue;
        }
        if (port.node == ours && port.output) {
            from[side] = id;
        } else if (port.node == m_nMicNode && !port.output) {
            to[side] = id;
        }
    }
    if (from[0] == 0 || from[1] == 0 || to[0] == 0 || to[1] == 0) {
        return;
    }
    for (int side = 0; side < 2; ++side) {
        const std::string outNode = std::to_string(ours);
        const std::string outPort = std::to_string(from[side]);
        const std::string inNode = std::to_string(m_nMicNode);
        const std::string inPort = std::to_string(to[side]);
        pw_properties* props = pw_properties_new(
            PW_KEY_LINK_OUTPUT_NODE, outNode.c_str(), PW_KEY_LINK_OUTPUT_PORT, outPort.c_str(),
            PW_KEY_LINK_INPUT_NODE, inNode.c_str(), PW_KEY_LINK_INPUT_PORT, inPort.c_str(),
            PW_KEY_OBJECT_LINGER, "false", nullptr);
        m_aLinks[side] = static_cast<pw_proxy*>(
            pw_core_create_object(m_oSession.Core(), "link-factory", PW_TYPE_INTERFACE_Link,
                                  PW_VERSION_LINK, &props->dict, 0));
        pw_properties_free(props);
    }
}

void PipeWireMicrophone::OnProcess(void* self, spa_io_position* position) {
    auto* mic = static_cast<PipeWireMicrophone*>(self);
    const uint32_t frames = position != nullptr ? position->clock.duration : 0;
    if (frames == 0) {
        return;
    }
    auto* left = static_cast<float*>(pw_filter_get_dsp_buffer(mic->m_aPorts[0], frames));
    auto* right = static_cast<float*>(pw_filter_get_dsp_buffer(mic->m_aPorts[1], frames));
    if (left == nullptr || right == nullptr) {
        return;
    }
    std::memset(left, 0, frames * sizeof(float));
    std::memset(right, 0, frames * sizeof(float));
    ++mic->m_nCycles;
    SoundReader& sound = mic->m_oSound;
    if (!sound.IsOpen()) {
        return;  // no kernel made the channel: silence
    }
    // The null sink hands what its inputs got in one cycle to its outputs in
    // the next: the samples made now are heard a cycle later, so they are
    // those the speakers play then.
    const int64_t cycleNs = static_cast<int64_t>(frames) * 1000000000 / kRate;
    const int64_t now = SoundReader::NowNs() + cycleNs;
    sound.MixInto(kVSoundStreamPlayer, now, kRate, frames, 1.0f, left, right);
    if (mic->m_bMix.load()) {
        sound.MixInto(kVSoundStreamInput, now, kRate, frames, 1.0f, left, right);
    }
    for (uint32_t i = 0; i < frames; ++i) {
        left[i] = left[i] > 1.0f ? 1.0f : left[i] < -1.0f ? -1.0f : left[i];
        right[i] = right[i] > 1.0f ? 1.0f : right[i] < -1.0f ? -1.0f : right[i];
    }
}

bool PipeWireMicrophone::Start(Notify notify, std::string& error) {
    Stop();
    if (!m_oSession.Connect("qmhost-microphone", error)) {
        return false;
    }
    m_fNotify = std::move(notify);
    // Before the process callback can run; without a channel the microphone
    // carries silence.
    std::string ignored;
    m_oSound.Open(ignored);
    m_pHooks = new Hooks;
    m_pHooks->registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
    m_pHooks->registryEvents.global = &PipeWireMicrophone::OnGlobal;
    m_pHooks->registryEvents.global_remove = &PipeWireMicrophone::OnGlobalRemove;
    m_pHooks->filterEvents.version = PW_VERSION_FILTER_EVENTS;
    m_pHooks->filterEvents.process = &PipeWireMicrophone::OnProcess;
    m_pHooks->filterEvents.state_changed = [](void* self, pw_filter_state, pw_filter_state,
                                              const char*) {
        // The node id is known once the filter is bound: link if all else is there.
        static_cast<PipeWireMicrophone*>(self)->LinkWhenReady();
    };

    m_oSession.Lock();
    pw_properties* nodeProps = pw_properties_new(
        PW_KEY_FACTORY_NAME, "support.null-audio-sink", PW_KEY_MEDIA_CLASS, "Audio/Source/Virtual",
        PW_KEY_NODE_NAME, kMicName, PW_KEY_NODE_DESCRIPTION, "ZADEdi Virtual Microphone",
        SPA_KEY_AUDIO_POSITION, "FL,FR", "audio.rate", "48000", "audio.channels", "2",
        PW_KEY_OBJECT_LINGER, "false", nullptr);
    m_pNode = static_cast<pw_proxy*>(pw_core_create_object(m_oSession.Core(), "adapter",
                                                           PW_TYPE_INTERFACE_Node, PW_VERSION_NODE,
                                                           &nodeProps->dict, 0));
    pw_properties_free(nodeProps);

    // Not a stream of any media class, so the session manager links it nowhere:
    // its ports go to the microphone's inputs only, by the links made here.
    m_pFilter =
        pw_filter_new(m_oSession.Core(), "ZADEdi-Microphone-feed",
                      pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Source",
                                        PW_KEY_NODE_NAME, "ZADEdi-Microphone-feed", nullptr));
    if (m_pNode == nullptr || m_pFilter == nullptr) {
        m_oSession.Unlock();
        error = std::string("cannot make the microphone's nodes: ") + std::strerror(errno);
        Stop();
        return false;
    }
    pw_filter_add_listener(m_pFilter, &m_pHooks->filterListener, &m_pHooks->filterEvents, this);
    const char* channels[2] = {"FL", "FR"};
    const char* names[2] = {"output_FL", "output_FR"};
    for (int side = 0; side < 2; ++side) {
        m_aPorts[side] = pw_filter_add_port(
            m_pFilter, PW_DIRECTION_OUTPUT, PW_FILTER_PORT_FLAG_MAP_BUFFERS, 0,
            pw_properties_new(PW_KEY_FORMAT_DSP, "32 bit float mono audio", PW_KEY_PORT_NAME,
                              names[side], PW_KEY_AUDIO_CHANNEL, channels[side], nullptr),
            nullptr, 0);
    }
    // Filled on PipeWire's data thread, every cycle: a process left to the
    // loop thread would be skipped whenever the cycle before is not done.
    const int result = pw_filter_connect(m_pFilter, PW_FILTER_FLAG_RT_PROCESS, nullptr, 0);
    m_pRegistry = pw_core_get_registry(m_oSession.Core(), PW_VERSION_REGISTRY, 0);
    if (m_pRegistry != nullptr) {
        pw_registry_add_listener(m_pRegistry, &m_pHooks->registryListener,
                                 &m_pHooks->registryEvents, this);
    }
    m_oSession.Unlock();
    if (result < 0 || m_pRegistry == nullptr) {
        error = std::string("cannot connect the microphone's feed: ") + std::strerror(-result);
        Stop();
        return false;
    }
    m_bRunning = true;
    // The speakers fall silent now if the monitor is off, not at the first cycle.
    ApplyFlags();
    return true;
}

void PipeWireMicrophone::Stop() {
    if (m_oSession.Loop() != nullptr) {
        m_oSession.Lock();
        for (pw_proxy*& link : m_aLinks) {
            if (link != nullptr) {
                pw_proxy_destroy(link);
                link = nullptr;
            }
        }
        if (m_pFilter != nullptr) {
            pw_filter_destroy(m_pFilter);
            m_pFilter = nullptr;
        }
        if (m_pNode != nullptr) {
            pw_proxy_destroy(m_pNode);
            m_pNode = nullptr;
        }
        if (m_pRegistry != nullptr) {
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(m_pRegistry));
            m_pRegistry = nullptr;
        }
        m_oSession.Unlock();
    }
    m_oSession.Close();
    // The speakers play again and the input is no longer wanted.
    m_oSound.SetFlag(kVSoundFlagMuteSpeakers, false);
    m_oSound.SetFlag(kVSoundFlagWantInput, false);
    m_oSound.Close();
    delete m_pHooks;
    m_pHooks = nullptr;
    m_mPorts.clear();
    m_mConsumerLinks.clear();
    m_nMicNode = 0;
    m_aPorts[0] = m_aPorts[1] = nullptr;
    if (m_bConsuming.exchange(false) && m_fNotify) {
        m_fNotify(false);
    }
    m_fNotify = nullptr;
    m_bRunning = false;
}

}  // namespace qmout
