// qmhost's command lines: typed by a user, read from scripts, and sent by the
// browser panel.
#include <sstream>
#include <string>

#include "app/qmhost/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    qmapp::Args words;
    std::string error;
    if (!qmapp::SplitCommandLine(line, words, error)) {
        return 0;
    }
    std::ostringstream out;
    std::ostringstream err;
    qmapp::CommandContext ctx{out, err};
    for (const std::string& word : words) {
        int i = 0;
        double d = 0;
        bool b = false;
        qmapp::ParseInt(word, -1000000, 1000000, i, ctx);
        qmapp::ParseDouble(word, -1e9, 1e9, d, ctx);
        qmapp::ParseOnOff(word, b, ctx);
        // A quoted word must stay on one line, whatever it holds.
        if (qmapp::QuoteWord(word).find_first_of("\r\n") != std::string::npos) {
            __builtin_trap();
        }
    }
    return 0;
}
