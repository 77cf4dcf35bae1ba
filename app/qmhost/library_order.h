// The order in which qmhost loads the kernel module's libraries before the
// module itself.
//
// The module brings some 160 libraries, and most of the distribution's are
// bound when loaded (no lazy binding), so the loader looks up every symbol
// they use at once. A library's references to its own exported symbols are
// looked for through the whole scope of the load, library by library, and
// the module's scope is all 160 of them: those self-references are most of
// the loader's lookups. Loaded one at a time, deepest first, each library is
// bound within its own dependencies instead, and the module's load then only
// binds the module. A symbol defined once binds as before; one that two
// libraries define binds to the definition nearer the library using it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace qmapp {

// The folders of the library path as the loader searches them for this
// program (LD_LIBRARY_PATH, the system's folders).
std::vector<std::string> LibrarySearchPath();

// Calls `each` with every library that the ELF file at `path` needs,
// directly or not, and that the loader finds through `searchPath`, deepest
// first: each comes after every such library it needs. A library found
// through a folder the needing library names itself (its RUNPATH or RPATH)
// is left to that library's own load, but what it needs is listed. Sonames,
// so the loader itself picks each file. Nothing when `path` cannot be read
// as ELF; a library that cannot be read is left out with what only it needs.
void ForEachLibraryToLoad(const std::string& path, const std::vector<std::string>& searchPath,
                          const std::function<void(const std::string& soname)>& each);

}  // namespace qmapp
