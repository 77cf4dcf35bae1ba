// The running qmhost's command socket: a Unix socket in the host's runtime
// folder (mode 0600, in a folder of mode 0700, each peer's uid checked), so
// that a later `qmhost -c`, `--script` or interactive qmhost of the same user
// and home drives the running kernel instead of starting a second one.
//
// One JSON object a line each way. The client sends {"cmd":[word...]}; the
// server answers with the notifications the command caused and any that come
// meanwhile, {"event":LINE,"channel":C,"code":N}, then {"ok":B,"out":S,"err":S}.
// A refused peer gets {"refused":REASON} and the socket is closed.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/qmhost/command_registry.h"

namespace qmapp {

// Where the socket of the host of this home is (RuntimeDir()/command.sock).
std::string CommandSocketPath();

class CommandServer {
  public:
    // Runs one command of a client and returns its outcome. Called on the
    // server's thread; the caller serialises it with its other commands.
    using Execute = std::function<CommandOutcome(const Args& words)>;

    CommandServer() = default;
    ~CommandServer();
    CommandServer(const CommandServer&) = delete;
    CommandServer& operator=(const CommandServer&) = delete;

    // Binds `path` (a stale socket of a host that died is replaced; a live
    // one is not) and starts serving. False with `error` saying why.
    bool Start(const std::string& path, Execute execute, std::string& error);
    void Stop();
    // Queues a notification for every connected client. Any thread; never
    // blocks on a client: one that reads nothing past a bound is dropped.
    void PushEvent(const std::string& channel, int code, const std::string& line);

  private:
    struct Client {
        int fd = -1;
        std::string in;
        std::string out;  // guarded by m_oLock
        bool drop = false;
    };
    void Serve();
    void Accept();
    // Reads what a client sent and runs each whole line; false to drop it.
    bool ReadFrom(Client& client);
    void Send(Client& client, const std::string& line);
    void Wake();

    Execute m_fnExecute;
    std::string m_strPath;
    int m_nListenFd = -1;
    int m_nWakeFd = -1;    // eventfd: new output queued, or stop
    bool m_bStop = false;  // guarded by m_oLock
    // Serve() runs on this thread: accepts, reads, runs commands, writes.
    std::thread m_oThread;
    // Guards every client's out buffer and the list itself, which
    // PushEvent reads from the notifying threads.
    std::mutex m_oLock;
    std::vector<std::unique_ptr<Client>> m_vClients;  // guarded by m_oLock
};

class CommandClient {
  public:
    // A notification the server sent: printed and counted by the caller.
    using OnEvent =
        std::function<void(const std::string& channel, int code, const std::string& line)>;

    CommandClient() = default;
    ~CommandClient();
    CommandClient(const CommandClient&) = delete;
    CommandClient& operator=(const CommandClient&) = delete;

    // Connects to a host serving `path`. False and `error` empty when no host
    // serves there (nothing to hand over to); false with `error` when one does
    // but the connection failed or was refused.
    bool Connect(const std::string& path, OnEvent onEvent, std::string& error);
    // The running host's process id (from the socket's credentials).
    pid_t ServerPid() const { return m_nServerPid; }
    // Sends one command and waits for its outcome; a lost host is an error.
    CommandOutcome Run(const Args& words);

  private:
    void Read();

    int m_nFd = -1;
    pid_t m_nServerPid = 0;
    OnEvent m_fnOnEvent;
    // Read() runs on this thread: every line from the server; events go to
    // m_fnOnEvent at once, outcomes to the waiting Run().
    std::thread m_oReader;
    std::mutex m_oLock;
    std::condition_variable m_oAnswered;
    std::deque<CommandOutcome> m_dqOutcomes;  // guarded by m_oLock
    bool m_bClosed = false;                   // guarded by m_oLock
    std::string m_strRefused;                 // guarded by m_oLock
};

}  // namespace qmapp
