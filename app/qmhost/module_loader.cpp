#include "app/qmhost/module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace qmapp {
namespace {

constexpr char kModuleFile[] = "libDeDOvuzud.so";

// The leak checker runs at process exit and can name (and its suppressions
// match) only code still mapped then: in a sanitizer build dlclose keeps the
// module and its libraries mapped. Everything else about unloading is alike.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kKeepMapped = RTLD_NODELETE;
#else
constexpr int kKeepMapped = 0;
#endif

std::string ProgramDir() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return "./";
    }
    std::string exe(path, static_cast<size_t>(length));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "./" : exe.substr(0, slash + 1);
}

bool IsFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string LibraryPath(const std::string& file) {
    const std::string dir = ProgramDir();
    const std::string candidates[] = {
        dir + file,
        dir + "../" QM_INSTALL_LIBDIR "/" + file,
        dir + "../lib/" + file,
    };
    for (const std::string& candidate : candidates) {
        if (IsFile(candidate)) {
            return candidate;
        }
    }
    return candidates[0];
}

std::string DefaultModulePath() {
    return LibraryPath(kModuleFile);
}

ModuleLoader::~ModuleLoader() {
    Unload();
}

bool ModuleLoader::Load(const std::string& path, std::string& error) {
    Unload();
    dlerror();
    // dlopen searches the library path for a bare name; a path with a slash
    // is taken as it stands, which is what the user gave.
    const std::string name = path.find('/') == std::string::npos ? "./" + path : path;
    m_hLibrary = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | kKeepMapped);
    if (m_hLibrary == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : "dlopen failed";
        return false;
    }
    m_pInit = reinterpret_cast<void (*)()>(dlsym(m_hLibrary, "QmDllInit"));
    m_pExit = reinterpret_cast<void (*)()>(dlsym(m_hLibrary, "QmDllExit"));
    if (m_pInit == nullptr || m_pExit == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : "QmDllInit or QmDllExit missing";
        Unload();
        return false;
    }
    return true;
}

void ModuleLoader::Init() {
    if (m_pInit != nullptr) {
        m_pInit();
    }
}

void ModuleLoader::Exit() {
    if (m_pExit != nullptr) {
        m_pExit();
    }
}

void ModuleLoader::Unload() {
    if (m_hLibrary != nullptr) {
        dlclose(m_hLibrary);
    }
    m_hLibrary = nullptr;
    m_pInit = nullptr;
    m_pExit = nullptr;
}

}  // namespace qmapp
