// qmhost: the host program of the video kernel module.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "app/qmhost/ffmpeg_log.h"
#include "app/qmhost/host_app.h"
#include "host/host.h"
#include "qm_version.h"

// POSIX leaves the declaration of environ to the program. Spawn passes it on, so systemctl and
// xdg-open get the session's variables (display, session bus) as qmhost has them.
extern char** environ;

namespace {

// Printed alone for --help, and after the offending word for an unknown option. Nothing ties it to
// the parsing: main compares each option by hand, so a new option goes in both places.
constexpr char kUsage[] =
    "usage: qmhost [--module PATH] [--listen [ADDR:]PORT] [-c COMMAND]... [--script FILE]...\n"
    "              [--stdin] [--stop-on-error] [--service]\n"
    "       qmhost --open-panel | --version | --help\n"
    "\n"
    "Loads the video kernel module, runs commands and prints every notification\n"
    "as \"event <channel> <code> <arguments>\". Commands come from each -c and\n"
    "--script in the order given; with neither, from standard input (one a line).\n"
    "--stdin reads standard input after them as well. The module is shut down\n"
    "on \"quit\", at the end of the commands, or on SIGINT or SIGTERM.\n"
    "The exit status is 1 when a command of -c or --script failed (they are\n"
    "named at the end); --stop-on-error ends the run at the first of them.\n"
    "One qmhost runs per home and channel: a second one hands its commands to\n"
    "the first (below); where it cannot, it names the first's process and exits\n"
    "with status 1.\n"
    "Type \"help\" for the commands.\n"
    "While a qmhost runs on the same home (the service, or one in another\n"
    "terminal), a new qmhost hands every command to it through its command\n"
    "socket instead of starting a second kernel: the same answers and exit\n"
    "status, its notifications printed here; \"quit\" then ends only this one.\n"
    "\n"
    "  --module PATH  the module to load (default: libDeDOvuzud.so beside qmhost,\n"
    "                 else in ../lib/)\n"
    "  --listen [ADDR:]PORT  serves the browser control panel (ADDR 127.0.0.1 unless\n"
    "                 given; PORT 0 takes a free one) and prints its address with\n"
    "                 the start's token; with -c or --script and no --stdin, qmhost\n"
    "                 then serves until SIGINT or SIGTERM\n"
    "  --service      runs as a service: reads no standard input, serves the\n"
    "                 command socket (and the panel with --listen) until SIGTERM,\n"
    "                 and writes its log lines to standard error for the journal\n"
    "  --open-panel   opens the running panel in the browser, starting the user\n"
    "                 service (qmhost.service) when no qmhost serves one\n"
    "  --version      prints the version\n"
    "Folders: QMHOST_HOME puts settings, lists, thumbnails and logs under one\n"
    "folder; QMHOST_ASSETS names the pictures' folder.\n";

// Runs a program with an argument vector (no shell) and returns its exit
// status, or -1 when it cannot be started.
int Spawn(const char* const* argv) {
    pid_t pid = 0;
    // The program is searched for in PATH, and the array must end with a null pointer.
    // posix_spawnp returns its error number instead of setting errno, hence the test against 0.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ) !=
        0) {
        return -1;
    }
    int status = 0;
    // A signal can interrupt the wait while the child still runs, so EINTR alone repeats it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit status and gives -1 too, so callers that test for
    // anything but 0 count it as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Follows symbolic links. A folder, a FIFO, a missing path and one that cannot be looked at all
// give false.
bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The desktop entry's action: the browser is sent to the panel through the
// running qmhost's private opener file, so the token is never on a command
// line (which every user can read in /proc).
int OpenPanel() {
    const std::string opener = qmhost::RuntimeDir() + "panel.html";
    // The opener file's presence is taken as the sign that a panel is up; with it there, neither
    // the command socket nor the service is touched.
    if (!IsFile(opener)) {
        qmapp::CommandClient probe;
        std::string error;
        // A host that answers here runs without a panel. Starting the service would not help then,
        // since main refuses --service while another host answers on the same home. Only the
        // process id is wanted, so the event callback does nothing.
        if (probe.Connect(
                qmapp::CommandSocketPath(), [](const std::string&, int, const std::string&) {},
                error)) {
            std::fprintf(stderr,
                         "qmhost: the qmhost running on this home (process %d) serves no panel; "
                         "end it, or start it with --listen\n",
                         static_cast<int>(probe.ServerPid()));
            return 1;
        }
        const char* start[] = {"systemctl", "--user", "start", "qmhost.service", nullptr};
        if (Spawn(start) != 0) {
            std::fprintf(stderr,
                         "qmhost: the service did not start (systemctl --user status "
                         "qmhost.service says why)\n");
            return 1;
        }
        // The service may still be loading when systemctl returns, so the file is polled every 50
        // ms for up to 20 s, some 400 looks. The steady clock keeps a change of the system's time
        // from stretching or cutting the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!IsFile(opener) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Looked at once more, so a file that appeared during the last sleep still counts.
        if (!IsFile(opener)) {
            std::fprintf(stderr, "qmhost: the service started but its panel is not up (%s)\n",
                         opener.c_str());
            return 1;
        }
    }
    const char* open[] = {"xdg-open", opener.c_str(), nullptr};
    if (Spawn(open) != 0) {
        std::fprintf(stderr, "qmhost: xdg-open could not open %s in a browser\n", opener.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    qmapp::PanelLibrary panelLibrary;  // loaded for --listen; outlives the app
    qmapp::HostOptions options;
    // These two only record what was given; what it means for standard input is settled after the
    // loop, when the order of the options no longer matters.
    bool sawSource = false;
    bool wantStdin = false;
    // Options take effect in the order given, and --help, --version and --open-panel return at
    // once: what follows them is not looked at, while an error before them ends the run first.
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        // Without a following word, an option that needs one matches no branch and ends in the
        // last else as incomplete: "qmhost -c" does. A following word is taken whatever it looks
        // like, so "-c --stdin" queues the command "--stdin".
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--version") == 0) {
            std::printf("qmhost %s\n", QM_VERSION);
            return 0;
        }
        if (std::strcmp(arg, "--open-panel") == 0) {
            return OpenPanel();
        }
        if (std::strcmp(arg, "--service") == 0) {
            options.service = true;
        } else if (std::strcmp(arg, "--stdin") == 0) {
            wantStdin = true;
        } else if (std::strcmp(arg, "--stop-on-error") == 0) {
            options.stopOnError = true;
        } else if ((std::strcmp(arg, "--module") == 0) && hasValue) {
            options.modulePath = argv[++i];
        } else if ((std::strcmp(arg, "--listen") == 0) && hasValue) {
            // The panel's code is loaded only now: a qmhost without it
            // starts without libsoup and the preview's encoder.
            std::string error;
            if (!panelLibrary.Load(error)) {
                std::fprintf(stderr, "qmhost: --listen: %s\n", error.c_str());
                return 1;
            }
            // ParseAddress is an entry point of the library, so it can only be called after Load.
            // With --listen given twice, the second address replaces the first.
            if (!panelLibrary.ParseAddress(argv[++i], options.panelAddress, error)) {
                std::fprintf(stderr, "qmhost: --listen: %s\n", error.c_str());
                return 2;
            }
            options.panel = &panelLibrary;
        } else if ((std::strcmp(arg, "-c") == 0) && hasValue) {
            // Commands and scripts share one list, which is what keeps their order: "-c a --script
            // f -c b" gives a, f, b.
            options.sources.push_back({qmapp::HostOptions::Source::Kind::kCommand, argv[++i]});
            sawSource = true;
        } else if ((std::strcmp(arg, "--script") == 0) && hasValue) {
            const std::string path = argv[++i];
            // Looked at, not opened: opening a FIFO and closing it again
            // would drop what its writer sent meanwhile.
            struct stat info {};
            // stat comes first and access is skipped when it fails, so errno belongs to the call
            // that failed.
            if (stat(path.c_str(), &info) != 0 || access(path.c_str(), R_OK) != 0) {
                std::fprintf(stderr, "qmhost: cannot read the script %s: %s\n", path.c_str(),
                             std::strerror(errno));
                return 2;
            }
            // Character devices are let through, so a terminal or /dev/null can be a script;
            // folders, sockets and block devices are not.
            if (!S_ISREG(info.st_mode) && !S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode)) {
                std::fprintf(
                    stderr, "qmhost: cannot read the script %s: %s\n", path.c_str(),
                    S_ISDIR(info.st_mode) ? "a folder, not a script" : "not a file or a FIFO");
                return 1;
            }
            options.sources.push_back({qmapp::HostOptions::Source::Kind::kScript, path});
            sawSource = true;
        } else {
            std::fprintf(stderr, "qmhost: unknown or incomplete option \"%s\"\n\n%s", arg, kUsage);
            return 2;
        }
    }
    if (options.service && (sawSource || wantStdin)) {
        std::fputs("qmhost: --service takes no -c, --script or --stdin\n", stderr);
        return 2;
    }
    // No options at all: true. "-c x": false. "-c x --stdin": true. --service: false in every
    // case.
    options.readStdin = !options.service && (!sawSource || wantStdin);
    if (options.service) {
        // The journal takes what a service writes to standard error.
        setenv("QMHOST_LOG_STDERR", "1", 1);
    }
    qmapp::RouteFfmpegLog();
    qmapp::HostApp app;
    // Declared after app, so it is destroyed first: its event callback holds a reference to app.
    qmapp::CommandClient remote;
    std::string error;
    // Three outcomes: true means a host answered, false with a text means one may be there, and
    // false with an empty error means there is none and this process becomes the host.
    if (remote.Connect(
            qmapp::CommandSocketPath(),
            [&app](const std::string& channel, int code, const std::string& line) {
                app.OnRemoteEvent(channel, code, line);
            },
            error)) {
        // A process that only hands its commands on can be neither the service nor the panel's
        // server, so both are refused here.
        if (options.service || options.panel != nullptr) {
            std::fprintf(stderr,
                         "qmhost: a qmhost already runs on this home (process %d): end it first "
                         "(\"systemctl --user stop qmhost\" for the service, \"quit\" in its "
                         "terminal)\n",
                         static_cast<int>(remote.ServerPid()));
            return 1;
        }
        // Points at a local of main, as options.panel does; both stay valid because Run returns
        // before main does.
        options.remote = &remote;
    } else if (!error.empty()) {
        // A host may be there but cannot be reached: never start a second
        // kernel beside it.
        std::fprintf(stderr, "qmhost: %s\n", error.c_str());
        return 1;
    }
    return app.Run(options);
}
