#include "app/qmhost/module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/qmhost/library_order.h"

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

// The names of the libraries to load, handed from the thread that reads
// them out of the files (a few ms for the module's 160) to the loading
// thread as they are found, so reading and loading overlap. m_oLock guards
// the queue and the end mark.
class SonameQueue {
  public:
    void Push(const std::string& name) {
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            m_dNames.push_back(name);
        }
        m_oReady.notify_one();
    }
    void Close() {
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            m_bClosed = true;
        }
        m_oReady.notify_one();
    }
    // False once closed and empty.
    bool Pop(std::string& name) {
        std::unique_lock<std::mutex> lock(m_oLock);
        m_oReady.wait(lock, [this] { return m_bClosed || !m_dNames.empty(); });
        if (m_dNames.empty()) {
            return false;
        }
        name = std::move(m_dNames.front());
        m_dNames.pop_front();
        return true;
    }

  private:
    std::mutex m_oLock;
    std::condition_variable m_oReady;
    std::deque<std::string> m_dNames;  // guarded by m_oLock
    bool m_bClosed = false;            // guarded by m_oLock
};

}  // namespace

std::string LibraryPath(const std::string& file) {
    const std::string dir = ProgramDir();
    const std::string candidates[] = {
        dir + file,
        dir + QM_BIN_TO_PRIVATE_LIBDIR "/" + file,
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
    // A library that does not load alone is left to the module's own load,
    // which then names what is wrong, if anything.
    const std::vector<std::string> searchPath = LibrarySearchPath();
    SonameQueue queue;
    // The reader thread lives only within this call: it reads the files and
    // queues the names; this thread loads them, then joins it.
    std::thread reader([&] {
        ForEachLibraryToLoad(name, searchPath,
                             [&](const std::string& soname) { queue.Push(soname); });
        queue.Close();
    });
    for (std::string soname; queue.Pop(soname);) {
        if (void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL | kKeepMapped)) {
            m_vPreloaded.push_back(handle);
        }
    }
    reader.join();
    dlerror();
    m_hLibrary = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | kKeepMapped);
    if (m_hLibrary == nullptr) {
        const char* text = dlerror();
        error = text != nullptr ? text : "dlopen failed";
        Unload();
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
    for (auto handle = m_vPreloaded.rbegin(); handle != m_vPreloaded.rend(); ++handle) {
        dlclose(*handle);
    }
    m_vPreloaded.clear();
    m_pInit = nullptr;
    m_pExit = nullptr;
}

}  // namespace qmapp
