// Threads: qmhost's main thread reads and runs every command, and loads,
// starts, stops and unloads the module. Notifications reach OnMessage on the
// host's dispatcher thread (posted) or on the sender's thread (sent, e.g. the
// kernel's service thread), so OnMessage may run on two threads at once and
// alongside a command. m_oOutputLock makes every printed line whole;
// m_oWaitLock guards the counts of notifications that `wait` consumes, and the
// eventfd m_nNotifyFd wakes a waiting main thread. SIGINT and SIGTERM only
// write a byte to a self-pipe (the handler may run on any thread); the main
// thread polls that pipe beside standard input, a sleep or a wait, so a signal
// ends whatever it is doing. A self-pipe rather than a blocked mask: a child
// the module spawns must not inherit SIGINT and SIGTERM blocked. With
// --listen the panel (libqmpanel.so) adds its own threads (see panel_server.cpp): its
// commands run on its worker thread, serialised with the command line's by
// m_oCommandLock, and OnMessage hands every notification to it.
#include "app/qmhost/host_app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <sstream>

#include "app/qmhost/command_line.h"
#include "app/qmhost/host_state.h"
#include "host/host.h"
#include "host/ridiz.h"
#include "kernel/i_data_media_file_list.h"
#include "kernel/i_data_record_list.h"
#include "platform/file_io.h"
#include "vcam/v_cam_frame_packet.h"

namespace qmapp {
namespace {

// Process-wide because a signal handler can reach nothing else: the
// self-pipe's ends, made once by InstallSignalHandlers.
int g_aSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] ssize_t written = write(g_aSignalPipe[1], &byte, 1);
    errno = saved;
}

bool InstallSignalHandlers() {
    if (g_aSignalPipe[0] < 0 && pipe2(g_aSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that goes away must not kill the host before QmDllExit.
    signal(SIGPIPE, SIG_IGN);
    return true;
}

// Once shutting down, a second Ctrl-C ends a host whose module hangs.
void RestoreDefaultSignals() {
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
}

// The pipe is never drained: once a signal came, every later poll sees it.
bool SignalPending() {
    pollfd fd{g_aSignalPipe[0], POLLIN, 0};
    return poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0;
}

using Clock = std::chrono::steady_clock;

int MillisecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000 * 1000));
}

constexpr long kMaxSleepMs = 24L * 3600 * 1000;  // a day: longer is surely a typo
constexpr size_t kMaxLine = 1 << 20;  // a command line is short; this bounds a runaway one

enum class ReadResult { kLine, kEnd, kSignal };

// Reads lines from a descriptor without blocking past a signal.
class LineReader {
  public:
    explicit LineReader(int fd) : m_nFd(fd) {}

    ReadResult Next(std::string& line, std::string& error) {
        for (;;) {
            const size_t newline = m_strBuffer.find('\n');
            if (newline != std::string::npos) {
                line = m_strBuffer.substr(0, newline);
                m_strBuffer.erase(0, newline + 1);
                if (m_bDiscarding) {
                    m_bDiscarding = false;
                    continue;
                }
                return ReadResult::kLine;
            }
            if (m_strBuffer.size() > kMaxLine) {
                m_strBuffer.clear();
                if (!m_bDiscarding) {
                    m_bDiscarding = true;
                    error = "input line longer than " + std::to_string(kMaxLine) + " bytes ignored";
                    line.clear();
                    return ReadResult::kLine;
                }
            }
            if (m_bEnd) {
                if (m_strBuffer.empty() || m_bDiscarding) {
                    return ReadResult::kEnd;
                }
                line.swap(m_strBuffer);
                m_strBuffer.clear();
                return ReadResult::kLine;
            }
            pollfd fds[2] = {{g_aSignalPipe[0], POLLIN, 0}, {m_nFd, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                m_bEnd = true;
                continue;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                return ReadResult::kSignal;
            }
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
                char chunk[4096];
                const ssize_t got = read(m_nFd, chunk, sizeof chunk);
                if (got > 0) {
                    m_strBuffer.append(chunk, static_cast<size_t>(got));
                } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                    m_bEnd = true;
                }
            }
        }
    }

  private:
    int m_nFd;
    std::string m_strBuffer;
    bool m_bEnd = false;
    bool m_bDiscarding = false;  // inside an overlong line, up to its newline
};

