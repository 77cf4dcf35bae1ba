// qmhost's "border" commands: every operation of the animated border. The
// selection's notification is printed by the host like every other.
#include <climits>
#include <list>
#include <string>

#include "app/qmhost/command_registry.h"
#include "kernel/i_data_video_effect_border.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

// Looked up anew for each command, so no pointer to the module is kept between commands.
IDataVEBorder* Border(CommandContext& ctx) {
    return qmapp::Lookup<IDataVEBorder>("modVideoEffectBorder", ctx);
}

// Shared by select and current, so both reply alike. An id of -1 means no border: the text says
// none, while data still carries -1 and whatever name the module gives for it.
void PrintCurrent(IDataVEBorder* border, CommandContext& ctx) {
    const int id = border->GetCurBorder();
    ctx.data = {{"id", id}, {"name", border->GetBorderName(id)}};
    if (id == -1) {
        ctx.out << "none\n";
    } else {
        ctx.out << id << " \"" << border->GetBorderName(id) << "\"\n";
    }
}

bool RunList(const Args& args, CommandContext& ctx) {
    IDataVEBorder* border = Border(ctx);
    if (border == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    std::list<PendantInfo> items;
    border->GetBorderList(items);
    // An empty list is a success, not an error: the hint is printed and data becomes an empty
    // array.
    if (items.empty()) {
        ctx.out << "no borders (GIF files in the assets' pendant folder)\n";
    }
    const int current = border->GetCurBorder();
    ctx.data = nlohmann::json::array();
    for (const PendantInfo& item : items) {
        ctx.data.push_back({{"id", item.nId},
                            {"name", item.strName},
                            {"picture", item.strPicPath},
                            {"selected", item.nId == current}});
        ctx.out << (item.nId == current ? "* " : "  ") << item.nId << " \"" << item.strName << "\" "
                << item.strPicPath << "\n";
    }
    return true;
}

bool RunSelect(const Args& args, CommandContext& ctx) {
    IDataVEBorder* border = Border(ctx);
    if (border == nullptr || !qmapp::ExpectArgs(args, 1, ctx)) {
        return false;
    }
    int id = -1;
    // The word none skips parsing and leaves id at -1, the same value a typed -1 gives; anything
    // below -1 is refused.
    if (args[0] != "none" && !qmapp::ParseInt(args[0], -1, INT_MAX, id, ctx)) {
        return false;
    }
    if (!border->SetBorder(id)) {
        // SetBorder reports only failure, so the name tells the two causes apart: an empty one is
        // taken as an unknown id, any other as a border that exists but could not be used.
        if (border->GetBorderName(id).empty()) {
            ctx.err << "error: no border with id " << id << " (see \"border list\")\n";
        } else {
            ctx.err << "error: border " << id << " \"" << border->GetBorderName(id)
                    << "\" is not an animated GIF that can be loaded\n";
        }
        return false;
    }
    PrintCurrent(border, ctx);
    return true;
}

bool RunCurrent(const Args& args, CommandContext& ctx) {
    IDataVEBorder* border = Border(ctx);
    if (border == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    PrintCurrent(border, ctx);
    return true;
}

bool RunName(const Args& args, CommandContext& ctx) {
    IDataVEBorder* border = Border(ctx);
    int id = -1;
    // The order matters: args[0] may be read only once ExpectArgs has confirmed there is one
    // argument.
    if (border == nullptr || !qmapp::ExpectArgs(args, 1, ctx) ||
        !qmapp::ParseInt(args[0], INT_MIN, INT_MAX, id, ctx)) {
        return false;
    }
    // The full int range is accepted and an empty name is not treated as a failure, so the command
    // succeeds for an unknown id too.
    ctx.data = border->GetBorderName(id);
    ctx.out << "\"" << border->GetBorderName(id) << "\"\n";
    return true;
}

// Usage and help are only text; argument limits are enforced in the functions, so the two must be
// changed together.
const qmapp::CommandRegistrar kBorderCommands{
    {"border", "list", "", "the borders found at start (* marks the selected one)", RunList},
    {"border", "select", "<id>|none", "lays a border over the picture, or none", RunSelect},
    {"border", "current", "", "the selected border", RunCurrent},
    {"border", "name", "<id>", "a border's name (\"\" for an unknown id)", RunName},
};

}  // namespace
