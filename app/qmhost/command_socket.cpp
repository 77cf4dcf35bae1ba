#include "app/qmhost/command_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/host.h"

namespace qmapp {
namespace {

using nlohmann::json;

// A client that reads nothing while notifications pile up is dropped past
// this, so a stuck terminal never grows the host.
constexpr size_t kMaxPendingOut = 4u << 20;
// A command line is short; a peer that sends more without a newline is not a
// qmhost.
constexpr size_t kMaxLine = 1u << 20;

bool MakeAddress(const std::string& path, sockaddr_un& address, std::string& error) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path)) {
        error = "the command socket's path is too long for a socket: " + path;
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

std::string LineOf(const json& message) {
    // Invalid UTF-8 in a command's output (a file name) is replaced, never an
    // exception that would take the host down.
    return message.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string CommandSocketPath() {
    return qmhost::RuntimeDir() + "command.sock";
}

// ---- server ----

CommandServer::~CommandServer() {
    Stop();
}

bool CommandServer::Start(const std::string& path, Execute execute, std::string& error) {
    sockaddr_un address{};
    if (!MakeAddress(path, address, error)) {
        return false;
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The folder is the first guard: other users cannot even reach the socket.
    if (::chmod(folder.c_str(), 0700) != 0) {
        error = "cannot make " + folder.string() + " private: " + std::strerror(errno);
        return false;
    }
    m_nListenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_nListenFd < 0) {
        error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    // A socket file left by a host that died answers no connection: replace
    // it. One that answers belongs to a running host, which keeps it.
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe >= 0) {
        const bool live =
            connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        close(probe);
        if (live) {
            error = "another qmhost serves " + path;
            close(m_nListenFd);
            m_nListenFd = -1;
            return false;
        }
    }
    unlink(path.c_str());
    // Made 0600 from the start: the umask is narrowed around bind.
    const mode_t old = umask(0177);
    const int bound =
        bind(m_nListenFd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    umask(old);
    if (bound != 0 || listen(m_nListenFd, 16) != 0) {
        error = "cannot serve " + path + ": " + std::strerror(errno);
        close(m_nListenFd);
        m_nListenFd = -1;
        return false;
    }
    m_nWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_nWakeFd < 0) {
        error = std::string("cannot make an eventfd: ") + std::strerror(errno);
        close(m_nListenFd);
        m_nListenFd = -1;
        unlink(path.c_str());
        return false;
    }
    m_strPath = path;
    m_fnExecute = std::move(execute);
    m_oThread = std::thread([this] { Serve(); });
    return true;
}

void CommandServer::Stop() {
    if (!m_oThread.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_bStop = true;
    }
    Wake();
    m_oThread.join();
    for (const auto& client : m_vClients) {
        close(client->fd);
    }
    m_vClients.clear();
    close(m_nListenFd);
    close(m_nWakeFd);
    m_nListenFd = m_nWakeFd = -1;
    unlink(m_strPath.c_str());
}

void CommandServer::Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(m_nWakeFd, &one, sizeof one);
}

void CommandServer::PushEvent(const std::string& channel, int code, const std::string& line) {
    const std::string text = LineOf({{"event", line}, {"channel", channel}, {"code", code}});
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        if (m_vClients.empty()) {
            return;
        }
        for (const auto& client : m_vClients) {
            if (client->out.size() + text.size() > kMaxPendingOut) {
                client->drop = true;
            } else {
                client->out += text;
            }
        }
    }
    Wake();
}

void CommandServer::Send(Client& client, const std::string& line) {
    std::lock_guard<std::mutex> lock(m_oLock);
    client.out += line;
}

void CommandServer::Accept() {
    for (;;) {
        const int fd = accept4(m_nListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            return;  // EAGAIN: all taken; anything else: the next poll retries
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
            // The socket's mode already keeps others out; this holds even
            // where a folder's mode was widened.
            WriteAll(fd, LineOf({{"refused", "this qmhost belongs to another user"}}));
            close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        std::lock_guard<std::mutex> lock(m_oLock);
        m_vClients.push_back(std::move(client));
    }
}

bool CommandServer::ReadFrom(Client& client) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = recv(client.fd, chunk, sizeof chunk, 0);
        if (got == 0) {
            return false;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                break;
            }
            return false;
        }
        client.in.append(chunk, static_cast<size_t>(got));
        if (client.in.size() > kMaxLine && client.in.find('\n') == std::string::npos) {
            return false;
        }
    }
    for (size_t newline; (newline = client.in.find('\n')) != std::string::npos;) {
        const std::string line = client.in.substr(0, newline);
        client.in.erase(0, newline + 1);
        const json request = json::parse(line, nullptr, false);
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_array()) {
            return false;
        }
        Args words;
        for (const json& word : request["cmd"]) {
            if (!word.is_string()) {
                return false;
            }
            words.push_back(word.get<std::string>());
        }
        if (words.empty()) {
            return false;
        }
        // The command's own notifications are queued (PushEvent) while it
        // runs, so they reach the client before its outcome.
        const CommandOutcome outcome = m_fnExecute(words);
        Send(client, LineOf({{"ok", outcome.ok}, {"out", outcome.out}, {"err", outcome.err}}));
    }
    return true;
}

