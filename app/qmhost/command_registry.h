// The commands of qmhost: each module's file registers its commands with a
// static CommandRegistrar, so adding a module's commands touches no other file.
// A command line is "<module> <operation> [arguments...]"; arguments are
// separated by blanks, and a double-quoted argument may hold blanks. The
// command line and the browser panel's control API both run commands through
// this one table: what a command prints is for the terminal, what it puts in
// CommandContext::data is the same result for a program.
#pragma once

#include <functional>
#include <initializer_list>
#include <list>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/data_manager.h"

namespace qmapp {

using Args = std::vector<std::string>;

struct CommandContext {
    std::ostream& out;  // results for the user
    std::ostream& err;  // errors
    // The result as a value (null when the command has none), e.g. a
    // property's value or a list's entries, so a program need not parse `out`.
    nlohmann::json data = nullptr;
};

struct Command {
    std::string module;     // "text", "media", ...
    std::string operation;  // "enable", "play", ...
    std::string usage;      // the arguments, e.g. "on|off" or "<id>"
    std::string help;       // one line
    // Runs the command with the arguments after the operation. Returns false
    // after printing a clear error to ctx.err; a failed command changes nothing.
    std::function<bool(const Args& args, CommandContext& ctx)> run;
};

void RegisterCommand(Command command);
const std::vector<Command>& Commands();

// What a module's commands do when the host starts (once the module is up:
// e.g. restore outputs the settings keep on) and ends (before the module
// stops). Registered like commands; run on the main thread, in order.
struct LifecycleHook {
    std::function<void(std::ostream& out, std::ostream& err)> start;
    std::function<void()> stop;
};
void RegisterLifecycle(LifecycleHook hook);
const std::vector<LifecycleHook>& LifecycleHooks();
struct LifecycleRegistrar {
    explicit LifecycleRegistrar(LifecycleHook hook) { RegisterLifecycle(std::move(hook)); }
};

// The command that `words` ("<module> <operation> [arguments...]") names, or
// null with `error` set to the message the user sees (unknown module, missing
// or unknown operation, with the module's operations listed).
const Command* FindCommand(const Args& words, std::string& error);

struct CommandOutcome {
    bool ok = false;
    std::string out;
    std::string err;
    nlohmann::json data = nullptr;
};

// Finds and runs the command `words` name; what it throws becomes an error.
// The caller serialises commands (the modules' interfaces take one call at a
// time) and delivers what they posted.
CommandOutcome RunCommand(const Args& words);

struct CommandRegistrar {
    CommandRegistrar(std::initializer_list<Command> commands) {
        for (const Command& command : commands) {
            RegisterCommand(command);
        }
    }
};

// Argument parsing shared by the modules' commands. Each prints a clear error
// naming the argument and returns false when the text is not acceptable.
bool ExpectArgs(const Args& args, size_t count, CommandContext& ctx);
// True (and the error written) when a command that takes at most one
// argument got more.
bool TooManyArgs(const Args& args, CommandContext& ctx);
bool ParseInt(const std::string& text, long min, long max, int& out, CommandContext& ctx);
bool ParseDouble(const std::string& text, double min, double max, double& out, CommandContext& ctx);
bool ParseOnOff(const std::string& text, bool& out, CommandContext& ctx);  // on|off|1|0|true|false
// "<id>..." into `ids`: at least one, each 0 or more; nothing when one is not.
bool ParseIds(const Args& args, std::list<int>& ids, CommandContext& ctx);
// The play and slide lists' modes by name ("order", "looplist", "loopone",
// "random") or number; a stored value outside them is named "none".
const char* PlayModeName(int mode);
bool ParsePlayMode(const std::string& text, int& out, CommandContext& ctx);
// "<module> mode [mode]": sets the mode when one is given, then prints it.
bool PlayModeCommand(const Args& args, CommandContext& ctx, const std::function<int()>& get,
                     const std::function<void(int)>& set);
// The paths of `args` that name a file, with an error printed for each that
// does not: the lists report an unusable path only later, or not at all, so
// a typing error must not pass unnoticed. An error too when there are none.
std::list<std::string> ExistingFiles(const Args& args, CommandContext& ctx);

// The interface registered under `name`, or null after printing an error
// that the module is not loaded or registered something else under the name.
template <typename T>
T* Lookup(const char* name, CommandContext& ctx) {
    IData* data = AfxGetDataManager()->GetData(name);
    if (data == nullptr) {
        ctx.err << "error: module " << name << " is not loaded\n";
        return nullptr;
    }
    T* found = dynamic_cast<T*>(data);
    if (found == nullptr) {
        ctx.err << "error: " << name << " does not offer the interface these commands use\n";
    }
    return found;
}

}  // namespace qmapp
