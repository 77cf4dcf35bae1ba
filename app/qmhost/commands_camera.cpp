// qmhost's "camera" commands: every operation of the camera source. Its
// notifications ("event modCamera_ob 0 true|false") are printed by the host
// like every other; what the lookups return is printed here. A command that
// would select no camera (an index or a name not in the list) is refused
// before it reaches the camera, so a typing error keeps the choice.
#include <list>
#include <string>
#include <vector>

#include "app/qmhost/command_line.h"
#include "app/qmhost/command_registry.h"
#include "kernel/i_data_camera.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

// Larger sides are refused by the camera too; said here in the command's words.
constexpr int kMaxSide = 16384;

IDataCamera* Camera(CommandContext& ctx) {
    return qmapp::Lookup<IDataCamera>("modCamera", ctx);
}

// "<index> <name>" of the chosen camera, or "none".
std::string Current(IDataCamera& camera) {
    // A negative index stands for no chosen camera throughout these commands. With index 2 and the
    // name Front Cam the result is 2 "Front Cam", since QuoteWord quotes names with blanks.
    const int index = camera.GetCurCamera();
    if (index < 0) {
        return "none";
    }
    std::string name;
    camera.GetCameraName(index, name);
    return std::to_string(index) + " " + qmapp::QuoteWord(name);
}

// Compares the cameras' own nIndex instead of counting positions, so it does not assume the list
// is numbered without gaps.
bool Listed(IDataCamera& camera, int index) {
    std::list<CameraInfo> cameras;
    camera.GetCameraList(cameras);
    for (const CameraInfo& info : cameras) {
        if (info.nIndex == index) {
            return true;
        }
    }
    return false;
}

