#include "app/qmhost/command_line.h"

#include "kernel/i_data_stream.h"

namespace qmapp {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

// `inWord` is kept apart from `word` so that a bare "" counts as an empty word. Quotes may open or
// close in mid-word: a "b c"d "" gives three words, namely a, b cd and an empty one.
bool SplitCommandLine(const std::string& line, Args& words, std::string& error) {
    words.clear();
    size_t end = line.size();
    if (end > 0 && line[end - 1] == '\r') {
        --end;
    }
    size_t i = 0;
    while (i < end && IsBlank(line[i])) {
        ++i;
    }
    if (i < end && line[i] == '#') {
        return true;
    }
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (; i < end; ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < end && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word += line[++i];
            } else {
                word += c;
            }
        } else if (IsBlank(c)) {
            if (inWord) {
                words.push_back(std::move(word));
                word.clear();
                inWord = false;
            }
        } else if (c == '"') {
            quoted = true;
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) {
        // The words already split off are dropped, so a line that fails leaves nothing to run.
        words.clear();
        error = "unterminated quote";
        return false;
    }
    if (inWord) {
        words.push_back(std::move(word));
    }
    return true;
}

std::string PrintableName(const std::string& text) {
    // A leading quote forces the quoted form, so plain output never starts with one and a reader
    // can tell the two apart.
    bool plain = text.empty() || text[0] != '"';
    for (unsigned char c : text) {
        if (c < ' ' || c == 0x7F) {
            plain = false;
            break;
        }
    }
    return plain ? text : QuoteWord(text);
}

std::string QuoteWord(const std::string& text) {
    bool plain = !text.empty();
    // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters.
    for (unsigned char c : text) {
        if (c <= ' ' || c == '"' || c == '\\' || c == 0x7F) {
            plain = false;
            break;
        }
    }
    if (plain) {
        return text;
    }
    std::string quoted = "\"";
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                quoted += "\\\"";
                break;
            case '\\':
                quoted += "\\\\";
                break;
            case '\n':
                quoted += "\\n";
                break;
            case '\r':
                quoted += "\\r";
                break;
            case '\t':
                quoted += "\\t";
                break;
            default:
                if (c < ' ' || c == 0x7F) {
                    static const char kHex[] = "0123456789abcdef";
                    quoted += "\\x";
                    quoted += kHex[c >> 4];
                    quoted += kHex[c & 0xF];
                } else {
                    quoted += static_cast<char>(c);
                }
        }
    }
    quoted += '"';
    return quoted;
}

std::string FormatNotification(const std::string& channel, int code,
                               const std::vector<RiDiz::Variant>& args) {
    std::string line = "event " + channel + " " + std::to_string(code);
    for (const RiDiz::Variant& arg : args) {
        line += ' ';
        const std::string* text = arg.Get<std::string>();
        // An empty argument still prints as "", so the arguments after it keep their place in the
        // line.
        line += text != nullptr ? QuoteWord(*text) : arg.empty() ? QuoteWord("") : arg.ToString();
    }
    return line;
}

Args MaskCommandWords(const Args& words) {
    Args shown = words;
    if (shown.size() >= 3 && shown[0] == "stream") {
        if (shown[1] == "key") {
            for (size_t i = 2; i < shown.size(); ++i) {
                shown[i] = "****";
            }
        } else if (shown[1] == "start") {
            for (size_t i = 2; i < shown.size(); ++i) {
                shown[i] = MaskStreamUrl(shown[i]);
            }
        }
    }
    return shown;
}

std::string MaskCommandLine(const std::string& line) {
    size_t pos = line.find_first_not_of(" \t");
    if (pos == std::string::npos || line.compare(pos, 6, "stream") != 0) {
        return line;
    }
    // "stream", blanks, the operation, then the secret part.
    pos = line.find_first_of(" \t", pos);
    // Each step passes npos on, so a line that ends early comes back whole. For `stream key "abc`
    // the searches stop at 6, 7 and 10, and the first 10 characters are kept: `stream key ****`.
    pos = pos == std::string::npos ? pos : line.find_first_not_of(" \t", pos);
    pos = pos == std::string::npos ? pos : line.find_first_of(" \t", pos);
    if (pos == std::string::npos) {
        return line;
    }
    return line.substr(0, pos) + " ****";
}

}  // namespace qmapp
