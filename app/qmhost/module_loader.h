// The kernel module as a host loads it: dlopen, the two entry points, dlclose.
#pragma once

#include <string>
#include <vector>

namespace qmapp {

// Where a library of qmhost's own is looked for: beside the program (the
// build tree), else in the library folder of an installed layout
// (<prefix>/bin/qmhost, <prefix>/<libdir>/`file`). The first that exists; the
// one beside the program when none does, so the error names it.
std::string LibraryPath(const std::string& file);

// The module's LibraryPath, for when no --module is given.
std::string DefaultModulePath();

class ModuleLoader {
  public:
    ModuleLoader() = default;
    ~ModuleLoader();
    ModuleLoader(const ModuleLoader&) = delete;
    ModuleLoader& operator=(const ModuleLoader&) = delete;

    // Loads the library and finds QmDllInit and QmDllExit. False with
    // `error` holding dlerror()'s text. The libraries it needs are loaded
    // first, one at a time and deepest first (library_order.h), which makes
    // the whole load faster.
    bool Load(const std::string& path, std::string& error);
    void Init();
    void Exit();
    // dlclose; the caller has delivered every notification first.
    void Unload();

  private:
    void* m_hLibrary = nullptr;
    std::vector<void*> m_vPreloaded;  // in load order; closed after the module
    void (*m_pInit)() = nullptr;
    void (*m_pExit)() = nullptr;
};

}  // namespace qmapp
