/*
 * Reads, writes, replaces and renames files through POSIX calls, reporting failure by return value
 * with a reason in errno or a string. OpenRegularFile is the gate for reading: ReadRegularFile
 * takes its descriptor from it, and MayReplaceFile uses it as a test. WriteFileAtomically asks
 * MayReplaceFile first, then fills a temporary file with WriteFully and renames it into place.
 * SetFileAside stands apart and moves a file to a free name without opening it.
 */
#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace platform {

bool ReadFully(std::FILE* file, void* data, size_t size) {
    // With items of one byte fread returns a byte count, so a short read compares unequal. A size
    // of 0 succeeds without touching the file.
    return size == 0 || std::fread(data, 1, size, file) == size;
}

bool WriteFully(int fd, const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool WriteFullyAt(int fd, const void* data, size_t size, int64_t offset) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes sets no errno, so EIO is supplied; going on instead could loop
        // forever.
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
        // pwrite does not move the descriptor's own position, so the offset must advance along
        // with the pointer and the remaining size.
        offset += written;
    }
    return true;
}

bool WriteFileAtomically(const std::string& path, const void* data, size_t size, mode_t mode,
                         std::string* error) {
    // Takes the error code as an argument and sets errno last, since building the text may change
    // it.
    const auto fail = [&](const std::string& what, int err) {
        if (error != nullptr) {
            *error = "cannot write " + what + ": " + std::strerror(err);
        }
        errno = err;
        return false;
    };
    // Checked before the temporary file exists, so a refusal leaves nothing to clean up.
    if (std::string why; !MayReplaceFile(path, why)) {
        if (error != nullptr) {
            *error = "will not write over " + path + ": " + why;
        }
        errno = EEXIST;
        return false;
    }
    // mkostemp overwrites the six X's in this string, so `temp` afterwards holds the real name for
    // the rename or unlink.
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        return fail(path, errno);
    }
    // mkostemp creates 0600; the final mode is set before any byte lands, so
    // a secret is never readable by others and a picture is.
    if (::fchmod(fd, mode) != 0 || !WriteFully(fd, data, size) || ::fsync(fd) != 0) {
        // Saved before close and unlink, which may set errno themselves.
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(path, err);
    }
    // close can report a late write error, so it comes first: if it fails, the rename is not tried
    // and the old file stays.
    if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return fail(path, err);
    }
    // The rename is durable only once the folder's entry is on disk. A folder
    // that cannot be opened or flushed (some file systems refuse) leaves the
    // new file in place all the same.
    const size_t slash = path.find_last_of('/');
    // The slash is kept so that "/a" gives "/" rather than an empty name; "lists/a" gives "lists/"
    // and a bare "a" gives ".".
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

OpenResult OpenRegularFile(const std::string& path, int& fd, std::string& why) {
    // O_NOCTTY keeps a terminal at this path from becoming the process's controlling terminal.
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // `why` is left untouched here: a missing file is a result of its own, not a refusal.
        if (errno == ENOENT) {
            return OpenResult::kMissing;
        }
        why = std::strerror(errno);
        return OpenResult::kRefused;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        why = S_ISDIR(info.st_mode)    ? "a folder, not a file"
              : S_ISFIFO(info.st_mode) ? "a FIFO, not a file"
              : S_ISSOCK(info.st_mode) ? "a socket, not a file"
                                       : "a device, not a file";
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) {
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
        }
        return OpenResult::kOpened;
    }
    ::close(fd);
    // The caller must not be left holding the number of a closed descriptor.
    fd = -1;
    return OpenResult::kRefused;
}

OpenResult ReadRegularFile(const std::string& path, size_t limit, std::string& out,
                           std::string& why) {
    out.clear();
    int fd = -1;
    const OpenResult result = OpenRegularFile(path, fd, why);
    if (result != OpenResult::kOpened) {
        return result;
    }
    struct stat info {};
    // Refuses an oversized file before reading any of it. The limit is inclusive: with a limit of
    // 10, 10 bytes pass and 11 do not. If fstat fails, reading goes on, as the loop below checks
    // the limit too.
    if (::fstat(fd, &info) == 0 && static_cast<unsigned long long>(info.st_size) > limit) {
        ::close(fd);
        why = std::to_string(info.st_size) + " bytes, more than the " + std::to_string(limit) +
              " such a file can hold";
        return OpenResult::kRefused;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            why = std::strerror(errno);
            ::close(fd);
            // Drops what was read so far, so a refusal does not hand back part of a file.
            out.clear();
            return OpenResult::kRefused;
        }
        if (got == 0) {
            break;
        }
        // The file may grow while it is read.
        if (out.size() + static_cast<size_t>(got) > limit) {
            ::close(fd);
            out.clear();
            why = "more than the " + std::to_string(limit) + " bytes such a file can hold";
            return OpenResult::kRefused;
        }
        out.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return OpenResult::kOpened;
}

bool SetFileAside(const std::string& path, std::string& aside, std::string& why) {
    // Enough tries for every earlier bad copy a user has not yet looked at.
    constexpr int kMaxAsideNames = 100;
    for (int n = 0; n < kMaxAsideNames; ++n) {
        // For "list" the names tried are "list.bad", "list.bad.1" and so on up to "list.bad.99".
        aside = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return true;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno == EINVAL || errno == ENOSYS) {
            // A file system without the flag: a hard link refuses an existing
            // name just the same. A folder cannot be linked; it is renamed
            // after a look.
            if (::link(path.c_str(), aside.c_str()) == 0) {
                ::unlink(path.c_str());
                return true;
            }
            if (errno == EEXIST) {
                continue;
            }
            struct stat info {};
            // lstat rather than stat: a dangling link at the new name must count as taken, or the
            // rename would replace it.
            if (::lstat(aside.c_str(), &info) != 0 && errno == ENOENT &&
                std::rename(path.c_str(), aside.c_str()) == 0) {
                return true;
            }
        }
        why = std::strerror(errno);
        aside.clear();
        return false;
    }
    why = "every name up to " + path + ".bad." + std::to_string(kMaxAsideNames - 1) + " is taken";
    aside.clear();
    return false;
}

// Opens the file only to learn whether it is regular and readable, and keeps no descriptor.
bool MayReplaceFile(const std::string& path, std::string& why) {
    int fd = -1;
    switch (OpenRegularFile(path, fd, why)) {
        case OpenResult::kOpened:
            ::close(fd);
            return true;
        case OpenResult::kMissing:
            // A dangling symbolic link reads as missing; the rename replaces
            // the link itself, which points at nothing.
            return true;
        case OpenResult::kRefused:
            break;
    }
    return false;
}

}  // namespace platform