struct Builtin {
    const char* name;
    const char* usage;
    const char* help;
};

constexpr Builtin kBuiltins[] = {
    {"help", "[module]", "lists the commands (of one module)"},
    {"quit", "", "shuts the module down and ends qmhost"},
    {"sleep", "<ms>", "pauses the commands for so many milliseconds"},
    {"wait", "<channel> <code> [timeout-ms]",
     "blocks until that notification arrives (one not yet waited for counts)"},
    {"echo", "[text...]", "prints the text"},
};

}  // namespace

HostApp::HostApp() {
    m_nNotifyFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HostApp::~HostApp() {
    if (m_nNotifyFd >= 0) {
        close(m_nNotifyFd);
    }
}

int HostApp::Run(const HostOptions& options) {
    if (!InstallSignalHandlers() || m_nNotifyFd < 0) {
        PrintErr("qmhost: cannot set up signal handling\n");
        return 1;
    }
    m_bQuietEvents = options.service;
    if (options.remote != nullptr) {
        // Another qmhost holds this home: the same commands, answers and exit
        // status, run by it.
        m_pRemote = options.remote;
        Flow flow = RunSources(options);
        if (flow == Flow::kContinue && options.readStdin) {
            RunStdin();
        }
        m_pRemote = nullptr;
        return ReportFailures(options);
    }
    if (const std::string problem = qmhost::AssetsProblem(); !problem.empty()) {
        // Without them every picture is one flat colour: say why at once.
        PrintErr("qmhost: warning: " + problem + "\n");
    }
    if (!LockInstance()) {
        return 1;
    }
    const std::string path = options.modulePath.empty() ? DefaultModulePath() : options.modulePath;
    std::string error;
    if (options.panel) {
        // Bound before the module loads, so a taken port ends qmhost at once.
        m_pPanel = options.panel->Create(
            [this](const Args& words, bool lookup) {
                return ExecuteCommand(words, false, !lookup);
            },
            Commands());
        if (!m_pPanel->Start(options.panelAddress, error)) {
            PrintErr("qmhost: cannot start the panel: " + error + "\n");
            return 1;
        }
        PrintOut("panel " + m_pPanel->Url() + "\n");
    }
    // The panel's first commands wait until the module is up.
    std::unique_lock<std::mutex> startLock(m_oCommandLock);
    if (!m_oModule.Load(path, error)) {
        startLock.unlock();
        if (m_pPanel) {
            m_pPanel->Stop();
        }
        PrintErr("qmhost: cannot load the module " + path + ": " + error + "\n");
        return 1;
    }

    // Subscribed before QmDllInit so the module's first notifications print.
    m_pCommandServer = std::make_unique<CommandServer>();
    m_nSubscription = AfxGetMessageManager()->Subscribe("", this);
    m_bModuleUp = true;
    m_oModule.Init();
    for (const LifecycleHook& hook : LifecycleHooks()) {
        if (hook.start) {
            std::ostringstream out;
            std::ostringstream err;
            hook.start(out, err);
            PrintOut(out.str());
            PrintErr(err.str());
        }
    }
    startLock.unlock();
    // Served once the module is up, so a later qmhost's commands find it.
    if (!m_pCommandServer->Start(
            CommandSocketPath(),
            [this](const Args& words) { return ExecuteCommand(words, false, true); }, error)) {
        PrintErr("qmhost: warning: no command socket (" + error +
                 "): another qmhost cannot hand its commands to this one\n");
    }
    if (m_pPanel) {
        WritePanelOpener();
    }

    Flow flow = RunSources(options);
    if (flow == Flow::kContinue && options.readStdin) {
        RunStdin();
    } else if (flow == Flow::kContinue && (m_pPanel || options.service)) {
        // No input to read: the panel and the command socket serve until a
        // signal.
        WaitForSignal();
    }

    RestoreDefaultSignals();
    m_pCommandServer->Stop();
    if (m_pPanel) {
        RemovePanelOpener();
        m_pPanel->Stop();
    }
    {
        std::lock_guard<std::mutex> lock(m_oCommandLock);
        for (const LifecycleHook& hook : LifecycleHooks()) {
            if (hook.stop) {
                hook.stop();
            }
        }
        m_oModule.Exit();
    }
    m_bModuleUp = false;
    // Every notification still queued is delivered (and its Variants freed)
    // while the module's code is mapped; only then may it go.
    AfxGetMessageManager()->Flush();
    AfxGetMessageManager()->Unsubscribe(m_nSubscription);
    m_nSubscription = -1;
    m_oModule.Unload();
    return ReportFailures(options);
}

int HostApp::ReportFailures(const HostOptions& options) {
    if (m_vFailed.empty()) {
        return 0;
    }
    // Said last, so a script's caller finds it at the end of the output.
    std::string report = "qmhost: " + std::to_string(m_vFailed.size()) +
                         (m_vFailed.size() == 1 ? " command" : " commands") + " failed" +
                         (options.stopOnError ? " (--stop-on-error: nothing ran after it)" : "") +
                         ":\n";
    for (const std::string& failed : m_vFailed) {
        report += "  " + failed + "\n";
    }
    PrintErr(report);
    return 1;
}

HostApp::Flow HostApp::NoteFailure(const HostOptions& options, const std::string& where) {
    m_vFailed.push_back(where);
    return options.stopOnError ? Flow::kQuit : Flow::kContinue;
}

HostApp::Flow HostApp::RunSources(const HostOptions& options) {
    auto failed = [&](const std::string& where) { return NoteFailure(options, where); };
    for (const HostOptions::Source& source : options.sources) {
        if (SignalPending()) {
            return Flow::kQuit;
        }
        if (source.kind == HostOptions::Source::Kind::kCommand) {
            bool ok = true;
            // A sleep or wait that a signal ends did not fail: the run ends.
            if (RunLine(source.text, ok) == Flow::kQuit || SignalPending() ||
                (!ok && failed("-c " + MaskCommandLine(source.text)) == Flow::kQuit)) {
                return Flow::kQuit;
            }
            continue;
        }
        if (RunScript(options, source.text) == Flow::kQuit) {
            return Flow::kQuit;
        }
    }
    return SignalPending() ? Flow::kQuit : Flow::kContinue;
}

HostApp::Flow HostApp::RunScript(const HostOptions& options, const std::string& path) {
    auto failed = [&](const std::string& where) { return NoteFailure(options, where); };
    // Without blocking: a FIFO opens at once, and poll then waits for its
    // writers' lines beside the signals, up to the end (the last writer
    // gone), as standard input is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    std::string why;
    if (fd < 0) {
        why = std::strerror(errno);
    } else if (fstat(fd, &info) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) {
        why = S_ISDIR(info.st_mode) ? "a folder, not a script" : "not a file or a FIFO";
    }
    if (!why.empty()) {
        if (fd >= 0) {
            close(fd);
        }
        PrintErr("error: cannot read the script " + path + ": " + why + "\n");
        return failed(path + ": cannot be read");
    }
    LineReader reader(fd);
    std::string line;
    Flow flow = Flow::kContinue;
    for (int number = 1; flow == Flow::kContinue; ++number) {
        std::string error;
        const ReadResult result = reader.Next(line, error);
        if (result == ReadResult::kSignal) {
            flow = Flow::kQuit;
            break;
        }
        if (result == ReadResult::kEnd) {
            break;
        }
        if (!error.empty()) {
            PrintErr("error: " + path + ":" + std::to_string(number) + ": " + error + "\n");
            flow = failed(path + ":" + std::to_string(number) + ": " + error);
            continue;
        }
        bool ok = true;
        if (SignalPending() || RunLine(line, ok) == Flow::kQuit || SignalPending()) {
            flow = Flow::kQuit;
            break;
        }
        if (!ok) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            flow = failed(path + ":" + std::to_string(number) + ": " + MaskCommandLine(line));
        }
    }
    close(fd);
    return flow;
}

