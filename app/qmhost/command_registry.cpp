/*
 * Keeps the table of commands and runs one by its words. Registrars fill the table and the hook
 * list; RunCommand looks the words up with FindCommand, calls the command with string streams of
 * its own and hands back text, data and success together. The parsing helpers serve the commands
 * themselves: they write their error to the context and report by return value, so a command can
 * stop before it changes anything. The table and the hooks are shared by the whole program and
 * have no lock.
 */
#include "app/qmhost/command_registry.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <sstream>

#include "host/ridiz.h"
#include "kernel/play_mode.h"

namespace qmapp {
namespace {

// Function-local so that registrars in other files, constructed during static
// initialisation in any order, always find it built.
std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

std::vector<LifecycleHook>& Hooks() {
    static std::vector<LifecycleHook> hooks;
    return hooks;
}

}  // namespace

// Hooks keep the order of registration; between source files that follows static initialisation,
// whose order the language does not fix.
void RegisterLifecycle(LifecycleHook hook) {
    Hooks().push_back(std::move(hook));
}

const std::vector<LifecycleHook>& LifecycleHooks() {
    return Hooks();
}

// A second command with the same module and operation takes the first one's place, so a pair
// occurs once in the table and keeps its position in listings.
void RegisterCommand(Command command) {
    std::vector<Command>& commands = Registry();
    for (Command& existing : commands) {
        if (existing.module == command.module && existing.operation == command.operation) {
            existing = std::move(command);
            return;
        }
    }
    commands.push_back(std::move(command));
}

const std::vector<Command>& Commands() {
    return Registry();
}

// The pointer leads into the table's vector: a later RegisterCommand may move the elements, so it
// must be used before more are registered.
const Command* FindCommand(const Args& words, std::string& error) {
    if (words.empty()) {
        error = "error: empty command";
        return nullptr;
    }
    const std::string& module = words[0];
    std::string operations;
    for (const Command& command : Registry()) {
        if (command.module != module) {
            continue;
        }
        if (words.size() >= 2 && command.operation == words[1]) {
            return &command;
        }
        // Gathered on the way for the messages below; if it is still empty after the loop, the
        // module is unknown.
        operations += operations.empty() ? "" : ", ";
        operations += command.operation;
    }
    if (operations.empty()) {
        error = "error: unknown command \"" + module + "\" (\"help\" lists the commands)";
    } else if (words.size() < 2) {
        error = "error: " + module + " needs an operation: " + operations;
    } else {
        error = "error: " + module + " has no operation \"" + words[1] +
                "\"; its operations: " + operations;
    }
    return nullptr;
}

CommandOutcome RunCommand(const Args& words) {
    CommandOutcome outcome;
    std::string error;
    const Command* command = FindCommand(words, error);
    if (command == nullptr) {
        outcome.err = error + "\n";
        return outcome;
    }
    std::ostringstream out;
    std::ostringstream err;
    CommandContext ctx{out, err};
    // FindCommand returns a command only for two words or more, so begin() + 2 is within range.
    const Args args(words.begin() + 2, words.end());
    try {
        outcome.ok = command->run(args, ctx);
    } catch (const std::exception& e) {
        err << "error: " << words[0] << " " << words[1] << " failed: " << e.what() << "\n";
        outcome.ok = false;
    }
    outcome.out = out.str();
    outcome.err = err.str();
    // A command may have filled data before it failed; the caller gets null then.
    outcome.data = outcome.ok ? std::move(ctx.data) : nlohmann::json(nullptr);
    return outcome;
}

bool TooManyArgs(const Args& args, CommandContext& ctx) {
    if (args.size() > 1) {
        ctx.err << "error: expected at most one argument, got " << args.size() << "\n";
        return true;
    }
    return false;
}

bool ExpectArgs(const Args& args, size_t count, CommandContext& ctx) {
    if (args.size() == count) {
        return true;
    }
    ctx.err << "error: expected " << count << (count == 1 ? " argument" : " arguments") << ", got "
            << args.size() << "\n";
    return false;
}

bool ParseInt(const std::string& text, long min, long max, int& out, CommandContext& ctx) {
    // strtol alone accepts leading blanks and a trailing remainder; a number
    // here is the whole argument or nothing.
    const bool startsWell =
        !text.empty() && (text[0] == '-' || text[0] == '+' || (text[0] >= '0' && text[0] <= '9'));
    char* end = nullptr;
    // strtol does not clear errno, so an old ERANGE would refuse a good number.
    errno = 0;
    const long value = startsWell ? std::strtol(text.c_str(), &end, 10) : 0;
    // A lone "-" converts nothing and leaves `end` on the "-"; "12abc" leaves it on the "a". Both
    // are refused here.
    if (!startsWell || end == nullptr || *end != '\0' || errno == ERANGE) {
        ctx.err << "error: \"" << text << "\" is not a whole number\n";
        return false;
    }
    if (value < min || value > max) {
        ctx.err << "error: " << value << " is out of range " << min << " … " << max << "\n";
        return false;
    }
    // The cast keeps the value only when the caller's min and max lie within int, as ParseIds' 0
    // and INT_MAX do.
    out = static_cast<int>(value);
    return true;
}

bool ParseDouble(const std::string& text, double min, double max, double& out,
                 CommandContext& ctx) {
    const bool startsWell = !text.empty() && (text[0] == '-' || text[0] == '+' || text[0] == '.' ||
                                              (text[0] >= '0' && text[0] <= '9'));
    char* end = nullptr;
    errno = 0;
    const double value = startsWell ? std::strtod(text.c_str(), &end) : 0.0;
    // strtod also reads "-inf" and "+nan", which pass the test of the first character. isfinite
    // stops them; a NaN would get through the range test, as both its comparisons are false.
    if (!startsWell || end == nullptr || *end != '\0' || errno == ERANGE || !std::isfinite(value)) {
        ctx.err << "error: \"" << text << "\" is not a number\n";
        return false;
    }
    if (value < min || value > max) {
        ctx.err << "error: " << text << " is out of range " << min << " … " << max << "\n";
        return false;
    }
    out = value;
    return true;
}

bool ParseOnOff(const std::string& text, bool& out, CommandContext& ctx) {
    if (text == "on" || text == "1" || text == "true") {
        out = true;
        return true;
    }
    if (text == "off" || text == "0" || text == "false") {
        out = false;
        return true;
    }
    ctx.err << "error: expected on or off, got \"" << text << "\"\n";
    return false;
}

// Ids are appended as they are read: "5 x" leaves 5 in `ids` and returns false, so the list counts
// only when the result is true.
bool ParseIds(const Args& args, std::list<int>& ids, CommandContext& ctx) {
    if (args.empty()) {
        ctx.err << "error: expected at least one id\n";
        return false;
    }
    for (const std::string& arg : args) {
        int id = 0;
        if (!ParseInt(arg, 0, INT_MAX, id, ctx)) {
            return false;
        }
        ids.push_back(id);
    }
    return true;
}

const char* PlayModeName(int mode) {
    switch (mode) {
        case ePlayModeOrder:
            return "order";
        case ePlayModeLoopList:
            return "looplist";
        case ePlayModeLoopOne:
            return "loopone";
        case ePlayModeRandom:
            return "random";
    }
    return "none";
}

bool ParsePlayMode(const std::string& text, int& out, CommandContext& ctx) {
    // Compares with PlayModeName, so the names are written in one place. The loop needs the modes
    // to be consecutive from order to random.
    for (int mode = ePlayModeOrder; mode <= ePlayModeRandom; ++mode) {
        if (text == PlayModeName(mode)) {
            out = mode;
            return true;
        }
    }
    // A leading digit goes to ParseInt, so "7" is told the allowed range; other text, "-1"
    // included, gets the message with the names.
    if (!text.empty() && text[0] >= '0' && text[0] <= '9') {
        return ParseInt(text, ePlayModeOrder, ePlayModeRandom, out, ctx);
    }
    ctx.err << "error: mode must be order, looplist, loopone, random or 0-3, got \"" << text
            << "\"\n";
    return false;
}

bool PlayModeCommand(const Args& args, CommandContext& ctx, const std::function<int()>& get,
                     const std::function<void(int)>& set) {
    if (TooManyArgs(args, ctx)) {
        return false;
    }
    if (!args.empty()) {
        int mode = 0;
        if (!ParsePlayMode(args[0], mode, ctx)) {
            return false;
        }
        set(mode);
    }
    // Read back instead of reusing the argument, so the output shows what `get` reports after the
    // change.
    const int mode = get();
    ctx.data = mode;
    ctx.out << PlayModeName(mode) << " (" << mode << ")\n";
    return true;
}

// Paths that exist are returned even when others drew an error, so the caller can go on with the
// good ones; an empty list means none was usable.
std::list<std::string> ExistingFiles(const Args& args, CommandContext& ctx) {
    std::list<std::string> files;
    if (args.empty()) {
        ctx.err << "error: expected at least one path\n";
        return files;
    }
    for (const std::string& path : args) {
        if (RiDiz::Dir::IsExistFile(path)) {
            files.push_back(path);
        } else {
            ctx.err << "error: no such file: " << path << "\n";
        }
    }
    return files;
}

}  // namespace qmapp
