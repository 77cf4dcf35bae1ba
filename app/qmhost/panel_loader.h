// libqmpanel.so as qmhost loads it for --listen: dlopen and its two entry
// points (panel_api.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/panel/panel_api.h"

namespace qmapp {

class PanelLibrary {
  public:
    PanelLibrary() = default;
    // The library stays loaded to the end of the process: GIO and libsoup
    // register types with GLib that cannot be unloaded.
    ~PanelLibrary() = default;
    PanelLibrary(const PanelLibrary&) = delete;
    PanelLibrary& operator=(const PanelLibrary&) = delete;

    // Loads the library from beside the program or the installed library
    // folder (LibraryPath). False with `error` naming the path and dlerror()'s
    // text. Loading again after success does nothing.
    bool Load(std::string& error);
    bool Loaded() const { return m_pCreate != nullptr; }

    // Once loaded: the entry points.
    bool ParseAddress(const std::string& text, PanelAddress& out, std::string& error) const;
    std::unique_ptr<IPanel> Create(const PanelRunner& runner,
                                   const std::vector<Command>& commands) const;

  private:
    PanelParseAddressFn m_pParse = nullptr;
    PanelCreateFn m_pCreate = nullptr;
};

}  // namespace qmapp
