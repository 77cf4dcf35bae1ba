/*
 * Stores a play list as length-prefixed path records and keeps one thumbnail bitmap per media
 * path. Reading goes from opening and size check through the header to the records, and whatever
 * was read before a damaged record still counts as success. Writing builds the whole content in
 * memory first and hands it over in one atomic replacement. The thumbnail functions build on one
 * another: folder, then hashed name, then the bitmap made on demand. Nothing is kept in memory
 * between calls; the state is on disk.
 */
#include "source/media/media_list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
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
    std::string why;
    int fd = -1;
    platform::OpenResult opened = platform::OpenRegularFile(file, fd, why);
    struct stat info {};
    // An oversized file is turned into a refusal here, so it takes the same set-aside path below
    // as one that could not be opened. The descriptor must be closed first, as that path returns
    // without touching it.
    if (opened == platform::OpenResult::kOpened &&
        (::fstat(fd, &info) != 0 ||
         static_cast<unsigned long long>(info.st_size) > kMaxListBytes)) {
        ::close(fd);
        why = "larger than " + std::to_string(kMaxListBytes) + " bytes";
        opened = platform::OpenResult::kRefused;
    }
    // A missing file is no error worth telling: nothing is logged and `paths` stays as it was.
    if (opened == platform::OpenResult::kMissing) {
        return false;
    }
    if (opened == platform::OpenResult::kRefused) {
        // Kept for the user: moved aside, or where it cannot be moved left
        // alone (the writer never replaces what it cannot read).
        std::string aside;
        std::string moveWhy;
        const std::string key = std::string("list:") + file;
        if (platform::SetFileAside(file, aside, moveWhy)) {
            qmhost::TellUser(key, kLogFile, module,
                             "cannot read the list " + file + " (" + why + "): moved to " + aside);
        } else {
            qmhost::TellUser(key, kLogFile, module,
                             "cannot read the list " + file + " (" + why + ") nor move it aside (" +
                                 moveWhy + "): left as it is");
        }
        return false;
    }
    // From here the stream owns the descriptor, so fclose alone releases it; only when fdopen
    // fails must it be closed by hand.
    std::FILE* in = ::fdopen(fd, "rb");
    if (in == nullptr) {
        ::close(fd);
        return false;
    }
    char header[kPathListHeaderSize];
    if (!platform::ReadFully(in, header, sizeof(header))) {
        std::fclose(in);
        return false;
    }
    // One buffer serves all records; the extra byte leaves room for the terminator after a path of
    // the full kMaxRecordLength.
    std::vector<char> buffer(kMaxRecordLength + 1);
    for (size_t records = 0;; ++records) {
        unsigned char length[4];
        if (!platform::ReadFully(in, length, sizeof(length))) {
            break;
        }
        // Tested only after another length was read, so a file of exactly kMaxRecords records ends
        // without the log line.
        if (records == kMaxRecords) {
            Zt_Log(kLogFile, 2, module,
                   "ReadPathListFile: %s holds more than %zu records; the rest is ignored",
                   file.c_str(), kMaxRecords);
            break;
        }
        const uint32_t n = platform::GetLe32(length);
        // Without a believable length the start of the next record is unknown, so reading cannot
        // resume further on. The check also keeps the read below within the buffer.
        if (n > kMaxRecordLength) {
            break;
        }
        if (!platform::ReadFully(in, buffer.data(), n)) {
            break;
        }
        // Ends the string at this record, or bytes of a longer path read earlier would follow it.
        // A record of length 0 adds an empty path.
        buffer[n] = '\0';
        paths.emplace_back(buffer.data());
    }
    std::fclose(in);
    return true;
}

bool WritePathListFile(const std::string& file, const std::list<std::string>& paths) {
    // The explicit size leaves out the array's terminating zero, which the reader would take for
    // the first byte of a record length.
    std::string content(kPathListHeader, kPathListHeaderSize);
    for (const std::string& path : paths) {
        if (path.size() > kMaxRecordLength) {
            continue;
        }
        unsigned char length[4];
        // A path of 300 bytes gets the length bytes 2C 01 00 00, so its record takes 304 bytes.
        platform::PutLe32(static_cast<uint32_t>(path.size()), length);
        content.append(reinterpret_cast<const char*>(length), sizeof(length));
        content.append(path);
    }

    // errno says why when it fails; the user is told here, once until a
    // save succeeds again, whichever list it is.
    std::string error;
    const std::string key = "list-write:" + file;
    if (!platform::WriteFileAtomically(file, content.data(), content.size(), 0644, &error)) {
        // Telling the user may itself change errno, so the write's value is put back for the
        // caller.
        const int saved = errno;
        qmhost::TellUser(key, kLogFile, "CMediaFileList",
                         error + "; the list is kept until qmhost ends");
        errno = saved;
        return false;
    }
    qmhost::ClearTold(key);
    return true;
}

std::string MediaListFilePath() {
    return RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_List) + kListFileName;
}

std::string MediaThumbDir() {
    const std::string dir = RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_Thumbnail) + kThumbFolder;
    RiDiz::Dir::MakeDir(dir);
    return dir;
}

// The name depends on the path's bytes, not on the file's content: a different video stored later
// under the same path finds the old bitmap. Each call also goes through MediaThumbDir, so even
// asking for a name may create the folder.
std::string MediaThumbPath(const std::string& mediaPath) {
    return MediaThumbDir() +
           RiDiz::Entrypt::GenerateMD5(reinterpret_cast<const unsigned char*>(mediaPath.data()),
                                       static_cast<int>(mediaPath.size())) +
           ".bmp";
}

// `thumbPath` is filled in on failure too, so only the return value tells whether the bitmap is
// there.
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
