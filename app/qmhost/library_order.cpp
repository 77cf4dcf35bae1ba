/*
 * Lists the libraries an ELF file depends on by reading the files themselves, without loading
 * them. ForEachLibraryToLoad opens the starting file and hands it to a Walker, which reads its
 * dynamic section with ReadDynamic, finds the needed names on disk and descends into them before
 * reporting, so the callback sees dependencies first. LibrarySearchPath asks the dynamic loader
 * for the folders that walk is given. Nothing here reports an error: a file that cannot be read
 * simply ends its branch.
 */
#include "app/qmhost/library_order.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace qmapp {
namespace {

constexpr size_t kMaxLibraries = 2048;  // a runaway graph ends here

// What the loader reads of a library's dynamic section.
struct DynamicInfo {
    std::vector<std::string> needed;
    std::vector<std::string> ownFolders;  // RUNPATH, else RPATH, $ORIGIN expanded
};

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// "a:b:c" into folders, $ORIGIN and ${ORIGIN} made the library's folder; an
// entry with another token ($LIB, $PLATFORM) is left out.
std::vector<std::string> SplitFolders(const std::string& list, const std::string& origin) {
    // With origin "/opt/q/lib", the list "$ORIGIN/../x:/usr/$LIB" gives just "/opt/q/lib/../x":
    // the first entry is expanded, the second still holds a '$' afterwards and is dropped.
    std::vector<std::string> folders;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string entry = list.substr(start, end - start);
        for (const char* token : {"${ORIGIN}", "$ORIGIN"}) {
            // The search resumes behind the inserted text, so an origin that itself contains the
            // token cannot make this loop endless.
            for (size_t at = entry.find(token); at != std::string::npos;
                 at = entry.find(token, at + origin.size())) {
                entry.replace(at, std::strlen(token), origin);
            }
        }
        if (!entry.empty() && entry.find('$') == std::string::npos) {
            folders.push_back(entry);
        }
        start = end + 1;
    }
    return folders;
}

bool ReadAt(int fd, uint64_t offset, void* out, size_t length) {
    // A short read counts as failure, so callers never work on a half-filled structure.
    return pread(fd, out, length, static_cast<off_t>(offset)) == static_cast<ssize_t>(length);
}

// Reads the dynamic section of the ELF file open on `fd` (of this program's
// class); false when it is not one. Every offset is checked against what
// could be read.
bool ReadDynamic(int fd, const std::string& path, DynamicInfo& info) {
    ElfW(Ehdr) ehdr;
    // The entry size must match because the table is read straight into an array of Phdr; the
    // limit of 256 headers bounds that allocation.
    if (!ReadAt(fd, 0, &ehdr, sizeof ehdr) || std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0 ||
        ehdr.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) ||
        ehdr.e_phentsize != sizeof(ElfW(Phdr)) || ehdr.e_phnum == 0 || ehdr.e_phnum > 256) {
        return false;
    }
    std::vector<ElfW(Phdr)> phdrs(ehdr.e_phnum);
    if (!ReadAt(fd, ehdr.e_phoff, phdrs.data(), phdrs.size() * sizeof(ElfW(Phdr)))) {
        return false;
    }
    const ElfW(Phdr)* dynamic = nullptr;
    for (const auto& ph : phdrs) {
        if (ph.p_type == PT_DYNAMIC) {
            dynamic = &ph;
        }
    }
    // A file without a dynamic section needs nothing that can be listed; the 1 MiB limit keeps a
    // damaged size field from causing a huge allocation.
    if (dynamic == nullptr || dynamic->p_filesz > (1u << 20)) {
        return false;
    }
    std::vector<ElfW(Dyn)> entries(dynamic->p_filesz / sizeof(ElfW(Dyn)));
    if (!ReadAt(fd, dynamic->p_offset, entries.data(), entries.size() * sizeof(ElfW(Dyn)))) {
        return false;
    }
    // Entries may come in any order, so a first pass finds the string table and the highest string
    // offset wanted (reach); names are taken in a second pass, once the table has been read.
    uint64_t strtab = 0, strsz = 0, reach = 0;
    for (const auto& e : entries) {
        if (e.d_tag == DT_NULL) {
            break;
        }
        if (e.d_tag == DT_STRTAB) {
            strtab = e.d_un.d_ptr;
        }
        if (e.d_tag == DT_STRSZ) {
            strsz = e.d_un.d_val;
        }
        if (e.d_tag == DT_NEEDED || e.d_tag == DT_RUNPATH || e.d_tag == DT_RPATH) {
            reach = std::max<uint64_t>(reach, e.d_un.d_val);
        }
    }
    uint64_t offset = 0;
    bool placed = false;
    // DT_STRTAB is a virtual address, and the file offset comes from the segment that maps it.
    // With strtab 0x1400 in a segment at address 0x1000, file offset 0x400 and size 0x800, the
    // table is at 0x400 + 0x400 = 0x800. The lower bound is tested first because the unsigned
    // subtraction would wrap.
    for (const auto& ph : phdrs) {
        if (ph.p_type == PT_LOAD && strtab >= ph.p_vaddr && strtab - ph.p_vaddr < ph.p_filesz) {
            offset = strtab - ph.p_vaddr + ph.p_offset;
            placed = true;
        }
    }
    // This also rejects a file without DT_STRSZ, since strsz is then 0 and reach is at least 0.
    if (!placed || reach >= strsz) {
        return false;
    }
    // Only the names are wanted: the table is read as far as the last of them.
    std::string table(std::min<uint64_t>(strsz, reach + 4096), '\0');
    // Unlike ReadAt, a short read is accepted here, as long as it goes past the start of the last
    // name. With strsz 20000 and reach 3000, up to 7096 bytes are asked for.
    const ssize_t got = pread(fd, table.data(), table.size(), static_cast<off_t>(offset));
    if (got <= static_cast<ssize_t>(reach)) {
        return false;
    }
    table.resize(static_cast<size_t>(got));
    // A name whose terminator lies outside the part read fails the whole file. `info` may be
    // partly filled by then, so it counts only when ReadDynamic returns true.
    auto text = [&](uint64_t at, std::string& out) {
        const size_t end = table.find('\0', at);
        if (end == std::string::npos) {
            return false;
        }
        out = table.substr(at, end - at);
        return true;
    };
    std::string runpath, rpath;
    for (const auto& e : entries) {
        if (e.d_tag == DT_NULL) {
            break;
        }
        std::string value;
        if (e.d_tag == DT_NEEDED) {
            if (!text(e.d_un.d_val, value)) {
                return false;
            }
            info.needed.push_back(value);
        } else if (e.d_tag == DT_RUNPATH) {
            if (!text(e.d_un.d_val, runpath)) {
                return false;
            }
        } else if (e.d_tag == DT_RPATH) {
            if (!text(e.d_un.d_val, rpath)) {
                return false;
            }
        }
    }
    info.ownFolders = SplitFolders(runpath.empty() ? rpath : runpath, DirOf(path));
    return true;
}

