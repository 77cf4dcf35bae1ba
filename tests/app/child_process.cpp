#include "tests/app/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/test_home.h"

extern char** environ;

namespace qmtest {
namespace {

// How often a deadline wait looks again: short against every deadline used.
constexpr auto kPollStep = std::chrono::milliseconds(10);

// The children's environment: the test's own, with LeakSanitizer off.
// LeakSanitizer's exit-time check stops every thread of the process from a
// tracer thread of its own, and on a loaded machine that tracer has crashed
// in a qmhost child as it ended ("Tracer caught signal 11", exit 134) while
// nothing leaked: a failure of the check, not of the product. The children
// run the same code the in-process tests run, where leaks stay checked, so
// a child is checked for everything else AddressSanitizer finds but not for
// leaks. The later of two settings of one flag wins, so the test's own
// ASAN_OPTIONS are kept and this one is added last.
std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    std::string asan = "ASAN_OPTIONS=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string line = *entry;
        if (line.rfind("ASAN_OPTIONS=", 0) == 0) {
            asan = line + ":";
        } else {
            env.push_back(line);
        }
    }
    env.push_back(asan + "detect_leaks=0");
    return env;
}

}  // namespace

ChildProcess::~ChildProcess() {
    CloseStdin();
    if (m_nPid > 0) {
        kill(m_nPid, SIGKILL);
        waitpid(m_nPid, nullptr, 0);
    }
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& outPath,
                         const std::string& errPath) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (errPath.empty()) {
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> env = ChildEnvironment();
    std::vector<char*> envp;
    for (std::string& entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    const int result = posix_spawn(&m_nPid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (result != 0) {
        close(fds[1]);
        m_nPid = -1;
        return false;
    }
    m_nStdin = fds[1];
    return true;
}

bool ChildProcess::WriteStdin(const std::string& text) {
    if (m_nStdin < 0) {
        return false;
    }
    // A child that ended must fail the write, not kill the test.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may accept only part of the text, so the loop goes on from the bytes already
        // written.
        const ssize_t wrote = write(m_nStdin, text.data() + done, text.size() - done);
        if (wrote <= 0) {
            return false;
        }
        done += static_cast<size_t>(wrote);
    }
    return true;
}

void ChildProcess::CloseStdin() {
    if (m_nStdin >= 0) {
        close(m_nStdin);
        m_nStdin = -1;
    }
}

void ChildProcess::Signal(int signal) {
    if (m_nPid > 0) {
        kill(m_nPid, signal);
    }
}

bool ChildProcess::Wait(int timeoutMs, int& status) {
    if (m_nPid <= 0) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int raw = 0;
        const pid_t done = waitpid(m_nPid, &raw, WNOHANG);
        if (done == m_nPid) {
            // Once reaped, the pid may be reused by the system, so it must not be signalled again.
            m_nPid = -1;
            // Exit code 3 gives 3; death by SIGKILL (9) gives 137, as in a shell.
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
            return true;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& scratchDir,
                     int timeoutMs, const std::string& input) {
    // Several runs in one test each get files of their own.
    static std::atomic<int> counter{0};
    const std::string base = scratchDir + "run" + std::to_string(counter++);
    RunResult result;
    ChildProcess child;
    if (!child.Start(argv, base + ".out", base + ".err")) {
        result.err = "cannot start " + argv[0];
        return result;
    }
    child.WriteStdin(input);
    child.CloseStdin();
    result.exited = child.Wait(timeoutMs, result.status);
    if (!result.exited) {
        child.Signal(SIGKILL);
        int ignored = 0;
        // Reaps the killed child; its status is dropped, so result.exited stays false.
        child.Wait(5000, ignored);
    }
    result.out = ReadFile(base + ".out");
    result.err = ReadFile(base + ".err");
    return result;
}

bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (ReadFile(path).find(text) != std::string::npos) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

}  // namespace qmtest