bool HostApp::LockInstance() {
    // The home's lock in its state folder: settings, lists and logs all
    // follow the same variables, and that folder is the host's own.
    const std::string stateDir = qmhost::StateDir();
    RiDiz::Dir::MakeDir(stateDir);
    const std::string homeLock = stateDir + "qmhost.lock";
    std::string prefix;
    VCamNamePrefixFromEnv(prefix);  // an invalid one opens no channel: the lock is moot
    const std::string channel = prefix + kVCamShareMemName;
    const std::string channelLock = prefix + kVCamWriterLockName;
    struct Lock {
        InstanceLock& lock;
        bool shared;
        std::string name;
        std::string what;
    };
    Lock locks[] = {
        {m_oHomeLock, false, homeLock, "the home (" + homeLock + ")"},
        {m_oChannelLock, true, channelLock, "the channel " + channel},
    };
    for (Lock& lock : locks) {
        pid_t holder = 0;
        std::string error;
        const InstanceLock::Result result = lock.shared
                                                ? lock.lock.LockShared(lock.name, holder, error)
                                                : lock.lock.LockFile(lock.name, holder, error);
        if (result == InstanceLock::Result::kNoLock) {
            // A home that cannot be written cannot be overwritten either;
            // the start goes on.
            PrintErr("qmhost: cannot lock " + lock.what + ": " + error +
                     "; another qmhost on it would not be stopped\n");
            continue;
        }
        if (result == InstanceLock::Result::kTaken) {
            const std::string who =
                holder > 0 ? "qmhost (process " + std::to_string(holder) + ")" : "another qmhost";
            const std::string stop =
                holder > 0 ? "kill " + std::to_string(holder) : "kill the qmhost that runs on it";
            PrintErr("qmhost: " + lock.what + " is held by " + who +
                     "; one qmhost runs per home and channel. Stop it first (" + stop +
                     ", or \"systemctl --user stop qmhost\" when it runs as the service), or give "
                     "this one a "
                     "home of its own (QMHOST_HOME) and a channel of its own (" +
                     kVCamNamePrefixEnv + ")\n");
            return false;
        }
    }
    return true;
}

