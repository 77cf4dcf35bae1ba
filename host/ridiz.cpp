// The host's utility library.
#include "host/ridiz.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <filesystem>

extern "C" {
#include <libavutil/md5.h>
}

#include "host/host.h"

namespace fs = std::filesystem;

namespace RiDiz {
namespace Dir {

std::string GetQmPath(int type) {
    std::string dir;
    GetQmPath(type, dir);
    return dir;
}

int GetQmPath(int type, std::string& out) {
    switch (type) {
        case QmPath_Picture:
            out = qmhost::AssetsDir();
            return 1;
        case QmPath_List:
            out = qmhost::ListDir();
            break;
        case QmPath_Thumbnail:
            out = qmhost::ThumbnailDir();
            break;
        default:
            return 0;
    }
    // Callers append file names and write at once: the folder must exist.
    MakeDir(out);
    return 1;
}

int IsExistFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int IsDirectory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

int MakeDir(const std::string& path) {
    if (path.empty()) {
        return 0;
    }
    std::error_code ec;
    fs::create_directories(path, ec);
    return IsDirectory(path);
}

int RemoveFile(const std::string& path) {
    std::error_code ec;
    return IsExistFile(path) && fs::remove(path, ec) ? 1 : 0;
}

int GetFileNameWithoutExtension(const std::string& path, std::string& out) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        return 0;
    }
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) {
        name.resize(dot);
    }
    out = name;
    return 1;
}

int FindAllFiles(std::vector<std::string>& out, const std::string& folder,
                 const std::string& pattern, int flag) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return 0;
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : it) {
        if (!entry.is_regular_file(ec)) {
            continue;
        }
        const std::string name = entry.path().filename().string();
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    std::string base = folder;
    if (!base.empty() && base.back() != '/') {
        base += '/';
    }
    for (const std::string& name : names) {
        out.push_back(flag == 1 ? base + name : name);
    }
    return 1;
}

std::string GetCurrentPath() {
    return qmhost::AssetsDir();
}

int GetLargestFreeBytesDisk(std::string& out) {
    out = qmhost::VideosDir();
    return MakeDir(out);
}

}  // namespace Dir

namespace StringUtility {

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (length > 0) {
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return text;
}

int Tokenize(const std::string& text, const std::string& delimiters,
             std::vector<std::string>& out) {
    int count = 0;
    size_t start = text.find_first_not_of(delimiters);
    while (start != std::string::npos) {
        const size_t end = text.find_first_of(delimiters, start);
        out.push_back(text.substr(start, end == std::string::npos ? end : end - start));
        ++count;
        start = end == std::string::npos ? end : text.find_first_not_of(delimiters, end);
    }
    return count;
}

std::string Str2Upper(const std::string& text) {
    std::string upper = text;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

}  // namespace StringUtility

namespace Charset {
namespace {
constexpr char32_t kReplacement = 0xFFFD;
}

std::wstring String2WString(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        int extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, cp = c & 0x07, min = 0x10000;
        } else {
            out.push_back(static_cast<wchar_t>(kReplacement));
            ++i;
            continue;
        }
        size_t j = 1;
        for (; j <= static_cast<size_t>(extra); ++j) {
            if (i + j >= n || (s[i + j] & 0xC0) != 0x80) {
                break;
            }
            cp = (cp << 6) | (s[i + j] & 0x3F);
        }
        if (j <= static_cast<size_t>(extra) || cp < min || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            i += j;  // skip the lead and the continuation bytes seen
            continue;
        }
        out.push_back(static_cast<wchar_t>(cp));
        i += j;
    }
    return out;
}

std::string WString2String(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t w : text) {
        char32_t cp = static_cast<char32_t>(w);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = kReplacement;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace Charset

namespace Entrypt {

std::string GenerateMD5(const unsigned char* data, int length) {
    uint8_t digest[16];
    av_md5_sum(digest, data, length > 0 && data != nullptr ? length : 0);
    static const char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace Entrypt
}  // namespace RiDiz
