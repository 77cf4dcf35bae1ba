// qmhost's "audio" commands: the sound input that video and audio records
// capture from. A property given without a value prints it; with a value it
// sets it.
#include <string>
#include <vector>

#include "app/qmhost/command_line.h"
#include "app/qmhost/command_registry.h"
#include "kernel/i_data_audio_process.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

// Null after Lookup has already printed why, so callers just return false. Testing it first in a
// condition also keeps a second error from being printed.
IDataAudioProcess* Audio(CommandContext& ctx) {
    return qmapp::Lookup<IDataAudioProcess>("modAudioProcess", ctx);
}

bool RunDevices(const Args& args, CommandContext& ctx) {
    IDataAudioProcess* audio = Audio(ctx);
    if (audio == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    std::vector<int> devices;
    audio->EnumAudioDevices(devices);
    const int current = audio->GetCurAudioDevice();
    // Set before the loop, so that having no inputs gives an empty array instead of null.
    ctx.data = nlohmann::json::array();
    for (int index : devices) {
        ctx.data.push_back({{"index", index},
                            {"name", audio->GetAudioDeviceName(index)},
                            {"current", index == current}});
        ctx.out << index << " " << qmapp::QuoteWord(audio->GetAudioDeviceName(index))
                << (index == current ? " (current)" : "") << "\n";
    }
    ctx.out << devices.size() << " sound input" << (devices.size() == 1 ? "" : "s") << "\n";
    return true;
}

bool RunDevice(const Args& args, CommandContext& ctx) {
    IDataAudioProcess* audio = Audio(ctx);
    if (audio == nullptr || qmapp::TooManyArgs(args, ctx)) {
        return false;
    }
    if (!args.empty()) {
        std::vector<int> devices;
        audio->EnumAudioDevices(devices);
        int index = 0;
        if (!qmapp::ParseInt(args[0], 0, devices.empty() ? 0 : devices.back(), index, ctx)) {
            return false;
        }
        if (devices.empty()) {
            ctx.err << "error: there is no sound input to choose\n";
            return false;
        }
        // Recorded sound moves to the new input at once.
        audio->SetCurAudioDevice(index);
    }
    const int current = audio->GetCurAudioDevice();
    ctx.data = current;
    ctx.out << current << " " << qmapp::QuoteWord(audio->GetAudioDeviceName(current)) << "\n";
    return true;
}

bool RunVolume(const Args& args, CommandContext& ctx) {
    IDataAudioProcess* audio = Audio(ctx);
    if (audio == nullptr || qmapp::TooManyArgs(args, ctx)) {
        return false;
    }
    if (!args.empty()) {
        int percent = 0;
        if (!qmapp::ParseInt(args[0], 0, 100, percent, ctx)) {
            return false;
        }
        audio->SetAudioVolume(percent);
    }
    const int volume = audio->GetAudioVolume();
    ctx.data = volume;
    ctx.out << volume << "\n";
    return true;
}

// Its constructor registers the entries during static initialisation; nothing refers to the object
// by name afterwards.
const qmapp::CommandRegistrar kCommands{
    {"audio", "devices", "", "list the sound inputs records capture from", RunDevices},
    {"audio", "device", "[index]", "print (or choose) the sound input of records", RunDevice},
    {"audio", "volume", "[0-100]", "print (or set) the recording volume in percent", RunVolume},
};

}  // namespace