HostApp::Flow HostApp::RunStdin() {
    LineReader reader(STDIN_FILENO);
    std::string line;
    std::string error;
    for (;;) {
        error.clear();
        const ReadResult result = reader.Next(line, error);
        if (result != ReadResult::kLine) {
            return Flow::kQuit;
        }
        if (!error.empty()) {
            PrintErr("error: " + error + "\n");
            continue;
        }
        bool ok = true;  // typed commands report their errors as they go
        if (RunLine(line, ok) == Flow::kQuit || SignalPending()) {
            return Flow::kQuit;
        }
    }
}

HostApp::Flow HostApp::RunLine(const std::string& line, bool& ok) {
    Args words;
    std::string error;
    if (!SplitCommandLine(line, words, error)) {
        PrintErr("error: " + error + " in: " + MaskCommandLine(line) + "\n");
        ok = false;
        return Flow::kContinue;
    }
    if (words.empty()) {
        return Flow::kContinue;
    }
    return RunWords(words, ok);
}

HostApp::Flow HostApp::RunWords(const Args& words, bool& ok) {
    bool known = false;
    Flow flow = Flow::kContinue;
    ok = RunBuiltin(words, known, flow);
    if (known) {
        return flow;
    }

    ok = ExecuteCommand(words, true, true).ok;
    return Flow::kContinue;
}

CommandOutcome HostApp::ExecuteCommand(const Args& words, bool print, bool announce) {
    if (m_pRemote != nullptr) {
        CommandOutcome outcome = m_pRemote->Run(words);
        if (print) {
            PrintOut(outcome.out);
            PrintErr(outcome.err);
        }
        return outcome;
    }
    std::lock_guard<std::mutex> lock(m_oCommandLock);
    CommandOutcome outcome = RunCommand(words);
    NoteCommandForState(words, outcome.ok);
    if (print) {
        PrintOut(outcome.out);
        PrintErr(outcome.err);
    }
    // What the command posted is delivered before the next command runs, so
    // a script (or a reader of the output) sees cause before effect.
    AfxGetMessageManager()->Flush();
    if (announce && m_pPanel) {
        // Every panel sees the command: its secrets are masked.
        m_pPanel->PushCommand(MaskCommandWords(words), outcome.ok);
    }
    return outcome;
}

