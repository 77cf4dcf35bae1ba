/*
 * Keeps the lists of records on disk, names and creates the record files, and moves them. Loading
 * goes from the list file's path through the parser, then checks each path, finds or makes its
 * thumbnail, measures its length, and saves the list again when an entry was dropped or the file
 * was faulty. Saving goes the other way, through one atomic write. A new record takes its folder
 * from the configuration and its name from the clock, and its empty file is created at once to
 * claim that name. No state is kept here between calls, so callers do their own locking; several
 * failure paths leave the reason in errno for them.
 */
#include "record/record_list_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "gfx/picture.h"
#include "host/config_manager.h"
#include "host/log.h"
#include "host/ridiz.h"
#include "host/variant_types.h"
#include "media/media_utils.h"
#include "platform/byte_order.h"
#include "platform/file_io.h"

namespace recordlist {

namespace {

const char kLogFile[] = "DeDOvuzud.txt";
const char kModule[] = "CRecordList";
const char kSection[] = "VSRecord";
const char kListFolder[] = "Record/Dat/";
const char kDefaultFolder[] = "RuROrezuz/";
// Two records in one millisecond, or of the same date in another year, share
// a stamp; this many suffixes are far more than either can need.
constexpr int kMaxNameSuffix = 10000;
constexpr int kThumbJpegQuality = 90;

// A range test, so it relies on the three kinds having consecutive values with video lowest and
// image highest. A kind added outside that range is refused here, and the switches below give it
// an empty string.
bool ValidKind(int kind) {
    return kind >= RecordType_Video && kind <= RecordType_Image;
}

// These names are already on users' disks: under a changed name LoadRecordList would find no file
// and start with an empty list.
const char* ListFileName(int kind) {
    switch (kind) {
        case RecordType_Video:
            return "VideoList.dat";
        case RecordType_Audio:
            return "AudioList.dat";
        case RecordType_Image:
            return "ImageList.dat";
    }
    return "";
}

const char* DirKey(int kind) {
    switch (kind) {
        case RecordType_Video:
            return "VideoDir";
        case RecordType_Audio:
            return "AudioDir";
        case RecordType_Image:
            return "ImageDir";
    }
    return "";
}

const char* KindFolder(int kind) {
    switch (kind) {
        case RecordType_Video:
            return "Video/";
        case RecordType_Audio:
            return "Audio/";
        case RecordType_Image:
            return "Image/";
    }
    return "";
}

// An empty string stays empty, because adding the slash would turn "no folder" into "/", the root
// of the file system.
std::string WithSlash(std::string dir) {
    if (!dir.empty() && dir.back() != '/') {
        dir += '/';
    }
    return dir;
}

// Copies `from` to a file created exclusively at `to`, flushed to disk. On
// failure nothing is left at `to`.
bool CopyFileExclusive(const std::string& from, const std::string& to,
                       const CopyProgress& progress) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return false;
    }
    struct stat info {};
    const mode_t mode = ::fstat(in, &info) == 0 ? (info.st_mode & 07777) : 0644;
    // O_EXCL makes the open fail with EEXIST when the target exists, so a file that appeared since
    // the rename attempt is not overwritten. The copy asks for the source's permission bits, or
    // 0644 when they could not be read.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out < 0) {
        // close may change errno, and the caller needs the reason the open failed.
        const int error = errno;
        ::close(in);
        errno = error;
        return false;
    }
    bool ok = true;
    const uint64_t total = static_cast<uint64_t>(info.st_size);
    uint64_t copied = 0;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        // A signal that interrupts the read before any byte arrives is no failure, so the read is
        // repeated. Below, 0 means the end of the file and any other negative result fails the
        // copy.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        if (!platform::WriteFully(out, buffer.data(), static_cast<size_t>(got))) {
            ok = false;
            break;
        }
        copied += static_cast<uint64_t>(got);
        if (progress) {
            // Called after each chunk of at most 1 MiB. The larger of the two numbers goes out as
            // the total, so a source that grew during the copy stays within 100 percent: 10 MiB
            // expected and 11 copied is reported as 11 of 11.
            progress(copied, std::max(total, copied));
        }
    }
    // The data must be on disk before success is reported, since MoveFileNoReplace then deletes
    // the original. A failing close counts as a failed copy too, as some file systems report write
    // errors only there.
    ok = ok && ::fsync(out) == 0;
    const int error = errno;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok) {
        ::unlink(to.c_str());
        errno = error;
    }
    return ok;
}

}  // namespace

