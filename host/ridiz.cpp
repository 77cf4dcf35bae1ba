// The host's utility library.
#include "host/ridiz.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/host.h"

namespace fs = std::filesystem;

namespace RiDiz {
namespace Dir {

std::string GetQmPath(int type) {
    std::string dir;
    GetQmPath(type, dir);
    return dir;
}

// An unknown type returns 0 and leaves out untouched, so the overload above yields an empty string
// for it. The pictures folder returns early and is not created. For the others the result of
// MakeDir is not passed on: 1 means the type was known.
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

// stat follows symbolic links, so a link to a regular file counts as one, and a dangling link does
// not.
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
    // create_directories returns false for a folder that already exists, so its result cannot tell
    // success. The test below decides, and also gives 0 when a plain file has that name.
    fs::create_directories(path, ec);
    return IsDirectory(path);
}

int RemoveFile(const std::string& path) {
    std::error_code ec;
    // The test comes first because fs::remove would also delete an empty folder.
    return IsExistFile(path) && fs::remove(path, ec) ? 1 : 0;
}

int GetFileNameWithoutExtension(const std::string& path, std::string& out) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        return 0;
    }
    const size_t dot = name.find_last_of('.');
    // Only the last extension goes: "a/b.tar.gz" gives "b.tar". A dot in first place is part of
    // the name, so ".profile" stays whole. A path ending in '/' has no name and returned 0 above.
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
        // Case is ignored, so "*.jpg" also finds "A.JPG".
        if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
            names.push_back(name);
        }
    }
    // A directory iterator promises no order, so the names are sorted here by byte value. They are
    // then appended to out, which keeps what it already held.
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

// Answers with the videos folder and creates it if needed. When that fails the result is 0, but
// out still holds the path.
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
    // A null buffer of size 0 only measures. The copy is consumed here, so args can still serve
    // the real pass below.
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

// For "a,,b" and "," the pieces are "a" and "b" and the result is 2: after each piece the search
// skips the whole run of delimiters. Pieces are appended to out without clearing it, and the count
// covers only this call.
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
        // Only ASCII letters change, whatever the locale, so the bytes of multi-byte UTF-8
        // characters pass through intact.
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
        // The smallest code point that needs this many bytes; a lower result is an overlong form
        // and is rejected. C0 80 decodes to 0, below 0x80, and becomes U+FFFD.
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
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC. The loop
        // stops at the first byte that does not fit, so j ends as the number of bytes used. For E2
        // 82 41 that is 2: one U+FFFD is written, and 41 is then read as 'A'.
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
        // The cast to an unsigned type turns a negative wchar_t into a huge value, which the range
        // test replaces. Surrogates are replaced too, as UTF-8 may not encode them.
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
            // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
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
namespace {

// MD5 (RFC 1321) here rather than from a codec library: the host's
// libraries then load nothing of FFmpeg's, and a host program starts faster.
class Md5 {
  public:
    // Collects input into 64-byte blocks and hashes each as it fills. After 100 bytes, one block
    // is hashed and 36 bytes wait in m_aBlock. Between calls m_nFill stays below 64, which Final
    // relies on.
    void Update(const uint8_t* data, size_t length) {
        m_nBytes += length;
        while (length > 0) {
            const size_t take = std::min(length, sizeof m_aBlock - m_nFill);
            std::memcpy(m_aBlock + m_nFill, data, take);
            m_nFill += take;
            data += take;
            length -= take;
            if (m_nFill == sizeof m_aBlock) {
                Block(m_aBlock);
                m_nFill = 0;
            }
        }
    }

    void Final(uint8_t digest[16]) {
        // Taken before the padding, because Update counts the padding bytes in m_nBytes as well.
        const uint64_t bits = m_nBytes * 8;
        static const uint8_t kPad[64] = {0x80};
        // Pads to 56 bytes modulo 64, leaving room for the 8-byte length that completes the last
        // block. A fill of 3 takes 53 bytes; a fill of 56 takes 64, the most possible and exactly
        // the size of kPad.
        const size_t padding = m_nFill < 56 ? 56 - m_nFill : 120 - m_nFill;
        Update(kPad, padding);
        uint8_t tail[8];
        for (int i = 0; i < 8; ++i) {
            tail[i] = static_cast<uint8_t>(bits >> (8 * i));
        }
        Update(tail, 8);
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 4; ++j) {
                digest[4 * i + j] = static_cast<uint8_t>(m_aState[i] >> (8 * j));
            }
        }
    }

  private:
    // n must lie between 1 and 31, since a shift by 32 is undefined; kShifts stays within that
    // range.
    static uint32_t Rotate(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

    void Block(const uint8_t* block) {
        static const uint32_t kSines[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
            0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
            0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
            0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
            0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
            0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
            0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
            0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
            0xeb86d391};
        static const int kShifts[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
        uint32_t words[16];
        for (int i = 0; i < 16; ++i) {
            // Built byte by byte, lowest first as MD5 requires, so the result does not depend on
            // the machine's byte order or the block's alignment.
            words[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
                       uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
        }
        uint32_t a = m_aState[0], b = m_aState[1], c = m_aState[2], d = m_aState[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            switch (i / 16) {
                case 0:
                    f = (b & c) | (~b & d);
                    g = i;
                    break;
                case 1:
                    f = (d & b) | (~d & c);
                    g = (5 * i + 1) % 16;
                    break;
                case 2:
                    f = b ^ c ^ d;
                    g = (3 * i + 5) % 16;
                    break;
                default:
                    f = c ^ (b | ~d);
                    g = (7 * i) % 16;
                    break;
            }
            const uint32_t next = d;
            d = c;
            c = b;
            // Each group of 16 steps has its own row of four shifts. Step 17 is in row 1, column
            // 1, so it rotates by kShifts[5], which is 9, and uses word (5 * 17 + 1) % 16 = 6.
            b += Rotate(a + f + kSines[i] + words[g], kShifts[(i / 16) * 4 + i % 4]);
            a = next;
        }
        // Adding to the previous state chains the blocks, so they must be hashed in order.
        m_aState[0] += a;
        m_aState[1] += b;
        m_aState[2] += c;
        m_aState[3] += d;
    }

    uint32_t m_aState[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint8_t m_aBlock[64] = {};
    size_t m_nFill = 0;
    uint64_t m_nBytes = 0;
};

}  // namespace

std::string GenerateMD5(const unsigned char* data, int length) {
    uint8_t digest[16];
    Md5 md5;
    // Null data or a length of 0 or less gives the digest of empty input. Testing before the cast
    // keeps a negative length from becoming a huge size_t.
    if (data != nullptr && length > 0) {
        md5.Update(data, static_cast<size_t>(length));
    }
    md5.Final(digest);
    static const char kHex[] = "0123456789abcdef";
    std::string text(32, '0');
    for (int i = 0; i < 16; ++i) {
        // The high half of the byte comes first: 0x4F is written as "4f".
        text[2 * i] = kHex[digest[i] >> 4];
        text[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return text;
}

}  // namespace Entrypt
}  // namespace RiDiz
