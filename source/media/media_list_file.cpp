#include "source/media/media_list_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/log.h"
#include "host/ridiz.h"
#include "media/media_utils.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"

namespace medialist {

namespace {

const char kListFileName[] = "MediaFileList.dat";
const char kLogFile[] = "QmVVideoSrc.txt";
const char kThumbFolder[] = "ZaDEdiMediaFileThumbnail/";

}  // namespace

bool ReadPathListFile(const std::string& file, std::list<std::string>& paths, const char* module) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    char header[kPathListHeaderSize];
    if (!platform::ReadFully(in, header, sizeof(header))) {
        std::fclose(in);
        return false;
    }
    std::vector<char> buffer(kMaxRecordLength + 1);
    for (size_t records = 0;; ++records) {
        unsigned char length[4];
        if (!platform::ReadFully(in, length, sizeof(length))) {
            break;
        }
        if (records == kMaxRecords) {
            Zt_Log(kLogFile, 2, module,
                   "ReadPathListFile: %s holds more than %zu records; the rest is ignored",
                   file.c_str(), kMaxRecords);
            break;
        }
        const uint32_t n = platform::GetLe32(length);
        if (n > kMaxRecordLength) {
            break;
        }
        if (!platform::ReadFully(in, buffer.data(), n)) {
            break;
        }
        buffer[n] = '\0';
        paths.emplace_back(buffer.data());
    }
    std::fclose(in);
    return true;
}

bool WritePathListFile(const std::string& file, const std::list<std::string>& paths) {
    std::string content(kPathListHeader, kPathListHeaderSize);
    for (const std::string& path : paths) {
        if (path.size() > kMaxRecordLength) {
            continue;
        }
        unsigned char length[4];
        platform::PutLe32(static_cast<uint32_t>(path.size()), length);
        content.append(reinterpret_cast<const char*>(length), sizeof(length));
        content.append(path);
    }

    // errno says why when it fails; the caller reports it.
    return platform::WriteFileAtomically(file, content.data(), content.size(), 0644);
}

std::string MediaListFilePath() {
    return RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_List) + kListFileName;
}

std::string MediaThumbDir() {
    const std::string dir = RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_Thumbnail) + kThumbFolder;
    RiDiz::Dir::MakeDir(dir);
    return dir;
}

std::string MediaThumbPath(const std::string& mediaPath) {
    return MediaThumbDir() +
           RiDiz::Entrypt::GenerateMD5(reinterpret_cast<const unsigned char*>(mediaPath.data()),
                                       static_cast<int>(mediaPath.size())) +
           ".bmp";
}

bool PrepareMediaThumbnail(const std::string& mediaPath, std::string& thumbPath) {
    thumbPath = MediaThumbPath(mediaPath);
    if (RiDiz::Dir::IsExistFile(thumbPath)) {
        return true;
    }
    // A file that opens but yields no picture leaves no bitmap behind: it has
    // no thumbnail either, so the entry is refused like one without video.
    std::string refusal;
    const bool made = MakeVideoThumbnail(mediaPath.c_str(), thumbPath.c_str(), &refusal);
    if (!refusal.empty()) {
        Zt_Log(kLogFile, 2, "MediaUtils", "MakeVideoThumbnail: %s: %s", mediaPath.c_str(),
               refusal.c_str());
    }
    return made && RiDiz::Dir::IsExistFile(thumbPath);
}

}  // namespace medialist