// Appends to `paths` as it reads, and leaves what it has there when it returns kBad, so
// LoadRecordList can keep the records before a fault. A missing file has its own result because it
// is normal before the first save. `why` may be null, and is not set for a missing file.
ReadResult ReadRecordListFile(const std::string& file, std::vector<std::string>& paths,
                              std::string* why) {
    std::string reason;
    int fd = -1;
    switch (platform::OpenRegularFile(file, fd, reason)) {
        case platform::OpenResult::kMissing:
            return ReadResult::kMissing;
        case platform::OpenResult::kRefused:
            if (why != nullptr) {
                *why = reason;
            }
            return ReadResult::kRefused;
        case platform::OpenResult::kOpened:
            break;
    }
    const auto bad = [why](const std::string& text) {
        if (why != nullptr) {
            *why = text;
        }
        return ReadResult::kBad;
    };
    struct stat info {};
    // The size is bounded before anything is read, so a huge file under this name costs no time or
    // memory.
    if (::fstat(fd, &info) != 0 || static_cast<unsigned long long>(info.st_size) > kMaxListBytes) {
        ::close(fd);
        return bad("larger than " + std::to_string(kMaxListBytes) + " bytes");
    }
    const uint64_t fileSize = static_cast<uint64_t>(info.st_size);
    // From here the stream owns the descriptor: fclose closes both, and only a failed fdopen
    // leaves fd to be closed by hand.
    std::FILE* in = ::fdopen(fd, "rb");
    if (in == nullptr) {
        ::close(fd);
        return bad(std::strerror(errno));
    }
    char header[kListHeaderSize];
    unsigned char count[4];
    if (!platform::ReadFully(in, header, sizeof header) ||
        !platform::ReadFully(in, count, sizeof count)) {
        std::fclose(in);
        return bad("shorter than its header");
    }
    const uint32_t expected = platform::GetLe32(count);
    // Every record takes at least its 4-byte length, so a count the file's
    // length cannot hold is wrong before anything is read.
    const uint64_t room = (fileSize - kListHeaderSize - 4) / 4;
    // Header and count have been read by now, so the subtraction above does not wrap below zero.
    // With 40 bytes after the count there is room for at most 10 records, and a count of 11 is
    // refused before the reserve below allocates for it.
    if (expected > kMaxListRecords || expected > room) {
        std::fclose(in);
        return bad("claims " + std::to_string(expected) + " records");
    }
    paths.reserve(expected);
    uint32_t read = 0;
    std::string fault;
    // One byte beyond the longest record, for the terminator written at buffer[n].
    std::vector<char> buffer(kMaxRecordLength + 1);
    for (;;) {
        unsigned char length[4];
        const size_t got = std::fread(length, 1, sizeof length, in);
        // The list ends properly only between two records, where no byte is left. One to three
        // bytes here are the start of a length that was cut off.
        if (got != sizeof length) {
            if (got != 0) {
                fault = "a record's length is cut short";
            }
            break;
        }
        // Records past the count are kept (the count is what is wrong), but
        // no more than the bound: a file of zeros would give millions of
        // empty ones.
        if (read == kMaxListRecords) {
            fault = "more than " + std::to_string(kMaxListRecords) + " records";
            break;
        }
        const uint32_t n = platform::GetLe32(length);
        if (n > kMaxRecordLength || !platform::ReadFully(in, buffer.data(), n)) {
            fault = n > kMaxRecordLength ? "a record of " + std::to_string(n) + " bytes"
                                         : "a record is cut short";
            break;
        }
        // The path is taken as a C string, so it ends at the first zero byte even if the record is
        // longer. A length of 0 gives an empty path, which still counts as a record.
        buffer[n] = '\0';
        paths.emplace_back(buffer.data());
        ++read;
    }
    std::fclose(in);
    // Compared only when nothing else went wrong, so the first fault is the one reported. Seven
    // records under a count of 5 give "7 records of 5" and kBad, with all seven paths handed over.
    if (fault.empty() && read != expected) {
        fault = std::to_string(read) + " records of " + std::to_string(expected);
    }
    return fault.empty() ? ReadResult::kRead : bad(fault);
}

