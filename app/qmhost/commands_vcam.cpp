// qmhost's "vcam" commands: the camera outputs qmhost feeds itself, the
// PipeWire camera and a v4l2loopback device. Each is kept in the settings
// ("Outputs") and started again when qmhost starts. Without an argument a
// command prints the output's state.
#include <string>

#include "app/qmhost/command_registry.h"
#include "app/qmhost/outputs_loader.h"
#include "host/config_manager.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

constexpr char kSection[] = "Outputs";
constexpr char kPipeWireKey[] = "PipeWireCamera";
constexpr char kV4l2Key[] = "V4l2Device";

bool TooMany(const Args& args, CommandContext& ctx) {
    if (args.size() > 1) {
        ctx.err << "error: expected at most one argument, got " << args.size() << "\n";
        return true;
    }
    return false;
}

qmout::IOutputs* Outputs(CommandContext& ctx) {
    std::string error;
    qmout::IOutputs* outputs = qmapp::LoadedOutputs(error);
    if (outputs == nullptr) {
        ctx.err << "error: " << error << "\n";
    }
    return outputs;
}

bool RunPipeWire(const Args& args, CommandContext& ctx) {
    if (TooMany(args, ctx)) {
        return false;
    }
    bool on = false;
    if (!args.empty() && !qmapp::ParseOnOff(args[0], on, ctx)) {
        return false;
    }
    qmout::IOutputs* outputs = Outputs(ctx);
    if (outputs == nullptr) {
        return false;
    }
    if (!args.empty()) {
        if (on && !outputs->CameraRunning()) {
            std::string error;
            if (!outputs->StartCamera(error)) {
                ctx.err << "error: the PipeWire camera cannot start: " << error << "\n";
                return false;
            }
        } else if (!on) {
            outputs->StopCamera();
        }
        AfxGetConfigManager()->SetBool(kSection, kPipeWireKey, on);
    }
    const std::string status = outputs->CameraStatus();
    ctx.data = {{"on", outputs->CameraRunning()}, {"status", status}};
    ctx.out << "pipewire camera " << status << "\n";
    return true;
}

bool RunV4l2(const Args& args, CommandContext& ctx) {
    if (TooMany(args, ctx)) {
        return false;
    }
    qmout::IOutputs* outputs = Outputs(ctx);
    if (outputs == nullptr) {
        return false;
    }
    if (!args.empty()) {
        if (args[0] == "off") {
            outputs->StopLoopback();
            AfxGetConfigManager()->SetString(kSection, kV4l2Key, "", 0);
        } else {
            std::string error;
            if (!outputs->StartLoopback(args[0], error)) {
                ctx.err << "error: cannot feed " << args[0] << ": " << error << "\n";
                return false;
            }
            AfxGetConfigManager()->SetString(kSection, kV4l2Key, args[0], 0);
        }
    }
    const std::string status = outputs->LoopbackStatus();
    ctx.data = {{"on", outputs->LoopbackRunning()}, {"status", status}};
    ctx.out << "v4l2 " << status << "\n";
    return true;
}

// At start: the outputs the settings keep on.
void Restore(std::ostream& out, std::ostream& err) {
    IConfigManager* config = AfxGetConfigManager();
    bool pipewire = false;
    std::string device;
    config->GetBool(kSection, kPipeWireKey, pipewire);
    config->GetString(kSection, kV4l2Key, device);
    if (!pipewire && device.empty()) {
        return;
    }
    std::string error;
    qmout::IOutputs* outputs = qmapp::LoadedOutputs(error);
    if (outputs == nullptr) {
        err << "qmhost: " << error << "\n";
        return;
    }
    if (pipewire) {
        if (outputs->StartCamera(error)) {
            out << "pipewire camera " << outputs->CameraStatus() << "\n";
        } else {
            err << "qmhost: the PipeWire camera kept on in the settings cannot start: " << error
                << "\n";
        }
    }
    if (!device.empty()) {
        if (outputs->StartLoopback(device, error)) {
            out << "v4l2 " << outputs->LoopbackStatus() << "\n";
        } else {
            err << "qmhost: cannot feed " << device << " (kept in the settings): " << error << "\n";
        }
    }
}

void StopAll() {
    if (qmout::IOutputs* outputs = qmapp::OutputsIfLoaded()) {
        outputs->StopCamera();
        outputs->StopLoopback();
    }
}

const qmapp::CommandRegistrar kCommands{
    {"vcam", "pipewire", "[on|off]",
     "publish the picture as the PipeWire camera \"ZADEdi Virtual Camera\" (kept in the settings)",
     RunPipeWire},
    {"vcam", "v4l2", "[/dev/videoN|off]",
     "feed a v4l2loopback device with the picture (kept in the settings)", RunV4l2},
};

const qmapp::LifecycleRegistrar kLifecycle{{Restore, StopAll}};

}  // namespace
