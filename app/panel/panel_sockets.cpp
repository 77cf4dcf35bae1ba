#include "app/panel/panel_sockets.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "app/panel/panel_frame_limit.h"
#include "app/panel/panel_http.h"

namespace qmapp {
namespace {

using nlohmann::json;

constexpr size_t kMaxMessageBytes = 64 * 1024;  // one API request; a band text is far shorter
constexpr size_t kMaxWords = 256;               // words of one command
// Answers a page has not read yet, beyond what the system's buffers hold:
// many times a whole state's read, and what a page that never reads costs.
constexpr size_t kMaxUnsentBytes = 4 * 1024 * 1024;

json ResultJson(const json& id, const CommandOutcome& outcome) {
    return {{"type", "result"},     {"id", id},
            {"ok", outcome.ok},     {"output", outcome.out},
            {"error", outcome.err}, {"data", outcome.data}};
}

CommandOutcome Refusal(const std::string& text) {
    CommandOutcome outcome;
    outcome.err = "error: " + text + "\n";
    return outcome;
}

// "help [module]" over the API: the command table itself.
CommandOutcome HelpOutcome(const std::vector<Command>& commands, const Args& words) {
    CommandOutcome outcome;
    outcome.data = json::array();
    for (const Command& command : commands) {
        if (words.size() < 2 || command.module == words[1]) {
            outcome.data.push_back({{"module", command.module},
                                    {"operation", command.operation},
                                    {"usage", command.usage},
                                    {"help", command.help}});
        }
    }
    outcome.ok = words.size() <= 2 && !outcome.data.empty();
    if (!outcome.ok) {
        outcome.err = "error: no module \"" + (words.size() > 1 ? words[1] : "") + "\"\n";
    }
    return outcome;
}

bool IsOpen(SoupWebsocketConnection* connection) {
    return soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN;
}

}  // namespace

ApiSockets::~ApiSockets() {
    CloseAll();
}

void ApiSockets::Upgrade(SoupServerMessage* msg, GSocket* socket) {
    GError* error = nullptr;
    if (!soup_websocket_server_check_handshake(msg, nullptr, nullptr, nullptr, &error)) {
        SetText(msg, SOUP_STATUS_BAD_REQUEST,
                std::string("the API is a WebSocket: ") + error->message + "\n");
        g_error_free(error);
        return;
    }
    // No extension: a compressed message would pass the bound on its size
    // only once inflated.
    soup_websocket_server_process_handshake(msg, nullptr, nullptr, nullptr, nullptr);
    auto* pending = new PendingUpgrade{this, socket != nullptr ? RefObject(socket) : nullptr};
    g_signal_connect_data(
        msg, "wrote-informational", G_CALLBACK(OnUpgraded), pending,
        +[](gpointer data, GClosure*) { delete static_cast<PendingUpgrade*>(data); },
        GConnectFlags(0));
}

void ApiSockets::OnUpgraded(SoupServerMessage* msg, gpointer data) {
    auto* pending = static_cast<PendingUpgrade*>(data);
    ApiSockets* owner = pending->owner;
    const int id = owner->m_nextSocketId;
    ObjectPtr<GIOStream> stolen(soup_server_message_steal_connection(msg));
    if (stolen == nullptr) {
        return;
    }
    // A message sent in fragments is bounded as one frame is.
    ObjectPtr<GIOStream> bounded(NewFrameLimitStream(stolen.get(), kMaxMessageBytes, [owner, id] {
        auto found = owner->m_sockets.find(id);
        if (found != owner->m_sockets.end() && IsOpen(found->second->connection.get())) {
            soup_websocket_connection_close(found->second->connection.get(),
                                            SOUP_WEBSOCKET_CLOSE_TOO_BIG, "message too big");
        }
    }));
    const char* origin =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Origin");
    ObjectPtr<SoupWebsocketConnection> connection(
        soup_websocket_connection_new(bounded.get(), soup_server_message_get_uri(msg),
                                      SOUP_WEBSOCKET_CONNECTION_SERVER, origin, nullptr, nullptr));
    owner->Add(connection.get(), std::move(pending->socket));
}

void ApiSockets::Add(SoupWebsocketConnection* connection, ObjectPtr<GSocket> socket) {
    auto entry = std::make_unique<Socket>();
    entry->owner = this;
    entry->id = m_nextSocketId++;
    entry->connection = RefObject(connection);
    entry->socket = std::move(socket);
    soup_websocket_connection_set_max_incoming_payload_size(connection, kMaxMessageBytes);
    g_signal_connect(connection, "message", G_CALLBACK(OnMessage), entry.get());
    g_signal_connect(connection, "closed", G_CALLBACK(OnClosed), entry.get());
    m_sockets[entry->id] = std::move(entry);
}

void ApiSockets::OnMessage(SoupWebsocketConnection* connection, gint type, GBytes* message,
                           gpointer data) {
    auto* socket = static_cast<Socket*>(data);
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
        soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_UNSUPPORTED_DATA,
                                        "requests are JSON text");
        return;
    }
    socket->owner->HandleRequest(socket->id, message);
}

