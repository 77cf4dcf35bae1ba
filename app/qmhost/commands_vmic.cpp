// qmhost's "vmic" commands: the virtual microphone "ZADEdi Virtual
// Microphone", which carries the play list's sound as heard (and with the mix
// on the chosen sound input too), and whether the speakers play the clip as
// well. All three are kept in the settings ("Outputs") and restored at start.
#include <string>

#include "app/qmhost/command_registry.h"
#include "app/qmhost/outputs_loader.h"
#include "host/config_manager.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

// Shared with the vcam commands, whose keys have other names.
constexpr char kSection[] = "Outputs";
constexpr char kOnKey[] = "Microphone";
constexpr char kMixKey[] = "MicrophoneMix";
constexpr char kMonitorKey[] = "MicrophoneMonitor";

// The default is put in first and GetBool gets it by reference. Callers pass the default
// themselves: false for the microphone and the mix, true for the monitor. The same key needs the
// same default at every call, or the status would disagree with what was applied.
bool Setting(const char* key, bool def) {
    bool value = def;
    AfxGetConfigManager()->GetBool(kSection, key, value);
    return value;
}

// The mix and monitor values come from the settings and the rest from the outputs, so a switch
// must be stored before this is called.
bool PrintStatus(qmout::IOutputs* outputs, CommandContext& ctx) {
    const std::string status = outputs->MicrophoneStatus();
    ctx.data = {{"on", outputs->MicrophoneRunning()},
                {"mix", Setting(kMixKey, false)},
                {"monitor", Setting(kMonitorKey, true)},
                {"status", status}};
    ctx.out << "microphone " << status << "\n";
    return true;
}

bool RunOnOff(bool on, const Args& args, CommandContext& ctx) {
    qmout::IOutputs* outputs = nullptr;
    // Arguments are checked first, so a wrong count does not load the outputs; the assignment sits
    // in the condition to keep that order.
    if (!qmapp::ExpectArgs(args, 0, ctx) || (outputs = qmapp::LoadedOutputs(ctx.err)) == nullptr) {
        return false;
    }
    // Both switches are applied before the start, so the microphone carries the right sound from
    // its first moment. If it already runs, this is skipped: RunSwitch applied any later change
    // directly.
    if (on && !outputs->MicrophoneRunning()) {
        outputs->SetMicrophoneMix(Setting(kMixKey, false));
        outputs->SetMicrophoneMonitor(Setting(kMonitorKey, true));
        std::string error;
        if (!outputs->StartMicrophone(error)) {
            ctx.err << "error: the virtual microphone cannot start: " << error << "\n";
            return false;
        }
    } else if (!on) {
        outputs->StopMicrophone();
    }
    // Stored after the work is done: a start that failed has returned, so the next launch is not
    // told to restore it.
    AfxGetConfigManager()->SetBool(kSection, kOnKey, on);
    return PrintStatus(outputs, ctx);
}

// "vmic mix|monitor [on|off]".
bool RunSwitch(const char* key, bool def, void (qmout::IOutputs::*apply)(bool), const Args& args,
               CommandContext& ctx) {
    // Both switches come through here; the table passes the key, its default and the IOutputs
    // method that applies the value, and the three must belong together.
    if (args.size() > 1) {
        ctx.err << "error: expected at most one argument, got " << args.size() << "\n";
        return false;
    }
    bool value = Setting(key, def);
    if (!args.empty() && !qmapp::ParseOnOff(args[0], value, ctx)) {
        return false;
    }
    qmout::IOutputs* outputs = qmapp::LoadedOutputs(ctx.err);
    if (outputs == nullptr) {
        return false;
    }
    // Applied whether or not the microphone runs. Stored as well, since RunOnOff and Restore set
    // the switch again from the settings before a start.
    if (!args.empty()) {
        (outputs->*apply)(value);
        // Has to come before PrintStatus, which reads the setting back and would otherwise show
        // the old value.
        AfxGetConfigManager()->SetBool(kSection, key, value);
    }
    return PrintStatus(outputs, ctx);
}

// Starts the microphone only if it was left on, and loads the outputs only then. On failure the
// stored setting stays on, so the next start tries again.
void Restore(std::ostream& out, std::ostream& err) {
    if (!Setting(kOnKey, false)) {
        return;
    }
    std::string error;
    // This form takes a string for the error, so the message can be given the "qmhost: " prefix
    // that start-up messages carry.
    qmout::IOutputs* outputs = qmapp::LoadedOutputs(error);
    if (outputs == nullptr) {
        err << "qmhost: " << error << "\n";
        return;
    }
    outputs->SetMicrophoneMix(Setting(kMixKey, false));
    outputs->SetMicrophoneMonitor(Setting(kMonitorKey, true));
    if (outputs->StartMicrophone(error)) {
        out << "microphone " << outputs->MicrophoneStatus() << "\n";
    } else {
        err << "qmhost: the virtual microphone kept on in the settings cannot start: " << error
            << "\n";
    }
}

// Leaves the stored setting alone: ending the host is not `vmic off`, and Restore must still find
// the microphone on. Outputs that were not loaded have nothing to stop.
void Stop() {
    if (qmout::IOutputs* outputs = qmapp::OutputsIfLoaded()) {
        outputs->StopMicrophone();
    }
}

const qmapp::CommandRegistrar kCommands{
    {"vmic", "on", "", "publish the virtual microphone \"ZADEdi Virtual Microphone\"",
     [](const Args& args, CommandContext& ctx) { return RunOnOff(true, args, ctx); }},
    {"vmic", "off", "", "remove the virtual microphone",
     [](const Args& args, CommandContext& ctx) { return RunOnOff(false, args, ctx); }},
    {"vmic", "status", "", "print the virtual microphone's state",
     [](const Args& args, CommandContext& ctx) {
         qmout::IOutputs* outputs = nullptr;
         // The && chain stops at the first failure, so PrintStatus gets a non-null pointer.
         return qmapp::ExpectArgs(args, 0, ctx) &&
                (outputs = qmapp::LoadedOutputs(ctx.err)) != nullptr && PrintStatus(outputs, ctx);
     }},
    {"vmic", "mix", "[on|off]", "mix the chosen sound input into the microphone (your voice)",
     [](const Args& args, CommandContext& ctx) {
         return RunSwitch(kMixKey, false, &qmout::IOutputs::SetMicrophoneMix, args, ctx);
     }},
    {"vmic", "monitor", "[on|off]", "whether the speakers play the clip too",
     [](const Args& args, CommandContext& ctx) {
         // The default here is true, the opposite of the mix: the speakers play the clip until
         // told not to.
         return RunSwitch(kMonitorKey, true, &qmout::IOutputs::SetMicrophoneMonitor, args, ctx);
     }},
};

// Restore runs before the command sources are read, so a script's first vmic command already meets
// the restored state.
const qmapp::LifecycleRegistrar kLifecycle{{Restore, Stop}};

}  // namespace
