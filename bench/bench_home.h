// A private host for a benchmark: settings and logs in a temporary folder, so
// a bench run leaves the user's own settings and lists alone.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "host/host.h"

namespace qmbench {

class BenchHome {
  public:
    // `assets`: the pictures' folder; empty for a fresh one inside the home.
    explicit BenchHome(const std::string& assets = "") {
        m_strRoot = (std::filesystem::temp_directory_path() / "qmbench-XXXXXX").string();
        if (mkdtemp(m_strRoot.data()) == nullptr) {
            m_strRoot.clear();
            return;
        }
        m_strAssets = assets.empty() ? m_strRoot + "/assets/" : assets;
        std::filesystem::create_directories(m_strAssets);
        setenv("QMHOST_HOME", (m_strRoot + "/home").c_str(), 1);
        setenv("QMHOST_ASSETS", m_strAssets.c_str(), 1);
        qmhost::ResetHost();
    }
    ~BenchHome() {
        if (m_strRoot.empty()) {
            return;
        }
        qmhost::ResetHost();
        std::error_code ec;
        std::filesystem::remove_all(m_strRoot, ec);
    }
    BenchHome(const BenchHome&) = delete;
    BenchHome& operator=(const BenchHome&) = delete;

    bool Ready() const { return !m_strRoot.empty(); }
    const std::string& Assets() const { return m_strAssets; }

  private:
    std::string m_strRoot;
    std::string m_strAssets;
};

}  // namespace qmbench
