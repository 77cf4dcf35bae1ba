// The fixture of the tests that run qmhost as a user does: a private home,
// the programs of the build, commands given with -c, and the channel of the
// test's name prefix removed afterwards, so no test sees another's frames.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/shared_memory.h"
#include "tests/app/child_process.h"
#include "tests/common/test_home.h"
#include "vcam/v_cam_frame_packet.h"
#include "vcam/v_sound_packet.h"

namespace qmtest {

// Starting and stopping the kernel takes well under a second; the margin is
// for a loaded machine and the sanitizer build.
inline constexpr int kProcessDeadlineMs = 30000;

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        lines.push_back(line);
    }
    return lines;
}

inline bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

class QmHostFixture : public testing::Test {
  protected:
    // `sourceAssets`: the product's own pictures instead of an empty folder.
    explicit QmHostFixture(bool sourceAssets) : m_oHome(sourceAssets) {}
    ~QmHostFixture() override {
        std::string prefix;
        if (VCamNamePrefixFromEnv(prefix)) {
            platform::SharedMemory::Unlink(prefix + kVCamShareMemName);
            platform::NamedEvent::Unlink(prefix + kVCamReadEventName);
            platform::NamedEvent::Unlink(prefix + kVCamWriteEventName);
            platform::SharedMemory::Unlink(prefix + kVCamWriterLockName);
            platform::NamedEvent::Unlink(prefix + kVCamOutputEventName);
            platform::SharedMemory::Unlink(prefix + kVSoundShareMemName);
        }
    }

    static std::string Qmhost() { return BinDir() + "qmhost"; }
    static std::string Qmvcam() { return BinDir() + "qmvcam"; }

    // qmhost with -c for each command.
    RunResult RunCommands(const std::vector<std::string>& commands) {
        std::vector<std::string> argv{Qmhost()};
        for (const std::string& command : commands) {
            argv.push_back("-c");
            argv.push_back(command);
        }
        return RunProgram(argv, m_oHome.Root(), kProcessDeadlineMs);
    }

    TestHome m_oHome;
};

}  // namespace qmtest