void ApiSockets::OnClosed(SoupWebsocketConnection* connection, gpointer data) {
    auto* socket = static_cast<Socket*>(data);
    g_signal_handlers_disconnect_by_data(connection, socket);
    socket->owner->m_sockets.erase(socket->id);
}

void ApiSockets::HandleRequest(int socketId, GBytes* message) {
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(message, &size));
    const json request = json::parse(data, data + size, nullptr, false);
    json id = nullptr;
    if (request.is_object() && request.contains("id") &&
        (request["id"].is_number() || request["id"].is_string())) {
        id = request["id"];
    }
    Args words;
    bool wellFormed = request.is_object() && request.contains("command") &&
                      request["command"].is_array() && !request["command"].empty() &&
                      request["command"].size() <= kMaxWords;
    if (wellFormed) {
        for (const json& word : request["command"]) {
            if (!word.is_string()) {
                wellFormed = false;
                break;
            }
            words.push_back(word.get<std::string>());
        }
    }
    if (!wellFormed) {
        SendTo(socketId,
               Dump(ResultJson(id, Refusal("a request is {\"id\": …, \"command\": [\"module\", "
                                           "\"operation\", \"argument\", …]}"))));
        return;
    }
    const bool queued = m_work.Enqueue([this, socketId, id, words] {
        const CommandOutcome outcome =
            words[0] == "help" ? HelpOutcome(m_commands, words) : m_runner(words, false);
        std::string text = Dump(ResultJson(id, outcome));
        m_work.Post([this, socketId, text = std::move(text)] { SendTo(socketId, text); });
    });
    if (!queued) {
        SendTo(socketId, Dump(ResultJson(id, Refusal("busy: too many requests waiting"))));
    }
}

void ApiSockets::SendTo(int socketId, const std::string& text) {
    auto found = m_sockets.find(socketId);
    if (found != m_sockets.end()) {
        Send(*found->second, text);
    }
}

void ApiSockets::Broadcast(const std::string& text) {
    std::vector<Socket*> all;
    for (auto& [id, socket] : m_sockets) {
        all.push_back(socket.get());
    }
    for (Socket* socket : all) {
        Send(*socket, text);
    }
}

// libsoup queues what the socket cannot take without a bound. What it holds
// is at most what was handed to it since the system's send queue was last
// seen empty (libsoup writes whenever it can), so that is what is bounded:
// a page past it is cut off instead of growing the process.
void ApiSockets::Send(Socket& socket, const std::string& text) {
    if (!IsOpen(socket.connection.get())) {
        return;
    }
    if (socket.socket != nullptr && !g_socket_is_closed(socket.socket.get())) {
        int queued = 0;
        if (ioctl(g_socket_get_fd(socket.socket.get()), SIOCOUTQ, &queued) == 0 && queued == 0) {
            socket.unsent = 0;
        }
        socket.unsent += text.size();
        if (socket.unsent > kMaxUnsentBytes) {
            g_socket_shutdown(socket.socket.get(), TRUE, TRUE, nullptr);
            return;
        }
    }
    soup_websocket_connection_send_text(socket.connection.get(), text.c_str());
}

void ApiSockets::CloseAll() {
    for (auto& [id, socket] : m_sockets) {
        g_signal_handlers_disconnect_by_data(socket->connection.get(), socket.get());
        if (IsOpen(socket->connection.get())) {
            soup_websocket_connection_close(socket->connection.get(),
                                            SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "qmhost stops");
        }
    }
    m_sockets.clear();
}

}  // namespace qmapp