// Writes the layout the reader expects: header, record count, then each path behind its length,
// both numbers as 4 little-endian bytes. The path "abc" becomes 03 00 00 00 61 62 63.
bool WriteRecordListFile(const std::string& file, const std::vector<std::string>& paths,
                         std::string* error) {
    std::string body;
    uint32_t count = 0;
    for (const std::string& path : paths) {
        // The reader stops at a record above this length and would lose every one after it, so
        // such a path is left out. That is why the body is built first: the count must be that of
        // the records really written.
        if (path.size() > kMaxRecordLength) {
            continue;
        }
        platform::AppendLe32(body, static_cast<uint32_t>(path.size()));
        body.append(path);
        ++count;
    }
    std::string content(kListHeader, kListHeaderSize);
    platform::AppendLe32(content, count);
    content += body;

    return platform::WriteFileAtomically(file, content.data(), content.size(), 0644, error);
}

// Also creates the folder, so the result can be written to directly. An unknown kind gives an
// empty path, which loading and saving both take as nothing to do.
std::string RecordListFilePath(int kind) {
    if (!ValidKind(kind)) {
        return {};
    }
    const std::string dir = RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_List) + kListFolder;
    RiDiz::Dir::MakeDir(dir);
    return dir + ListFileName(kind);
}

// An unknown kind gets the root itself, without the record folders.
std::string GetDefaultRecordDir(int kind) {
    std::string root;
    RiDiz::Dir::GetLargestFreeBytesDisk(root);
    root = WithSlash(root);
    const std::string dir = ValidKind(kind) ? root + kDefaultFolder + KindFolder(kind) : root;
    RiDiz::Dir::MakeDir(dir);
    return dir;
}

std::string RecordDir(int kind) {
    if (!ValidKind(kind)) {
        return GetDefaultRecordDir(kind);
    }
    const char* key = DirKey(kind);
    std::string dir;
    AfxGetConfigManager()->GetString(kSection, key, dir);
    // A configured folder that is gone is created again. If that fails, or none was set, the
    // default takes its place and is stored, so the next call starts from it.
    if (!dir.empty() && (RiDiz::Dir::IsDirectory(dir) || RiDiz::Dir::MakeDir(dir))) {
        // Used as a prefix: without its '/' the records would land beside
        // the folder instead of in it.
        return WithSlash(dir);
    }
    dir = GetDefaultRecordDir(kind);
    AfxGetConfigManager()->SetString(kSection, key, dir, 0);
    return dir;
}

const char* RecordExtension(int kind) {
    switch (kind) {
        case RecordType_Video:
            return ".flv";
        case RecordType_Audio:
            return ".mp3";
        case RecordType_Image:
            return ".jpg";
    }
    return "";
}

// 7 March, 14:05:09 and 42 ms gives "0307_1405090042". tm_mon counts from 0, hence the + 1; the
// milliseconds fill four digits.
std::string RecordStamp(const std::tm& local, int milliseconds) {
    return RiDiz::StringUtility::Format("%02d%02d_%02d%02d%02d%04d", local.tm_mon + 1,
                                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                        milliseconds);
}

// Leaves an empty file behind on purpose: creating it exclusively claims the name in one step,
// where a test followed by a create could let two records take the same one. `dir` must end in
// '/'. Names run stamp.flv, stamp_1.flv, stamp_2.flv and so on.
bool CreateRecordFile(const std::string& dir, const std::string& stamp, const char* extension,
                      std::string& path) {
    for (int suffix = 0; suffix <= kMaxNameSuffix; ++suffix) {
        std::string candidate = dir + stamp;
        if (suffix > 0) {
            candidate += "_" + std::to_string(suffix);
        }
        candidate += extension;
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            path = candidate;
            return true;
        }
        // Only a taken name is worth another suffix. A full disk or a missing folder would fail
        // the same way each time, so errno goes straight back to the caller.
        if (errno != EEXIST) {
            return false;
        }
    }
    errno = EEXIST;
    return false;
}

bool NewRecordPath(int kind, std::string& path) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    localtime_r(&now.tv_sec, &local);
    return CreateRecordFile(RecordDir(kind), RecordStamp(local, int(now.tv_nsec / 1000000)),
                            RecordExtension(kind), path);
}

// The name is the MD5 of the path's text, not of the file's content. The same path finds its
// thumbnail again at the next load, while a renamed or moved record gets a different thumbnail
// path. Sound records have none and get an empty string.
std::string RecordThumbPath(const std::string& path, int kind) {
    const char* folder = nullptr;
    const char* extension = nullptr;
    if (kind == RecordType_Video) {
        folder = "RecordThumbnailVideo/";
        extension = ".bmp";
    } else if (kind == RecordType_Image) {
        folder = "RecordThumbnailImage/";
        extension = ".jpg";
    } else {
        return {};
    }
    // Linux has no short names: the folder is its own long form.
    const std::string dir = RiDiz::Dir::GetQmPath(RiDiz::Dir::QmPath_Thumbnail) + folder;
    RiDiz::Dir::MakeDir(dir);
    return dir +
           RiDiz::Entrypt::GenerateMD5(reinterpret_cast<const unsigned char*>(path.data()),
                                       static_cast<int>(path.size())) +
           extension;
}