void CommandServer::Serve() {
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({m_nWakeFd, POLLIN, 0});
        fds.push_back({m_nListenFd, POLLIN, 0});
        std::vector<Client*> polled;
        {
            std::lock_guard<std::mutex> lock(m_oLock);
            if (m_bStop) {
                return;
            }
            for (const auto& client : m_vClients) {
                fds.push_back({client->fd,
                               static_cast<short>(POLLIN | (client->out.empty() ? 0 : POLLOUT)),
                               0});
                polled.push_back(client.get());
            }
        }
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t got = read(m_nWakeFd, &count, sizeof count);
        }
        if ((fds[1].revents & POLLIN) != 0) {
            Accept();
        }
        for (size_t i = 0; i < polled.size(); ++i) {
            Client& client = *polled[i];
            const short events = fds[i + 2].revents;
            if ((events & (POLLIN | POLLHUP | POLLERR)) != 0 && !ReadFrom(client)) {
                client.drop = true;
            }
            std::lock_guard<std::mutex> lock(m_oLock);
            while (!client.drop && !client.out.empty()) {
                const ssize_t n =
                    send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
                if (n > 0) {
                    client.out.erase(0, static_cast<size_t>(n));
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else {
                    client.drop = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
                    break;
                }
            }
        }
        std::lock_guard<std::mutex> lock(m_oLock);
        for (auto it = m_vClients.begin(); it != m_vClients.end();) {
            if ((*it)->drop) {
                close((*it)->fd);
                it = m_vClients.erase(it);
            } else {
                ++it;
            }
        }
    }
}

// ---- client ----

CommandClient::~CommandClient() {
    if (m_nFd >= 0) {
        shutdown(m_nFd, SHUT_RDWR);
    }
    if (m_oReader.joinable()) {
        m_oReader.join();
    }
    if (m_nFd >= 0) {
        close(m_nFd);
    }
}

bool CommandClient::Connect(const std::string& path, OnEvent onEvent, std::string& error) {
    error.clear();
    sockaddr_un address{};
    if (!MakeAddress(path, address, error)) {
        error.clear();  // no host can serve such a path either
        return false;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int err = errno;
        close(fd);
        // Nothing there, or a socket file a dead host left: no host serves.
        if (err != ENOENT && err != ECONNREFUSED && err != ENOTDIR) {
            error = "cannot reach the running qmhost at " + path + ": " + std::strerror(err);
        }
        return false;
    }
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
        // A socket another user made in our folder is not our host.
        close(fd);
        error = "the socket " + path + " belongs to another user; not used";
        return false;
    }
    m_nServerPid = peer.pid;
    m_nFd = fd;
    m_fnOnEvent = std::move(onEvent);
    m_oReader = std::thread([this] { Read(); });
    return true;
}

void CommandClient::Read() {
    std::string buffer;
    char chunk[4096];
    for (;;) {
        const ssize_t got = recv(m_nFd, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        buffer.append(chunk, static_cast<size_t>(got));
        for (size_t newline; (newline = buffer.find('\n')) != std::string::npos;) {
            const json message = json::parse(buffer.substr(0, newline), nullptr, false);
            buffer.erase(0, newline + 1);
            if (!message.is_object()) {
                continue;
            }
            if (message.contains("event") && message["event"].is_string()) {
                m_fnOnEvent(message.value("channel", ""), message.value("code", 0),
                            message["event"].get<std::string>());
                continue;
            }
            std::lock_guard<std::mutex> lock(m_oLock);
            if (message.contains("refused")) {
                m_strRefused = message.value("refused", "refused");
            } else {
                CommandOutcome outcome;
                outcome.ok = message.value("ok", false);
                outcome.out = message.value("out", "");
                outcome.err = message.value("err", "");
                m_dqOutcomes.push_back(std::move(outcome));
            }
            m_oAnswered.notify_all();
        }
    }
    std::lock_guard<std::mutex> lock(m_oLock);
    m_bClosed = true;
    m_oAnswered.notify_all();
}

CommandOutcome CommandClient::Run(const Args& words) {
    CommandOutcome outcome;
    if (!WriteAll(m_nFd, LineOf({{"cmd", words}}))) {
        outcome.err = "error: the running qmhost is gone\n";
        return outcome;
    }
    std::unique_lock<std::mutex> lock(m_oLock);
    m_oAnswered.wait(lock, [this] { return !m_dqOutcomes.empty() || m_bClosed; });
    if (m_dqOutcomes.empty()) {
        outcome.err =
            m_strRefused.empty()
                ? "error: the running qmhost is gone\n"
                : "error: the running qmhost refused the connection: " + m_strRefused + "\n";
        return outcome;
    }
    outcome = std::move(m_dqOutcomes.front());
    m_dqOutcomes.pop_front();
    return outcome;
}

}  // namespace qmapp
