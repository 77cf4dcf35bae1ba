// What the panel's tests share: raw HTTP exchanges and a WebSocket client
// on a GMainContext of its own (the API's and Chromium's DevTools' both).
#pragma once

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/app/child_process.h"
#include "tests/common/test_home.h"

namespace qmtest {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Start and stop of the kernel take well under a second; the margin is for
// a loaded machine and the sanitizer build.
inline constexpr int kDeadlineMs = 15000;

inline std::string Qmhost() {
    return BinDir() + "qmhost";
}

// One HTTP exchange on a fresh connection: the raw response ("" when the
// panel closed the connection without one).
inline std::string Exchange(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        char buffer[65536];
        // Up to the end of the headers and what came with them is enough.
        while (response.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            response.append(buffer, static_cast<size_t>(got));
        }
        // A body of announced length is read whole; a stream's headers are enough.
        const size_t headerEnd = response.find("\r\n\r\n");
        const size_t length = response.find("Content-Length: ");
        if (headerEnd != std::string::npos && length != std::string::npos && length < headerEnd) {
            const size_t want =
                headerEnd + 4 + std::strtoul(response.c_str() + length + 16, nullptr, 10);
            while (response.size() < want) {
                const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    break;
                }
                response.append(buffer, static_cast<size_t>(got));
            }
        }
    }
    close(fd);
    return response;
}

inline int StatusOf(const std::string& response) {
    if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) {
        return 0;
    }
    return std::atoi(response.c_str() + 9);
}

// A WebSocket client on a GMainContext of its own, iterated by the test's
// thread while it waits.
class ApiClient {
  public:
    ApiClient() : m_pContext(g_main_context_new()) {}
    ~ApiClient() {
        g_main_context_push_thread_default(m_pContext);
        if (m_pConnection != nullptr) {
            g_signal_handlers_disconnect_by_data(m_pConnection, this);
            if (soup_websocket_connection_get_state(m_pConnection) == SOUP_WEBSOCKET_STATE_OPEN) {
                soup_websocket_connection_close(m_pConnection, SOUP_WEBSOCKET_CLOSE_NORMAL,
                                                nullptr);
            }
            g_object_unref(m_pConnection);
        }
        if (m_pSession != nullptr) {
            g_object_unref(m_pSession);
        }
        g_main_context_pop_thread_default(m_pContext);
        g_main_context_unref(m_pContext);
    }

