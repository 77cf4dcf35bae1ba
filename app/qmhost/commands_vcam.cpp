// qmhost's "vcam" commands: the camera outputs qmhost feeds itself, the
// PipeWire camera and a v4l2loopback device. Each is kept in the settings
// ("Outputs") and started again when qmhost starts. Without an argument a
// command prints the output's state.
#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/qmhost/command_registry.h"
#include "app/qmhost/outputs_loader.h"
#include "host/config_manager.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

// The vmic commands store their settings in the same section, so a key added here must differ from
// theirs.
constexpr char kSection[] = "Outputs";
constexpr char kPipeWireKey[] = "PipeWireCamera";
constexpr char kV4l2Key[] = "V4l2Device";
// The card label the package's loopback configuration gives the device; a
// setting, so a device configured by hand under another label is found too.
constexpr char kLabelKey[] = "V4l2Label";
// Used when no label is stored. The help text of `vcam v4l2` names this label too and has to
// follow a change.
constexpr char kDefaultLabel[] = "ZADEdi";

// The first /dev/videoN (by number) whose driver's card name is `label` and
// that takes frames (a loopback device); empty when there is none.
std::string FindLoopbackByLabel(const std::string& label) {
    // Numbers are collected first and devices opened afterwards, because readdir gives the entries
    // in no useful order and "first" is meant by number.
    std::vector<int> numbers;
    if (DIR* dir = opendir("/dev")) {
        while (const dirent* entry = readdir(dir)) {
            int number = 0;
            char extra = 0;
            // The %c catches a tail: "video2" converts one item and is taken, "video2x" converts
            // two and is passed over, as is a name without a number.
            if (std::sscanf(entry->d_name, "video%d%c", &number, &extra) == 1 && number >= 0) {
                numbers.push_back(number);
            }
        }
        closedir(dir);
    }
    // Sorted as numbers, so video2 comes before video10; sorted as text it would come after.
    std::sort(numbers.begin(), numbers.end());
    for (int number : numbers) {
        const std::string path = "/dev/video" + std::to_string(number);
        // O_CLOEXEC keeps the descriptor from a child process started meanwhile. A device that
        // cannot be opened is skipped, so one that is busy or forbidden does not end the search.
        const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        v4l2_capability caps{};
        // The name must match in full, up to the size of the card field. When the driver fills
        // device_caps, those describe this very node, while capabilities covers the whole device,
        // so the node's own are preferred in the test for output.
        const bool found = ioctl(fd, VIDIOC_QUERYCAP, &caps) == 0 &&
                           std::strncmp(reinterpret_cast<const char*>(caps.card), label.c_str(),
                                        sizeof caps.card) == 0 &&
                           ((caps.capabilities & V4L2_CAP_DEVICE_CAPS) != 0 ? caps.device_caps
                                                                            : caps.capabilities) &
                               V4L2_CAP_VIDEO_OUTPUT;
        // Closed before the result is used, so both the return and the next round leave no
        // descriptor open, and the device is free when StartLoopback gets its path.
        close(fd);
        if (found) {
            return path;
        }
    }
    return {};
}

// The argument is parsed before the outputs are loaded, so a mistyped word costs no load. Without
// an argument the command goes straight to printing the state.
bool RunPipeWire(const Args& args, CommandContext& ctx) {
    if (qmapp::TooManyArgs(args, ctx)) {
        return false;
    }
    bool on = false;
    if (!args.empty() && !qmapp::ParseOnOff(args[0], on, ctx)) {
        return false;
    }
    qmout::IOutputs* outputs = qmapp::LoadedOutputs(ctx.err);
    if (outputs == nullptr) {
        return false;
    }
    if (!args.empty()) {
        // "on" for a running camera starts nothing but still stores the setting below.
        if (on && !outputs->CameraRunning()) {
            std::string error;
            if (!outputs->StartCamera(error)) {
                ctx.err << "error: the PipeWire camera cannot start: " << error << "\n";
                return false;
            }
        } else if (!on) {
            outputs->StopCamera();
        }
        // Reached only after a start that worked or a stop; a failed start returned above and left
        // the stored setting as it was.
        AfxGetConfigManager()->SetBool(kSection, kPipeWireKey, on);
    }
    const std::string status = outputs->CameraStatus();
    ctx.data = {{"on", outputs->CameraRunning()}, {"status", status}};
    ctx.out << "pipewire camera " << status << "\n";
    return true;
}

// The argument is "off", "on", or else taken as a device path. The comparison is exact, so "ON"
// would be handed to StartLoopback as a path, whose error then reports it.
bool RunV4l2(const Args& args, CommandContext& ctx) {
    if (qmapp::TooManyArgs(args, ctx)) {
        return false;
    }
    qmout::IOutputs* outputs = qmapp::LoadedOutputs(ctx.err);
    if (outputs == nullptr) {
        return false;
    }
    if (!args.empty()) {
        if (args[0] == "off") {
            outputs->StopLoopback();
            AfxGetConfigManager()->SetString(kSection, kV4l2Key, "", 0);
        } else {
            std::string device = args[0];
            if (device == "on") {
                // The loopback device the package configures, found by its
                // label wherever its number ended up.
                std::string label = kDefaultLabel;
                // The label starts as the default and is passed by reference, so a stored label
                // can replace it.
                AfxGetConfigManager()->GetString(kSection, kLabelKey, label);
                device = FindLoopbackByLabel(label);
                if (device.empty()) {
                    ctx.err << "error: no v4l2loopback device is labelled \"" << label
                            << "\" (install v4l2loopback-dkms and run \"sudo modprobe "
                               "v4l2loopback\", or name the device: vcam v4l2 /dev/videoN)\n";
                    return false;
                }
            }
            std::string error;
            // Called even when a loopback is already being fed, unlike the camera's start, since
            // the argument may name another device.
            if (!outputs->StartLoopback(device, error)) {
                ctx.err << "error: cannot feed " << device << ": " << error << "\n";
                return false;
            }
            // The path is stored, not the word "on": if the label led to /dev/video10, Restore
            // opens /dev/video10 without searching again.
            AfxGetConfigManager()->SetString(kSection, kV4l2Key, device, 0);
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
    // With nothing kept on, return before LoadedOutputs, so a host that uses neither output does
    // not load them at start.
    if (!pipewire && device.empty()) {
        return;
    }
    std::string error;
    qmout::IOutputs* outputs = qmapp::LoadedOutputs(error);
    if (outputs == nullptr) {
        err << "qmhost: " << error << "\n";
        return;
    }
    // The two outputs are started independently: a camera that fails is reported and the loopback
    // is still tried. Failures leave the settings alone, so the next start tries again.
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

// Asks for the outputs only if they were loaded, so shutting down does not load them just to stop
// them. The settings are not touched, which is what lets Restore bring the outputs back.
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
    {"vcam", "v4l2", "[on|/dev/videoN|off]",
     "feed a v4l2loopback device with the picture (on: the one labelled \"ZADEdi\"; kept in "
     "the settings)",
     RunV4l2},
};

// HostApp::Run calls Restore after the module's Init and StopAll before its Exit, both with the
// command lock held, so no command runs alongside them.
const qmapp::LifecycleRegistrar kLifecycle{{Restore, StopAll}};

}  // namespace