bool MakeImageThumbnail(const std::string& source, const std::string& destination, int width,
                        int height) {
    gfx::Bitmap picture;
    // The source is decoded before the destination is looked at, so an unreadable picture fails
    // even when its thumbnail exists.
    if (!gfx::LoadPicture(source, picture)) {
        return false;
    }
    if (RiDiz::Dir::IsExistFile(destination)) {
        return true;
    }
    return gfx::SaveJpeg(gfx::MakeThumbnail(picture, width, height), destination,
                         kThumbJpegQuality);
}

// Walks the FLV tags itself and takes the end of the last sound frame. A last sound tag stamped
// 9985 ms ends at 9985 + 23.2 = 10008.2 ms, which gives 10.008 s. Other extensions, and files that
// yield no end, go to GetMediaFileDuration.
double RecordFileSeconds(const std::string& path) {
    if (RecordExtension(RecordType_Video) != path.substr(path.size() > 4 ? path.size() - 4 : 0)) {
        return GetMediaFileDuration(path.c_str());
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return GetMediaFileDuration(path.c_str());
    }
    // Sound frames of 1024 samples, pictures at 20 a second: a tag's stamp
    // is where its frame starts.
    constexpr double kSoundFrameMs = 1024 * 1000.0 / 44100;
    constexpr double kPictureMs = 50;
    unsigned char header[9];
    double soundEnd = -1;
    double pictureEnd = -1;
    if (platform::ReadFully(in, header, sizeof header) && std::memcmp(header, "FLV", 3) == 0) {
        // Bytes 5 to 8 of the FLV header hold, high byte first, the offset where the tags begin.
        const long first = static_cast<long>(uint32_t{header[5]} << 24 | uint32_t{header[6]} << 16 |
                                             uint32_t{header[7]} << 8 | header[8]);
        std::fseek(in, first, SEEK_SET);
        unsigned char tag[15];  // the previous tag's size, then the tag's header
        while (platform::ReadFully(in, tag, sizeof tag)) {
            const long size =
                static_cast<long>(uint32_t{tag[5]} << 16 | uint32_t{tag[6]} << 8 | tag[7]);
            // The stamp's low 24 bits come first and its top byte follows them, so tag[11] is
            // shifted highest. Without it, stamps would start again from 0 after 16777216 ms,
            // about 4.7 hours.
            const double ms = static_cast<double>(uint32_t{tag[11]} << 24 | uint32_t{tag[8]} << 16 |
                                                  uint32_t{tag[9]} << 8 | tag[10]);
            // Only a tag the file holds whole counts.
            if (std::fseek(in, size - 1, SEEK_CUR) != 0 || std::fgetc(in) == EOF) {
                break;
            }
            // Type 8 is sound and 9 is picture. An AAC tag starts with 2 bytes of its own and an
            // H.264 tag with 5, so a tag no longer than that carries no frame and must not extend
            // the length.
            if ((tag[4] & 0x1F) == 8 && size > 2) {
                soundEnd = std::max(soundEnd, ms + kSoundFrameMs);
            } else if ((tag[4] & 0x1F) == 9 && size > 5) {
                pictureEnd = std::max(pictureEnd, ms + kPictureMs);
            }
        }
    }
    std::fclose(in);
    // Sound decides whenever there is any; the pictures' end serves only a file without sound.
    const double end = soundEnd >= 0 ? soundEnd : pictureEnd;
    // A file of another kind under the name (or an FLV of no tags): what
    // FFmpeg reads of it.
    return end > 0 ? end / 1000.0 : GetMediaFileDuration(path.c_str());
}

int ListedSeconds(double seconds) {
    // Checked before the conversion, because lround and the cast have no defined result for a NaN
    // or a number out of range. 2.5 becomes 3, and 0.4 becomes 0, the same value as an unknown
    // length.
    if (!std::isfinite(seconds) || seconds < 0 ||
        seconds >= static_cast<double>(std::numeric_limits<int>::max())) {
        return 0;
    }
    return static_cast<int>(std::lround(seconds));
}