    // Connects to `url` with `origin` (none when empty). False with the
    // handshake's status in `status` when the panel refused.
    bool Connect(const std::string& url, const std::string& origin, guint& status) {
        g_main_context_push_thread_default(m_pContext);
        // No proxy resolver: it would start GLib's settings and libproxy threads
        // for a loopback address that never goes through a proxy.
        m_pSession = soup_session_new_with_options("proxy-resolver", nullptr, nullptr);
        SoupMessage* msg = soup_message_new("GET", url.c_str());
        m_pMessage = msg;
        bool done = false;
        soup_session_websocket_connect_async(
            m_pSession, msg, origin.empty() ? nullptr : origin.c_str(), nullptr, G_PRIORITY_DEFAULT,
            nullptr,
            +[](GObject* session, GAsyncResult* result, gpointer self) {
                auto* client = static_cast<ApiClient*>(self);
                client->m_pConnection =
                    soup_session_websocket_connect_finish(SOUP_SESSION(session), result, nullptr);
                client->m_bConnectDone = true;
            },
            this);
        Iterate([this] { return m_bConnectDone; }, kDeadlineMs);
        done = m_bConnectDone;
        status = soup_message_get_status(msg);
        g_object_unref(msg);
        m_pMessage = nullptr;
        g_main_context_pop_thread_default(m_pContext);
        if (!done || m_pConnection == nullptr) {
            return false;
        }
        // Screenshots from DevTools are far larger than libsoup's default bound.
        soup_websocket_connection_set_max_incoming_payload_size(m_pConnection, 64 << 20);
        g_signal_connect(m_pConnection, "closed",
                         G_CALLBACK(+[](SoupWebsocketConnection*, gpointer self) {
                             static_cast<ApiClient*>(self)->m_bClosed = true;
                         }),
                         this);
        g_signal_connect(
            m_pConnection, "message",
            G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* message, gpointer self) {
                gsize size = 0;
                const char* data = static_cast<const char*>(g_bytes_get_data(message, &size));
                static_cast<ApiClient*>(self)->m_vReceived.push_back(
                    json::parse(data, data + size, nullptr, false));
            }),
            this);
        return true;
    }

    // libsoup attaches what a send leaves queued to the thread-default
    // context, so every call into the connection runs with the client's own.
    void SendText(const std::string& text) {
        g_main_context_push_thread_default(m_pContext);
        if (soup_websocket_connection_get_state(m_pConnection) == SOUP_WEBSOCKET_STATE_OPEN) {
            soup_websocket_connection_send_text(m_pConnection, text.c_str());
        }
        g_main_context_pop_thread_default(m_pContext);
    }

    // Sends a command and waits for its result.
    json Run(const std::vector<std::string>& words) {
        const int id = ++m_nNextId;
        SendText(json{{"id", id}, {"command", words}}.dump());
        return WaitFor([id](const json& m) {
            return m.value("type", "") == "result" && m.value("id", json()) == id;
        });
    }

    // The first message received (now or within the deadline) that `match`
    // takes, removed from what is kept; null at the deadline.
    json WaitFor(const std::function<bool(const json&)>& match, int timeoutMs = kDeadlineMs) {
        json found;
        Iterate(
            [&] {
                for (auto it = m_vReceived.begin(); it != m_vReceived.end(); ++it) {
                    if (match(*it)) {
                        found = *it;
                        m_vReceived.erase(it);
                        return true;
                    }
                }
                return false;
            },
            timeoutMs);
        return found;
    }

    // Every event of `channel` received so far, in order, removed from what is kept.
    std::vector<json> TakeEvents(const std::string& channel) {
        std::vector<json> events;
        for (auto it = m_vReceived.begin(); it != m_vReceived.end();) {
            if (it->value("type", "") == "event" && it->value("channel", "") == channel) {
                events.push_back(*it);
                it = m_vReceived.erase(it);
            } else {
                ++it;
            }
        }
        return events;
    }

    bool Closed() const { return m_bClosed; }

  private:
    void Iterate(const std::function<bool()>& done, int timeoutMs) {
        g_main_context_push_thread_default(m_pContext);
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!done() && !m_bClosed && Clock::now() < deadline) {
            // Wakes at least every 20 ms to look at the deadline.
            GSource* tick = g_timeout_source_new(20);
            g_source_set_callback(
                tick, +[](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(tick, m_pContext);
            g_main_context_iteration(m_pContext, TRUE);
            g_source_destroy(tick);
            g_source_unref(tick);
        }
        g_main_context_pop_thread_default(m_pContext);
    }

    GMainContext* m_pContext;
    SoupSession* m_pSession = nullptr;
    SoupMessage* m_pMessage = nullptr;
    SoupWebsocketConnection* m_pConnection = nullptr;
    bool m_bConnectDone = false;
    bool m_bClosed = false;
    std::vector<json> m_vReceived;
    int m_nNextId = 0;
};

// Starts `argv` (qmhost with --listen 127.0.0.1:0 among its arguments) and
// reads the panel's port and token from the address it prints. False with
// what it printed in `error`.
inline bool StartPanelHost(ChildProcess& host, const std::vector<std::string>& argv,
                           const std::string& outPath, int& port, std::string& token,
                           std::string& error) {
    if (!host.Start(argv, outPath)) {
        error = "cannot start " + argv[0];
        return false;
    }
    if (!WaitForFileText(outPath, "?token=", kDeadlineMs)) {
        error = ReadFile(outPath);
        return false;
    }
    const std::string out = ReadFile(outPath);
    const size_t at = out.find("panel http://127.0.0.1:");
    if (at == std::string::npos) {
        error = out;
        return false;
    }
    port = std::atoi(out.c_str() + at + 23);
    const size_t start = out.find("?token=", at) + 7;
    token = out.substr(start, out.find_first_of(" \n", start) - start);
    return true;
}

}  // namespace qmtest
