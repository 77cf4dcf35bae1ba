// qmhost's "filter" commands: every operation of the colour filters. The
// selection's notification is printed by the host like every other.
#include <climits>
#include <list>
#include <string>

#include "app/qmhost/command_registry.h"
#include "kernel/i_data_video_effect_pendant.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

// The commands below call this first and return false when it gives null. The interface is looked
// up afresh for each command, so no pointer is kept from one to the next.
IDataVideoEffectPendant* Pendant(CommandContext& ctx) {
    return qmapp::Lookup<IDataVideoEffectPendant>("modVideoEffectPendant", ctx);
}

// An id, or "none" for -1.
bool ParseId(const std::string& text, int& out, CommandContext& ctx) {
    // The word is compared exactly, before the number parser sees the text. -1 is also the lower
    // limit passed to ParseInt.
    if (text == "none") {
        out = -1;
        return true;
    }
    return qmapp::ParseInt(text, -1, INT_MAX, out, ctx);
}

// Shared by RunSelect and RunCurrent. The id is read back from the interface, so after a selection
// the output shows what is really in force and not just what was asked for.
void PrintCurrent(IDataVideoEffectPendant* pendant, CommandContext& ctx) {
    const int id = pendant->GetPendantID();
    // The structured result carries id and name even for -1; only the printed text has a special
    // form for that case.
    ctx.data = {{"id", id}, {"name", pendant->GetPendantName(id)}};
    if (id == -1) {
        ctx.out << "none\n";
    } else {
        ctx.out << id << " \"" << pendant->GetPendantName(id) << "\"\n";
    }
}

bool RunList(const Args& args, CommandContext& ctx) {
    IDataVideoEffectPendant* pendant = Pendant(ctx);
    if (pendant == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    std::list<PendantInfo> infos;
    pendant->EnumPendants(infos);
    // Read once before the loop, so that each row is compared with the same id.
    const int current = pendant->GetPendantID();
    // Set to an array before the loop, so an empty list still yields [] as its result.
    ctx.data = nlohmann::json::array();
    for (const PendantInfo& info : infos) {
        ctx.data.push_back({{"id", info.nId},
                            {"name", info.strName},
                            {"picture", info.strPicPath},
                            {"selected", info.nId == current}});
        // With 3 selected, the row with id 3 starts with "* " and the others with two blanks,
        // which keeps the columns aligned.
        ctx.out << (info.nId == current ? "* " : "  ") << info.nId << " \"" << info.strName << "\" "
                << info.strPicPath << "\n";
    }
    return true;
}

bool RunSelect(const Args& args, CommandContext& ctx) {
    IDataVideoEffectPendant* pendant = Pendant(ctx);
    int id = -1;
    // The order of the tests matters: args[0] is read only once the argument count has been
    // accepted.
    if (pendant == nullptr || !qmapp::ExpectArgs(args, 1, ctx) || !ParseId(args[0], id, ctx)) {
        return false;
    }
    // The interface ignores an unknown id silently; the user is told.
    if (id != -1 && pendant->GetPendantName(id).empty()) {
        ctx.err << "error: no colour filter with id " << id << " (see \"filter list\")\n";
        return false;
    }
    pendant->SelectPendant(id);
    PrintCurrent(pendant, ctx);
    return true;
}

bool RunCurrent(const Args& args, CommandContext& ctx) {
    IDataVideoEffectPendant* pendant = Pendant(ctx);
    if (pendant == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    PrintCurrent(pendant, ctx);
    return true;
}

bool RunName(const Args& args, CommandContext& ctx) {
    IDataVideoEffectPendant* pendant = Pendant(ctx);
    int id = -1;
    // The limits span the whole int range, negative ids included, because an id that is not known
    // is no error for this command: it prints the empty name in quotes and succeeds.
    if (pendant == nullptr || !qmapp::ExpectArgs(args, 1, ctx) ||
        !qmapp::ParseInt(args[0], INT_MIN, INT_MAX, id, ctx)) {
        return false;
    }
    ctx.data = pendant->GetPendantName(id);
    ctx.out << "\"" << pendant->GetPendantName(id) << "\"\n";
    return true;
}

// Each row holds the group, the operation, its usage, its help and its handler. The table is built
// when this namespace-scope object is initialized, while the handlers look up the interface only
// when they run.
const qmapp::CommandRegistrar kFilterCommands{
    {"filter", "list", "", "the colour filters with their previews (* marks the selected one)",
     RunList},
    {"filter", "select", "<id>|none", "selects a colour filter, or none", RunSelect},
    {"filter", "current", "", "the selected colour filter", RunCurrent},
    {"filter", "name", "<id>", "a colour filter's name (\"\" for an unknown id)", RunName},
};

}  // namespace
