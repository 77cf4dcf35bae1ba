/*
 * Gives one test a temporary directory tree and its own environment, and rebuilds the host on
 * them. The constructor sets the variables before it calls ResetHost; the destructor resets the
 * host while they still hold, then drops the shared names, two of the variables and the folder.
 * The environment belongs to the whole process, so two homes alive at once would overwrite each
 * other's settings. The free functions return build-time paths and file contents.
 */
#include "tests/common/test_home.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/host.h"
#include "platform/shared_memory.h"
#include "vcam/v_cam_frame_packet.h"
#include "vcam/v_sound_packet.h"

namespace qmtest {

TestHome::TestHome(bool sourceAssets) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmtest-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    m_strRoot = std::string(made != nullptr ? made : "/tmp") + "/";
    if (sourceAssets) {
        m_strAssets = SourceDir() + "assets/";
    } else {
        m_strAssets = m_strRoot + "assets/";
        std::filesystem::create_directories(m_strAssets);
    }
    setenv("QMHOST_HOME", (m_strRoot + "home").c_str(), 1);
    setenv("QMHOST_ASSETS", m_strAssets.c_str(), 1);
    // Named shared objects of this test apart from any running product.
    setenv(kVCamNamePrefixEnv, ("qmtest" + std::to_string(getpid()) + "_").c_str(), 1);
    qmhost::ResetHost();
}

TestHome::~TestHome() {
    qmhost::ResetHost();
    // The writer never removes its channel (a reader may hold it); the test's
    // own names go with the test.
    const char* prefix = std::getenv(kVCamNamePrefixEnv);
    // Without a prefix these would be the plain names a running product uses, so nothing is
    // unlinked then.
    if (prefix != nullptr && *prefix != '\0') {
        platform::SharedMemory::Unlink(prefix + std::string(kVCamShareMemName));
        platform::NamedEvent::Unlink(prefix + std::string(kVCamReadEventName));
        platform::NamedEvent::Unlink(prefix + std::string(kVCamWriteEventName));
        platform::SharedMemory::Unlink(prefix + std::string(kVCamWriterLockName));
        platform::NamedEvent::Unlink(prefix + std::string(kVCamOutputEventName));
        platform::SharedMemory::Unlink(prefix + std::string(kVSoundShareMemName));
    }
    unsetenv("QMHOST_HOME");
    unsetenv("QMHOST_ASSETS");
    // The error_code overload reports a failed removal without throwing; an exception leaving a
    // destructor would end the test process.
    std::error_code ec;
    std::filesystem::remove_all(m_strRoot, ec);
}

std::string TestHome::ReadLog(const std::string& file) const {
    return ReadFile(m_strRoot + "home/state/log/" + file);
}

void TestHome::Restart() {
    qmhost::ResetHost();
}

std::string FixturesDir() {
    return QM_FIXTURES_DIR;
}
std::string BinDir() {
    return QM_BIN_DIR;
}
std::string SourceDir() {
    return QM_SOURCE_DIR;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace qmtest