// The first of `folders` that holds `name`, open; -1 when none does.
int OpenIn(const std::vector<std::string>& folders, const std::string& name, std::string& path) {
    for (const std::string& folder : folders) {
        path = folder + "/" + name;
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // The descriptor now belongs to the caller; Visit closes it.
        if (fd >= 0) {
            return fd;
        }
    }
    return -1;
}

// Depth first; a library is handed on once everything it needs has been.
struct Walker {
    const std::vector<std::string>& searchPath;
    const std::function<void(const std::string&)>& each;
    std::set<std::string> names;  // sonames met
    size_t visited = 0;

    void Visit(int fd, const std::string& path) {
        DynamicInfo info;
        const bool ok = ++visited <= kMaxLibraries && ReadDynamic(fd, path, info);
        // Closed before descending, so the walk holds one file open at a time however deep it
        // goes.
        close(fd);
        if (!ok) {
            return;
        }
        for (const std::string& name : info.needed) {
            // A name is entered before its file is visited, which ends cycles and settles each
            // name at its first meeting. If the module needs a and b, and both need c, the calls
            // are c, a, b: b finds c already met. Names with a slash are paths, not sonames to
            // look up in folders.
            if (name.find('/') != std::string::npos || !names.insert(name).second) {
                continue;
            }
            std::string found;
            if (int own = OpenIn(info.ownFolders, name, found); own >= 0) {
                Visit(own, found);  // loaded by its parent, from the parent's folder
                continue;
            }
            if (int sys = OpenIn(searchPath, name, found); sys >= 0) {
                Visit(sys, found);
                // Called after Visit returns, when the library's own dependencies have been handed
                // on; moving it up would reverse the order.
                each(name);
            }
        }
    }
};

}  // namespace

std::vector<std::string> LibrarySearchPath() {
    std::vector<std::string> folders;
    void* self = dlopen(nullptr, RTLD_LAZY);
    if (self == nullptr) {
        return folders;
    }
    Dl_serinfo sizes{};
    // The loader is asked twice: first for the size and count, then for the folders, in a buffer
    // that must already carry both values.
    if (dlinfo(self, RTLD_DI_SERINFOSIZE, &sizes) == 0 && sizes.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<unsigned char> storage(sizes.dls_size);
        auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
        info->dls_size = sizes.dls_size;
        info->dls_cnt = sizes.dls_cnt;
        if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
            for (unsigned i = 0; i < info->dls_cnt; ++i) {
                // The name points into `storage`, so it is copied into a string before the buffer
                // goes.
                folders.push_back(info->dls_serpath[i].dls_name);
            }
        }
    }
    dlclose(self);
    return folders;
}

void ForEachLibraryToLoad(const std::string& path, const std::vector<std::string>& searchPath,
                          const std::function<void(const std::string& soname)>& each) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // The walker holds references to searchPath and each, which is enough because the walk
    // finishes, on the calling thread, before this function returns.
    Walker walker{searchPath, each, {}, 0};
    walker.Visit(fd, path);
}

}  // namespace qmapp