void HostApp::WaitForSignal() {
    pollfd fd{g_aSignalPipe[0], POLLIN, 0};
    while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
}

bool HostApp::RunBuiltin(const Args& words, bool& known, Flow& flow) {
    const std::string& name = words[0];
    const Args args(words.begin() + 1, words.end());
    known = true;
    if (name == "help") {
        return RunHelp(args);
    }
    if (name == "quit") {
        if (!args.empty()) {
            PrintErr("error: quit takes no arguments\n");
            return false;
        }
        flow = Flow::kQuit;
        return true;
    }
    if (name == "sleep") {
        return RunSleep(args);
    }
    if (name == "wait") {
        return RunWait(args);
    }
    if (name == "echo") {
        std::string text;
        for (const std::string& word : args) {
            text += text.empty() ? "" : " ";
            text += word;
        }
        PrintOut(text + "\n");
        return true;
    }
    known = false;
    return false;
}

bool HostApp::RunHelp(const Args& args) {
    if (args.size() > 1) {
        PrintErr("error: help takes at most one argument (a module)\n");
        return false;
    }
    struct Row {
        std::string left;
        std::string help;
    };
    std::vector<Row> rows;
    auto addRow = [&rows](const std::string& module, const std::string& operation,
                          const std::string& usage, const std::string& help) {
        std::string left = module.empty() ? operation : module + " " + operation;
        if (!usage.empty()) {
            left += " " + usage;
        }
        rows.push_back({left, help});
    };
    const std::string only = args.empty() ? "" : args[0];
    if (only.empty()) {
        for (const Builtin& builtin : kBuiltins) {
            addRow("", builtin.name, builtin.usage, builtin.help);
        }
    }
    // Grouped by module, each module's commands in the order it registered them.
    std::vector<const Command*> commands;
    for (const Command& command : Commands()) {
        if (only.empty() || command.module == only) {
            commands.push_back(&command);
        }
    }
    std::stable_sort(commands.begin(), commands.end(),
                     [](const Command* a, const Command* b) { return a->module < b->module; });
    for (const Command* command : commands) {
        addRow(command->module, command->operation, command->usage, command->help);
    }
    if (!only.empty() && commands.empty()) {
        PrintErr("error: no module \"" + only + "\" (\"help\" lists the commands)\n");
        return false;
    }
    size_t width = 0;
    for (const Row& row : rows) {
        width = std::max(width, row.left.size());
    }
    std::string text;
    for (const Row& row : rows) {
        text += "  " + row.left + std::string(width - row.left.size() + 2, ' ') + row.help + "\n";
    }
    PrintOut(text);
    return true;
}

bool HostApp::RunSleep(const Args& args) {
    std::ostringstream err;
    std::ostringstream out;
    CommandContext ctx{out, err};
    int ms = 0;
    if (!ExpectArgs(args, 1, ctx) || !ParseInt(args[0], 0, kMaxSleepMs, ms, ctx)) {
        PrintErr(err.str());
        return false;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const int left = MillisecondsUntil(deadline);
        if (left <= 0) {
            return true;
        }
        pollfd fd{g_aSignalPipe[0], POLLIN, 0};
        if (poll(&fd, 1, left) > 0) {
            return false;  // a signal: the caller sees it and stops
        }
    }
}

bool HostApp::RunWait(const Args& args) {
    std::ostringstream err;
    std::ostringstream out;
    CommandContext ctx{out, err};
    int code = 0;
    int timeoutMs = static_cast<int>(kMaxSleepMs);  // no timeout given: a day
    if (args.size() < 2 || args.size() > 3) {
        PrintErr("error: wait needs <channel> <code> [timeout-ms]\n");
        return false;
    }
    if (!ParseInt(args[1], -2147483647L - 1, 2147483647L, code, ctx) ||
        (args.size() == 3 && !ParseInt(args[2], 0, kMaxSleepMs, timeoutMs, ctx))) {
        PrintErr(err.str());
        return false;
    }
    const auto key = std::make_pair(args[0], code);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_oWaitLock);
            auto found = m_mapPending.find(key);
            if (found != m_mapPending.end() && found->second > 0) {
                --found->second;
                return true;
            }
        }
        const int left = MillisecondsUntil(deadline);
        if (left <= 0) {
            PrintErr("error: wait: no " + args[0] + " " + args[1] + " within " +
                     std::to_string(timeoutMs) + " ms\n");
            return false;
        }
        pollfd fds[2] = {{g_aSignalPipe[0], POLLIN, 0}, {m_nNotifyFd, POLLIN, 0}};
        if (poll(fds, 2, left) > 0) {
            if ((fds[0].revents & POLLIN) != 0) {
                return false;
            }
            uint64_t count = 0;
            [[maybe_unused]] ssize_t got = read(m_nNotifyFd, &count, sizeof count);
        }
    }
}

