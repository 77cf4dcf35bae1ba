#include "app/panel/panel_sockets.h"

#include "app/panel/panel_http.h"

namespace qmapp {
namespace {

using nlohmann::json;

constexpr size_t kMaxMessageBytes = 64 * 1024;  // one API request; a band text is far shorter
constexpr size_t kMaxWords = 256;               // words of one command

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

void ApiSockets::OnSocket(SoupServer*, SoupServerMessage*, const char*,
                          SoupWebsocketConnection* connection, gpointer self) {
    auto* owner = static_cast<ApiSockets*>(self);
    auto socket = std::make_unique<Socket>();
    socket->owner = owner;
    socket->id = owner->m_nextSocketId++;
    socket->connection = RefObject(connection);
    soup_websocket_connection_set_max_incoming_payload_size(connection, kMaxMessageBytes);
    g_signal_connect(connection, "message", G_CALLBACK(OnMessage), socket.get());
    g_signal_connect(connection, "closed", G_CALLBACK(OnClosed), socket.get());
    owner->m_sockets[socket->id] = std::move(socket);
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
    if (found != m_sockets.end() && IsOpen(found->second->connection.get())) {
        soup_websocket_connection_send_text(found->second->connection.get(), text.c_str());
    }
}

void ApiSockets::Broadcast(const std::string& text) {
    for (auto& [id, socket] : m_sockets) {
        if (IsOpen(socket->connection.get())) {
            soup_websocket_connection_send_text(socket->connection.get(), text.c_str());
        }
    }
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
