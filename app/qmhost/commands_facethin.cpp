// qmhost's "facethin" commands: every operation of the face thin. A property
// given without a value prints it; with a value it sets it.
#include <climits>
#include <string>

#include "app/qmhost/command_registry.h"
#include "kernel/i_data_video_effect_face_thin.h"

namespace {

using qmapp::Args;
using qmapp::CommandContext;

IDataVEFaceThin* FaceThin(CommandContext& ctx) {
    return qmapp::Lookup<IDataVEFaceThin>("modVideoEffectFaceThin", ctx);
}

bool RunEnable(const Args& args, CommandContext& ctx) {
    IDataVEFaceThin* faceThin = FaceThin(ctx);
    if (faceThin == nullptr || qmapp::TooManyArgs(args, ctx)) {
        return false;
    }
    if (!args.empty()) {
        bool on = false;
        if (!qmapp::ParseOnOff(args[0], on, ctx)) {
            return false;
        }
        faceThin->SetEnable(on);
    }
    ctx.data = faceThin->GetEnable();
    ctx.out << (faceThin->GetEnable() ? "on" : "off") << "\n";
    return true;
}

bool RunRatio(const Args& args, CommandContext& ctx) {
    IDataVEFaceThin* faceThin = FaceThin(ctx);
    if (faceThin == nullptr || qmapp::TooManyArgs(args, ctx)) {
        return false;
    }
    if (!args.empty()) {
        int ratio = 0;
        // Out-of-range values are the interface's to clamp, as from any host.
        if (!qmapp::ParseInt(args[0], INT_MIN, INT_MAX, ratio, ctx)) {
            return false;
        }
        faceThin->SetStretchRatio(ratio);
    }
    ctx.data = faceThin->GetStretchRatio();
    ctx.out << faceThin->GetStretchRatio() << "\n";
    return true;
}

// The only command here that rejects any argument, since it reports both properties together and
// sets neither.
bool RunShow(const Args& args, CommandContext& ctx) {
    IDataVEFaceThin* faceThin = FaceThin(ctx);
    if (faceThin == nullptr || !qmapp::ExpectArgs(args, 0, ctx)) {
        return false;
    }
    // One object for a program, with enable as the getter's value where the text says on or off.
    ctx.data = {{"enable", faceThin->GetEnable()}, {"ratio", faceThin->GetStretchRatio()}};
    ctx.out << "enable " << (faceThin->GetEnable() ? "on" : "off") << "\n"
            << "ratio " << faceThin->GetStretchRatio() << "\n";
    return true;
}

// Square brackets in the usage mark an optional value, matching the args.empty() tests above.
const qmapp::CommandRegistrar kFaceThinCommands{
    {"facethin", "show", "", "prints the switch and the strength", RunShow},
    {"facethin", "enable", "[on|off]", "switches the face thin on or off", RunEnable},
    {"facethin", "ratio", "[0-100]",
     "strength: 2 x ratio rows cut at top and bottom (others are clamped)", RunRatio},
};

}  // namespace