bool RunList(const Args& args, CommandContext& ctx) {
    IDataCamera* camera = Camera(ctx);
    if (camera == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    std::list<CameraInfo> cameras;
    camera->GetCameraList(cameras);
    const int current = camera->GetCurCamera();
    // An array even when the list is empty, so a program can tell no cameras from no result, which
    // is null.
    ctx.data = nlohmann::json::array();
    for (const CameraInfo& info : cameras) {
        ctx.data.push_back(
            {{"index", info.nIndex}, {"name", info.strName}, {"current", info.nIndex == current}});
        ctx.out << info.nIndex << " " << qmapp::QuoteWord(info.strName)
                << (info.nIndex == current ? " current" : "") << "\n";
    }
    ctx.out << cameras.size() << " camera" << (cameras.size() == 1 ? "" : "s") << "\n";
    return true;
}

bool RunShow(const Args& args, CommandContext& ctx) {
    IDataCamera* camera = Camera(ctx);
    if (camera == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    int width = 0;
    int height = 0;
    camera->GetCaptureSize(width, height);
    // The camera field is the bare index, negative when none is chosen; the printed form adds the
    // name or says none.
    ctx.data = {{"camera", camera->GetCurCamera()}, {"width", width}, {"height", height}};
    ctx.out << "camera " << Current(*camera) << "\n"
            << "size " << width << "x" << height << "\n";
    return true;
}

// Narrows the input in steps: it must parse as a number, be found in the current list and then be
// accepted by the camera. SelectCamera is reached only after the first two.
bool RunSelect(const Args& args, CommandContext& ctx) {
    IDataCamera* camera = Camera(ctx);
    int index = 0;
    // kMaxSide serves here as a ceiling for parsing alone: 16385 is out of range, while 500 passes
    // and is then judged by Listed.
    if (camera == nullptr || !qmapp::ExpectArgs(args, 1, ctx) ||
        !qmapp::ParseInt(args[0], 0, kMaxSide, index, ctx)) {
        return false;
    }
    if (!Listed(*camera, index)) {
        ctx.err << "error: no camera with index " << index << " (\"camera list\" lists them)\n";
        return false;
    }
    // A listed camera can still be turned down, so the result needs its own error.
    if (!camera->SelectCamera(index)) {
        ctx.err << "error: camera " << index << " cannot be the source\n";
        return false;
    }
    // Asks the camera again instead of echoing the argument. No data is set, so a program gets
    // null and learns of success from the ok flag.
    ctx.out << "camera " << Current(*camera) << "\n";
    return true;
}

bool RunSelectName(const Args& args, CommandContext& ctx) {
    IDataCamera* camera = Camera(ctx);
    if (camera == nullptr || !qmapp::ExpectArgs(args, 1, ctx)) {
        return false;
    }
    std::list<CameraInfo> cameras;
    camera->GetCameraList(cameras);
    bool found = false;
    for (const CameraInfo& info : cameras) {
        // Once true, found stays true, and cameras sharing a name count as one match; which of
        // them is taken is left to SelectCameraByName. Case and blanks count in the comparison.
        found = found || info.strName == args[0];
    }
    if (!found) {
        ctx.err << "error: no camera named " << qmapp::QuoteWord(args[0])
                << " (\"camera list\" lists them; names are compared exactly)\n";
        return false;
    }
    if (!camera->SelectCameraByName(args[0])) {
        ctx.err << "error: camera " << qmapp::QuoteWord(args[0]) << " cannot be the source\n";
        return false;
    }
    ctx.out << "camera " << Current(*camera) << "\n";
    return true;
}

bool RunSizes(const Args& args, CommandContext& ctx) {
    IDataCamera* camera = Camera(ctx);
    if (camera == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    // The sizes belong to the chosen camera, so having none is an error here and not an empty
    // list.
    if (camera->GetCurCamera() < 0) {
        ctx.err << "error: no camera is chosen (\"camera select N\" chooses one)\n";
        return false;
    }
    std::vector<int> widths;
    std::vector<int> heights;
    camera->GetAllFrameSize(widths, heights);
    ctx.data = nlohmann::json::array();
    // The two vectors are parallel: widths[i] goes with heights[i]. Testing both lengths keeps the
    // index inside the shorter one.
    for (size_t i = 0; i < widths.size() && i < heights.size(); ++i) {
        ctx.data.push_back({{"width", widths[i]}, {"height", heights[i]}});
        ctx.out << widths[i] << "x" << heights[i] << "\n";
    }
    ctx.out << widths.size() << " size" << (widths.size() == 1 ? "" : "s") << "\n";
    return true;
}

// Takes no arguments or exactly two. With none it only reports; with two it sets first and then
// falls through to the same report. One or three are refused.
bool RunSize(const Args& args, CommandContext& ctx) {
    IDataCamera* camera = Camera(ctx);
    if (camera == nullptr) {
        return false;
    }
    if (!args.empty()) {
        int width = 0;
        int height = 0;
        if (args.size() != 2) {
            ctx.err << "error: expected a width and a height, got " << args.size()
                    << (args.size() == 1 ? " argument" : " arguments") << "\n";
            return false;
        }
        // Both sides are parsed before the camera is touched, so 1280 0 fails on the height and
        // the width is not applied alone.
        if (!qmapp::ParseInt(args[0], 1, kMaxSide, width, ctx) ||
            !qmapp::ParseInt(args[1], 1, kMaxSide, height, ctx)) {
            return false;
        }
        camera->SetCaptureSize(width, height);
    }
    // What the camera settled on, which may differ from the request.
    int width = 0;
    int height = 0;
    camera->GetCaptureSize(width, height);
    ctx.data = {{"width", width}, {"height", height}};
    ctx.out << width << "x" << height << "\n";
    return true;
}

bool RunStart(const Args& args, CommandContext& ctx) {
    IDataCamera* camera = Camera(ctx);
    if (camera == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    if (!camera->StartCamera()) {
        // StartCamera says only that it failed; the current index is asked for to choose the
        // wording between no choice made and a choice that would not open.
        ctx.err << "error: the camera did not start ("
                << (camera->GetCurCamera() < 0 ? "no camera is chosen"
                                               : "it could not be opened; the log says why")
                << ")\n";
        return false;
    }
    return true;
}

bool RunStop(const Args& args, CommandContext& ctx) {
    IDataCamera* camera = Camera(ctx);
    if (camera == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    // Nothing is printed and the command reports success whether or not capture was running, as no
    // outcome is examined here.
    camera->StopCamera();
    return true;
}

bool RunProperty(const Args& args, CommandContext& ctx) {
    IDataCamera* camera = Camera(ctx);
    if (camera == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    // The call is still passed to the module, and the command succeeds: the text that follows is
    // advice in out, not an error.
    camera->ShowCameraProperty(nullptr);
    ctx.out << "no property dialog here; v4l2-ctl --list-ctrls and v4l2-ctl --set-ctrl change a "
               "camera's controls\n";
    return true;
}

// The functions bear plain names such as RunList that other command files use too; the unnamed
// namespace keeps them from colliding at link time.
const qmapp::CommandRegistrar kCameraCommands{
    {"camera", "list", "", "lists the cameras (index, name; \"current\" marks the chosen one)",
     RunList},
    {"camera", "show", "", "prints the chosen camera and the capture size", RunShow},
    {"camera", "select", "<index>", "chooses a camera of the list (reopens it while capturing)",
     RunSelect},
    {"camera", "select-name", "<name>", "chooses the camera of exactly that name", RunSelectName},
    {"camera", "sizes", "", "lists the capture sizes the chosen camera offers", RunSizes},
    {"camera", "size", "[<width> <height>]",
     "sets the capture size (1-16384 each side) and prints the one the camera took", RunSize},
    {"camera", "start", "", "starts capture and shows the camera as the picture", RunStart},
    {"camera", "stop", "", "stops capture (the default picture returns if it was shown)", RunStop},
    {"camera", "property", "", "the camera's settings dialog (none on this platform)", RunProperty},
};

}  // namespace
