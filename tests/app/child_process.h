// Programs of the build run as a user runs them: a child process with its
// standard input on a pipe and its output in files, waited for with a
// deadline. The child inherits the test's environment (TestHome's folders
// and channel prefix).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qmtest {

class ChildProcess {
  public:
    ChildProcess() = default;
    // Kills a child still running, so a failed test leaves nothing behind.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `argv` (argv[0] a path). Standard output goes to `outPath`,
    // standard error to `errPath`, or to `outPath` as well when empty, so
    // the two keep their order in one file.
    bool Start(const std::vector<std::string>& argv, const std::string& outPath,
               const std::string& errPath = "");
    bool WriteStdin(const std::string& text);
    void CloseStdin();
    void Signal(int signal);
    // Waits up to `timeoutMs` for the child to end. True when it exited;
    // `status` is its exit status, or 128 + the signal that ended it.
    bool Wait(int timeoutMs, int& status);
    pid_t Pid() const { return m_nPid; }

  private:
    pid_t m_nPid = -1;
    int m_nStdin = -1;
};

struct RunResult {
    bool exited = false;  // false: killed at the deadline
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `argv` to its end (at most `timeoutMs`) with `input` on standard
// input; the output files are made in `scratchDir`.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& scratchDir,
                     int timeoutMs = 20000, const std::string& input = "");

// Waits up to `timeoutMs` until the file holds `text`.
bool WaitForFileText(const std::string& path, const std::string& text, int timeoutMs);

}  // namespace qmtest
