// A private host for one test: a temporary folder as QMHOST_HOME (settings,
// lists, thumbnails, logs), an assets folder of the test's own, and host
// libraries reset to a fresh start. Removed again when the test ends.
#pragma once

#include <string>

namespace qmtest {

class TestHome {
  public:
    // `sourceAssets`: point QMHOST_ASSETS at the product's assets folder
    // instead of an empty one of the test's own.
    explicit TestHome(bool sourceAssets = false);
    ~TestHome();
    TestHome(const TestHome&) = delete;
    TestHome& operator=(const TestHome&) = delete;

    const std::string& Root() const { return m_strRoot; }      // ends with '/'
    const std::string& Assets() const { return m_strAssets; }  // ends with '/'
    // The text of a log file ("DeDOvuzud.txt", ...), "" when absent.
    std::string ReadLog(const std::string& file) const;
    // Starts the host libraries afresh on the same folders (a restart).
    void Restart();

  private:
    std::string m_strRoot;
    std::string m_strAssets;
};

// Paths of the build: generated fixtures, the binaries, the source tree.
std::string FixturesDir();
std::string BinDir();
std::string SourceDir();

// Reads a whole file; "" when absent.
std::string ReadFile(const std::string& path);

}  // namespace qmtest
