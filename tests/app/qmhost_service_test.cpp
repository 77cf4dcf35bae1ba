// qmhost as a user service runs it: without standard input until SIGTERM,
// and driven meanwhile by later qmhost commands through its command socket,
// which hands them over instead of starting a second kernel.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/child_process.h"
#include "tests/app/qmhost_fixture.h"
#include "tests/common/test_home.h"

namespace qmtest {
namespace {

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

class QmHostServiceTest : public QmHostFixture {
  protected:
    QmHostServiceTest() : QmHostFixture(true) {}

    std::string Socket() const { return m_oHome.Root() + "home/run/command.sock"; }

    // Starts `qmhost --service` with its standard input closed, and waits
    // until its command socket answers.
    void StartService() {
        m_strOut = m_oHome.Root() + "service.out";
        ASSERT_TRUE(m_oService.Start({Qmhost(), "--service"}, m_strOut));
        m_oService.CloseStdin();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        struct stat st {};
        while (stat(Socket().c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(stat(Socket().c_str(), &st), 0) << ReadFile(m_strOut);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }

    void StopService(int expectedStatus = 0) {
        m_oService.Signal(SIGTERM);
        int status = -1;
        ASSERT_TRUE(m_oService.Wait(kProcessDeadlineMs, status)) << ReadFile(m_strOut);
        EXPECT_EQ(status, expectedStatus) << ReadFile(m_strOut);
    }

    ChildProcess m_oService;
    std::string m_strOut;
};

TEST_F(QmHostServiceTest, RunsWithoutInputUntilSigtermAndFinishesARunningRecord) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    // The record is started through the socket; its progress reaches this
    // client as the running host's notifications.
    const RunResult started =
        RunCommands({"record start video", "wait modRecordList_ob 2 15000"});
    ASSERT_EQ(started.status, 0) << started.err;
    EXPECT_NE(started.out.find("event modRecordList_ob 2"), std::string::npos) << started.out;
    // Standard input ended long ago: the service is still there.
    int status = 0;
    EXPECT_FALSE(m_oService.Wait(0, status));
    ASSERT_NO_FATAL_FAILURE(StopService());
    // Its log went to standard error, for the journal.
    EXPECT_NE(ReadFile(m_strOut).find("QmDllInit"), std::string::npos);

    // A fresh kernel on the same home lists the finished record.
    const RunResult listed = RunCommands({"record list video"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("video 0 "), std::string::npos) << listed.out;
}

TEST_F(QmHostServiceTest, LaterCommandsDriveTheRunningKernelWithTheirOwnStatus) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    const RunResult set = RunCommands({"text set \"from a terminal\""});
    EXPECT_EQ(set.status, 0) << set.err;
    const RunResult failed = RunCommands({"text bogus"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("text has no operation \"bogus\""), std::string::npos) << failed.err;
    EXPECT_NE(failed.err.find("qmhost: 1 command failed:\n  -c text bogus"), std::string::npos);
    // Typed commands, as an interactive qmhost reads them.
    const RunResult typed =
        RunProgram({Qmhost()}, m_oHome.Root(), kProcessDeadlineMs, "text show\nquit\n");
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_NE(typed.out.find("from a terminal"), std::string::npos) << typed.out;
    ASSERT_NO_FATAL_FAILURE(StopService());
    // One kernel started in all of it: the service's.
    EXPECT_EQ(Count(m_oHome.ReadLog("DeDOvuzud.txt"), "QmDllInit"), 1u);
}

TEST_F(QmHostServiceTest, ASecondServiceOrPanelOnTheSameHomeIsRefused) {
    ASSERT_NO_FATAL_FAILURE(StartService());
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{Qmhost(), "--service"},
          std::vector<std::string>{Qmhost(), "--listen", "127.0.0.1:0", "-c", "echo"}}) {
        const RunResult second = RunProgram(argv, m_oHome.Root(), kProcessDeadlineMs);
        EXPECT_EQ(second.status, 1);
        EXPECT_NE(second.err.find("a qmhost already runs on this home (process " +
                                  std::to_string(m_oService.Pid()) + ")"),
                  std::string::npos)
            << second.err;
    }
    ASSERT_NO_FATAL_FAILURE(StopService());
}

// The socket's folder and mode keep other users out; the host also checks
// each peer's uid, which this test reaches by widening the modes.
TEST_F(QmHostServiceTest, AnotherUsersConnectionIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    ASSERT_NO_FATAL_FAILURE(StartService());
    ASSERT_EQ(chmod(m_oHome.Root().c_str(), 0755), 0);
    ASSERT_EQ(chmod((m_oHome.Root() + "home").c_str(), 0755), 0);
    ASSERT_EQ(chmod((m_oHome.Root() + "home/run").c_str(), 0755), 0);
    ASSERT_EQ(chmod(Socket().c_str(), 0666), 0);

    int answer[2];
    ASSERT_EQ(pipe(answer), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(answer[0]);
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, Socket().c_str(), sizeof address.sun_path - 1);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            _exit(3);
        }
        const char request[] = "{\"cmd\":[\"text\",\"set\",\"intruder\"]}\n";
        [[maybe_unused]] ssize_t sent = write(fd, request, sizeof request - 1);
        char reply[512];
        ssize_t got;
        while ((got = read(fd, reply, sizeof reply)) > 0) {
            [[maybe_unused]] ssize_t copied = write(answer[1], reply, static_cast<size_t>(got));
        }
        _exit(0);
    }
    close(answer[1]);
    std::string reply;
    char chunk[512];
    for (ssize_t got; (got = read(answer[0], chunk, sizeof chunk)) > 0;) {
        reply.append(chunk, static_cast<size_t>(got));
    }
    close(answer[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(reply.find("\"refused\""), std::string::npos) << reply;

    const RunResult text = RunCommands({"text show"});
    EXPECT_EQ(text.out.find("intruder"), std::string::npos) << text.out;
    ASSERT_NO_FATAL_FAILURE(StopService());
}

}  // namespace
}  // namespace qmtest
