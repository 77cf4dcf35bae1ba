// qmvcam: the virtual camera's side of the frame channel.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "app/qmvcam/commands.h"
#include "qm_version.h"

namespace {

// Help requests print this to standard output and end with 0; a wrong command line gets it on
// standard error after the problem.
constexpr char kUsage[] =
    "usage: qmvcam --version                      the version\n"
    "       qmvcam grab OUT.png [--timeout-ms N]   the next frame as a PNG (default 5000 ms)\n"
    "       qmvcam stats [--seconds N]             frame rate, intervals, header (default 5 s)\n"
    "       qmvcam view                            the stream in a window (q or Esc ends)\n"
    "       qmvcam v4l2 /dev/videoN [--raw] [--frames N]\n"
    "                                              feeds a v4l2loopback node with YUYV 640x480\n"
    "                                              (--raw: a plain file, no ioctls)\n"
    "The channel's names take QMHOST_VCAM_NAME_PREFIX before them, as the kernel's do.\n";

// Returns 2, which main passes on as the exit status, so a script can tell a wrong command line
// from a command that ran and failed with 1.
int Usage(const std::string& problem) {
    std::cerr << "qmvcam: " << problem << "\n\n" << kUsage;
    return 2;
}

// A whole non-negative number up to `max`, or false.
bool ParseCount(const char* text, long max, long& out) {
    // strtol itself would skip leading spaces and take a sign, so " 5", "+5" and "-1" are refused
    // here, as is an empty text. Null stands for an option given last, without its value.
    if (text == nullptr || *text < '0' || *text > '9') {
        return false;
    }
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it; an old ERANGE would refuse a good number.
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // "50x" stops at the x and is refused. `out` is written only on success, so a default survives
    // a failed parse.
    if (*end != '\0' || errno == ERANGE || value > max) {
        return false;
    }
    out = value;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage("a command is needed");
    }
    const std::string command = argv[1];
    if (command == "--version") {
        std::cout << "qmvcam " << QM_VERSION << "\n";
        return 0;
    }
    if (command == "-h" || command == "--help" || command == "help") {
        std::cout << kUsage;
        return 0;
    }
    // 24 hours are 86,400,000 ms, which fits the unsigned that Grab takes.
    constexpr long kMaxMs = 24L * 3600 * 1000;
    if (command == "grab") {
        std::string path;
        long timeoutMs = 5000;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--timeout-ms") == 0) {
                if (!ParseCount(i + 1 < argc ? argv[++i] : nullptr, kMaxMs, timeoutMs)) {
                    return Usage("--timeout-ms needs a number of milliseconds");
                }
            } else if (path.empty() && argv[i][0] != '-') {
                // A second plain argument is refused rather than replacing the first. A file whose
                // name starts with a dash can be given as ./-name.
                path = argv[i];
            } else {
                return Usage(std::string("unexpected \"") + argv[i] + "\"");
            }
        }
        if (path.empty()) {
            return Usage("grab needs the PNG file to write");
        }
        return qmvcam::Grab(path, static_cast<unsigned>(timeoutMs), std::cout, std::cerr);
    }
    if (command == "stats") {
        long seconds = 5;
        for (int i = 2; i < argc; ++i) {
            // The order matters: `seconds` is tested after ParseCount has set it, and i moves past
            // the value only once all three tests hold.
            if (std::strcmp(argv[i], "--seconds") == 0 &&
                ParseCount(i + 1 < argc ? argv[i + 1] : nullptr, 24L * 3600, seconds) &&
                seconds > 0) {
                ++i;
            } else {
                return Usage("stats takes --seconds N (1 or more)");
            }
        }
        return qmvcam::Stats(static_cast<double>(seconds), std::cout, std::cerr);
    }
    if (command == "view") {
        if (argc != 2) {
            return Usage("view takes no arguments");
        }
        return qmvcam::View(std::cout, std::cerr);
    }
    if (command == "v4l2") {
        qmvcam::FeedOptions options;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--raw") == 0) {
                options.raw = true;
            } else if (std::strcmp(argv[i], "--frames") == 0) {
                // FeedV4l2 writes its first frame before it looks at the limit, so 0 would still
                // write one and is refused. ParseCount yields no negatives, so -1, no limit, comes
                // only from leaving the option out.
                if (!ParseCount(i + 1 < argc ? argv[++i] : nullptr, 1L << 30, options.maxFrames) ||
                    options.maxFrames == 0) {
                    return Usage("--frames needs a number of frames (1 or more)");
                }
            } else if (options.path.empty() && argv[i][0] != '-') {
                options.path = argv[i];
            } else {
                return Usage(std::string("unexpected \"") + argv[i] + "\"");
            }
        }
        if (options.path.empty()) {
            return Usage("v4l2 needs the device node (e.g. /dev/video10) or, with --raw, a file");
        }
        return qmvcam::FeedV4l2(options, std::cout, std::cerr);
    }
    return Usage("unknown command \"" + command + "\"");
}
