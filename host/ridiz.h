// The host's utility library: folders, file tests, strings, charsets, MD5.
// Int results are non-zero on success. Folders returned end with '/'.
#pragma once

#include <string>
#include <vector>

#include "host/data_manager.h"

namespace RiDiz {
namespace Dir {

enum Path_Type {
    QmPath_Picture = 100,    // the program's pictures (assets folder)
    QmPath_List = 101,       // list files
    QmPath_Thumbnail = 109,  // thumbnail folders
};

QMHOST_API std::string GetQmPath(int type);
QMHOST_API int GetQmPath(int type, std::string& out);
QMHOST_API int IsExistFile(const std::string& path);
QMHOST_API int IsDirectory(const std::string& path);
// Creates the folder and any missing parents.
QMHOST_API int MakeDir(const std::string& path);
QMHOST_API int RemoveFile(const std::string& path);
QMHOST_API int GetFileNameWithoutExtension(const std::string& path, std::string& out);
// Files in `folder` whose names match the wildcard `pattern` ('*', '?').
// flag 1: full paths, sorted by name; otherwise bare names, sorted.
QMHOST_API int FindAllFiles(std::vector<std::string>& out, const std::string& folder,
                            const std::string& pattern, int flag);
QMHOST_API std::string GetCurrentPath();
QMHOST_API int GetLargestFreeBytesDisk(std::string& out);

}  // namespace Dir

namespace StringUtility {
QMHOST_API std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Splits at any of `delimiters`; empty pieces are dropped. Returns the count.
QMHOST_API int Tokenize(const std::string& text, const std::string& delimiters,
                        std::vector<std::string>& out);
QMHOST_API std::string Str2Upper(const std::string& text);
}  // namespace StringUtility

namespace Charset {
// UTF-8 to wide (UTF-32) and back; invalid bytes become U+FFFD.
QMHOST_API std::wstring String2WString(const std::string& text);
QMHOST_API std::string WString2String(const std::wstring& text);
}  // namespace Charset

namespace Entrypt {
// The MD5 digest of the bytes as 32 lower-case hex digits.
QMHOST_API std::string GenerateMD5(const unsigned char* data, int length);
}  // namespace Entrypt

}  // namespace RiDiz