void HostApp::OnMessage(const std::string& channel, int code,
                        const std::vector<RiDiz::Variant>& args) {
    const std::string line = FormatNotification(channel, code, args);
    if (!m_bQuietEvents) {
        PrintOut(line + "\n");
    }
    NoteNotificationForState(channel, code, args);
    if (m_pPanel) {
        m_pPanel->PushEvent(channel, code, args);
    }
    m_pCommandServer->PushEvent(channel, code, line);
    CountNotification(channel, code);
    DoHostDuty(channel, code);
}

void HostApp::OnRemoteEvent(const std::string& channel, int code, const std::string& line) {
    PrintOut(line + "\n");
    CountNotification(channel, code);
}

void HostApp::CountNotification(const std::string& channel, int code) {
    {
        std::lock_guard<std::mutex> lock(m_oWaitLock);
        ++m_mapPending[std::make_pair(channel, code)];
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(m_nNotifyFd, &one, sizeof one);
}

void HostApp::WritePanelOpener() {
    // A page that sends the browser on to the panel: the address carries the
    // token, so the file is the user's alone (0600 in a 0700 folder).
    const std::string url = m_pPanel->Url();
    std::string html =
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
        "<meta name=\"referrer\" content=\"no-referrer\">"
        "<meta http-equiv=\"refresh\" content=\"0;url=" +
        url + "\"><title>Control panel</title></head>\n<body><a href=\"" + url +
        "\">Open the control panel</a></body></html>\n";
    const std::string dir = qmhost::RuntimeDir();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::string error;
    const std::string path = dir + "panel.html";
    if (chmod(dir.c_str(), 0700) != 0 ||
        !platform::WriteFileAtomically(path, html.data(), html.size(), 0600, &error)) {
        PrintErr("qmhost: warning: the panel's opener was not written: " +
                 (error.empty() ? dir + ": " + std::strerror(errno) : error) + "\n");
        return;
    }
    m_strPanelOpener = path;
}

void HostApp::RemovePanelOpener() {
    if (!m_strPanelOpener.empty()) {
        unlink(m_strPanelOpener.c_str());
        m_strPanelOpener.clear();
    }
}

// What a host does in answer to a notification, beyond showing it.
//  - "modMediaList_ob" 4: the file playing stood still for 3 s (it ended or
//    stalled); the host moves on by the play mode. Sent on the kernel's
//    service thread, which the media list expects to be called back on.
//  - "modRecordList_ob" 2: half a second more has been recorded; the host
//    asks the record list for the time and shows it. Also sent on the
//    service thread.
void HostApp::DoHostDuty(const std::string& channel, int code) {
    if (!m_bModuleUp) {
        return;
    }
    if (channel == "modMediaList_ob" && code == 4) {
        auto* list = dynamic_cast<IDataMediaList*>(AfxGetDataManager()->GetData("modMediaList"));
        if (list != nullptr) {
            list->PlayNextInterval();
        }
    } else if (channel == "modRecordList_ob" && code == 2) {
        auto* records =
            dynamic_cast<IDataRecordList*>(AfxGetDataManager()->GetData("modRecordList"));
        if (records != nullptr) {
            PrintOut("record time " + std::to_string(records->GetRecordTime()) + "\n");
        }
    }
}

void HostApp::PrintOut(const std::string& text) {
    if (text.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_oOutputLock);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void HostApp::PrintErr(const std::string& text) {
    if (text.empty()) {
        return;
    }
    std::lock_guard<std::mutex> lock(m_oOutputLock);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qmapp
