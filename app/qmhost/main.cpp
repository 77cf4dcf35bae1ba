// qmhost: the host program of the video kernel module.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/qmhost/ffmpeg_log.h"
#include "app/qmhost/host_app.h"

namespace {

constexpr char kUsage[] =
    "usage: qmhost [--module PATH] [--listen [ADDR:]PORT] [-c COMMAND]... [--script FILE]...\n"
    "              [--stdin] [--stop-on-error]\n"
    "\n"
    "Loads the video kernel module, runs commands and prints every notification\n"
    "as \"event <channel> <code> <arguments>\". Commands come from each -c and\n"
    "--script in the order given; with neither, from standard input (one a line).\n"
    "--stdin reads standard input after them as well. The module is shut down\n"
    "on \"quit\", at the end of the commands, or on SIGINT or SIGTERM.\n"
    "The exit status is 1 when a command of -c or --script failed (they are\n"
    "named at the end); --stop-on-error ends the run at the first of them.\n"
    "One qmhost runs per home and channel: a second one names the first's process\n"
    "and exits with status 1.\n"
    "Type \"help\" for the commands.\n"
    "\n"
    "  --module PATH  the module to load (default: libDeDOvuzud.so beside qmhost,\n"
    "                 else in ../lib/)\n"
    "  --listen [ADDR:]PORT  serves the browser control panel (ADDR 127.0.0.1 unless\n"
    "                 given; PORT 0 takes a free one) and prints its address with\n"
    "                 the start's token; with -c or --script and no --stdin, qmhost\n"
    "                 then serves until SIGINT or SIGTERM\n"
    "Folders: QMHOST_HOME puts settings, lists, thumbnails and logs under one\n"
    "folder; QMHOST_ASSETS names the pictures' folder.\n";

}  // namespace

int main(int argc, char** argv) {
    qmapp::PanelLibrary panelLibrary;  // loaded for --listen; outlives the app
    qmapp::HostOptions options;
    bool sawSource = false;
    bool wantStdin = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(arg, "--stdin") == 0) {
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
            if (!panelLibrary.ParseAddress(argv[++i], options.panelAddress, error)) {
                std::fprintf(stderr, "qmhost: --listen: %s\n", error.c_str());
                return 2;
            }
            options.panel = &panelLibrary;
        } else if ((std::strcmp(arg, "-c") == 0) && hasValue) {
            options.sources.push_back({qmapp::HostOptions::Source::Kind::kCommand, argv[++i]});
            sawSource = true;
        } else if ((std::strcmp(arg, "--script") == 0) && hasValue) {
            const std::string path = argv[++i];
            // Looked at, not opened: opening a FIFO and closing it again
            // would drop what its writer sent meanwhile.
            struct stat info {};
            if (stat(path.c_str(), &info) != 0 || access(path.c_str(), R_OK) != 0) {
                std::fprintf(stderr, "qmhost: cannot read the script %s: %s\n", path.c_str(),
                             std::strerror(errno));
                return 2;
            }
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
    options.readStdin = !sawSource || wantStdin;
    qmapp::RouteFfmpegLog();
    qmapp::HostApp app;
    return app.Run(options);
}
