/*
 * Opens the panel's shared library at run time and hands out its two entry points as typed calls.
 * Load must succeed before ParseAddress or Create, which call straight through the stored
 * pointers. Both pointers are stored together, once both symbols are found, so after a failed Load
 * the object still counts as not loaded and Load can be tried again.
 */
#include "app/qmhost/panel_loader.h"

#include <dlfcn.h>

#include "app/qmhost/module_loader.h"

namespace qmapp {
namespace {

constexpr char kPanelFile[] = "libqmpanel.so";

}  // namespace

bool PanelLibrary::Load(std::string& error) {
    if (Loaded()) {
        return true;
    }
    const std::string path = LibraryPath(kPanelFile);
    // Clears an older error, so the text read after a failed dlopen belongs to this call.
    dlerror();
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* text = dlerror();
        error = "cannot load the panel's library " + path + ": " +
                (text != nullptr ? text : "dlopen failed");
        return false;
    }
    auto parse = reinterpret_cast<PanelParseAddressFn>(dlsym(library, kPanelParseAddressEntry));
    auto create = reinterpret_cast<PanelCreateFn>(dlsym(library, kPanelCreateEntry));
    if (parse == nullptr || create == nullptr) {
        error = "the panel's library " + path + " lacks " + kPanelParseAddressEntry + " or " +
                kPanelCreateEntry;
        dlclose(library);
        return false;
    }
    m_pParse = parse;
    m_pCreate = create;
    return true;
}

bool PanelLibrary::ParseAddress(const std::string& text, PanelAddress& out,
                                std::string& error) const {
    return m_pParse(text, out, error);
}

std::unique_ptr<IPanel> PanelLibrary::Create(const PanelRunner& runner,
                                             const std::vector<Command>& commands) const {
    return std::unique_ptr<IPanel>(m_pCreate(runner, commands));
}

}  // namespace qmapp