// A missing list file gives an empty result and is not created here. The list is written back only
// if a record was dropped or the old file was set aside.
std::vector<LoadedRecord> LoadRecordList(int kind) {
    std::vector<LoadedRecord> kept;
    const std::string file = RecordListFilePath(kind);
    if (file.empty()) {
        return kept;
    }
    std::vector<std::string> paths;
    std::string why;
    const ReadResult result = ReadRecordListFile(file, paths, &why);
    bool rewrite = false;
    if (result == ReadResult::kBad || result == ReadResult::kRefused) {
        // Kept for whoever wants to look; the records before the fault stay.
        std::string aside;
        std::string moveWhy;
        if (!platform::SetFileAside(file, aside, moveWhy)) {
            // Left in place, and the writer never replaces what it cannot
            // read, so the records in it are not saved over.
            qmhost::TellUser("list:" + file, kLogFile, kModule,
                             "cannot read the list " + file + " (" + why + ") nor move it aside (" +
                                 moveWhy + "): left as it is; its records are not shown");
            return kept;
        }
        qmhost::TellUser("list:" + file, kLogFile, kModule,
                         "cannot read the list " + file + " (" + why + "): moved to " + aside +
                             "; " + std::to_string(paths.size()) + " records kept");
        rewrite = true;
    }
    for (const std::string& path : paths) {
        if (!RiDiz::Dir::IsExistFile(path)) {
            rewrite = true;
            continue;
        }
        LoadedRecord record;
        record.strFilePath = path;
        if (kind == RecordType_Video || kind == RecordType_Image) {
            record.strThumbPath = RecordThumbPath(path, kind);
            if (!RiDiz::Dir::IsExistFile(record.strThumbPath)) {
                std::string refusal;
                const bool made =
                    kind == RecordType_Video
                        ? MakeVideoThumbnail(path.c_str(), record.strThumbPath.c_str(), &refusal) &&
                              RiDiz::Dir::IsExistFile(record.strThumbPath)
                        : MakeImageThumbnail(path, record.strThumbPath, kThumbFromFileWidth,
                                             kThumbFromFileHeight);
                if (!refusal.empty()) {
                    Zt_Log(kLogFile, 2, kModule, "MakeVideoThumbnail: %s: %s", path.c_str(),
                           refusal.c_str());
                }
                // A video or picture without a thumbnail is dropped from the list; the record's
                // own file stays where it is.
                if (!made) {
                    rewrite = true;
                    continue;
                }
            }
        }
        if (kind != RecordType_Image) {
            record.nDuration = ListedSeconds(RecordFileSeconds(path));
        }
        kept.push_back(std::move(record));
    }
    if (rewrite) {
        std::vector<std::string> keptPaths;
        for (const LoadedRecord& record : kept) {
            keptPaths.push_back(record.strFilePath);
        }
        SaveRecordList(kind, keptPaths);
    }
    return kept;
}

bool SaveRecordList(int kind, const std::vector<std::string>& paths) {
    const std::string file = RecordListFilePath(kind);
    if (file.empty()) {
        return false;
    }
    // A key apart from the "list:" one used while loading, so a successful write clears only the
    // write failure of this file.
    const std::string key = "list-write:" + file;
    std::string error;
    if (!WriteRecordListFile(file, paths, &error)) {
        qmhost::TellUser(key, kLogFile, kModule,
                         error + "; the records stay listed until qmhost ends");
        return false;
    }
    qmhost::ClearTold(key);
    return true;
}

// Gives the file its new name without replacing one that exists, trying the cheapest way first:
// rename, hard link, then a copy if `allowCopy` permits it. `progress` is used only by the copy.
bool MoveFileNoReplace(const std::string& from, const std::string& to, bool allowCopy,
                       const CopyProgress& progress) {
    if (from.empty() || to.empty()) {
        return false;
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link fails on an existing
        // name just the same, then the old name goes.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
    }
    // errno comes from the rename, or from the link if that was tried, so EXDEV from either leads
    // to the copy. An existing target ends here with EEXIST.
    if (errno != EXDEV || !allowCopy) {
        return false;
    }
    // Another file system: copy, then remove the original, as a move does.
    if (!CopyFileExclusive(from, to, progress)) {
        return false;
    }
    // If the original cannot be removed, the copy is, so the failed move leaves the record in its
    // old place only. errno keeps the reason the first unlink failed.
    if (::unlink(from.c_str()) != 0) {
        const int error = errno;
        ::unlink(to.c_str());
        errno = error;
        return false;
    }
    return true;
}

// Accepts only a name that stays in its folder: "../x" fails for its slash, while "..x" is an
// ordinary name. A zero byte is refused because system calls would end the name there.
bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

}  // namespace recordlist
