// The control API: one WebSocket per open page. Requests run through the
// command table on the worker, one at a time; answers, events and the notice
// of every command run go back on the server thread. Server thread only,
// except the jobs it hands the worker.
#pragma once

#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/panel/panel_api.h"
#include "app/panel/panel_glib.h"
#include "app/panel/panel_work.h"

namespace qmapp {

class ApiSockets {
  public:
    // `runner` is called on the worker only; `commands` is the table "help"
    // answers from.
    ApiSockets(PanelWork& work, const PanelRunner& runner, const std::vector<Command>& commands)
        : m_work(work), m_runner(runner), m_commands(commands) {}
    ~ApiSockets();  // CloseAll()
    ApiSockets(const ApiSockets&) = delete;
    ApiSockets& operator=(const ApiSockets&) = delete;

    // A request for /api that passed the gate: answers the WebSocket
    // handshake and, once the answer is written, takes the connection.
    // `socket`: the connection's (its unsent answers are bounded), or null.
    void Upgrade(SoupServerMessage* msg, GSocket* socket);

    size_t Count() const { return m_sockets.size(); }
    void Broadcast(const std::string& text);
    // Closes every socket ("going away").
    void CloseAll();

  private:
    struct Socket {
        ApiSockets* owner;
        int id;
        ObjectPtr<SoupWebsocketConnection> connection;
        ObjectPtr<GSocket> socket;  // may be null
        size_t unsent = 0;          // handed to libsoup since its socket was last seen drained
    };
    struct PendingUpgrade {
        ApiSockets* owner;
        ObjectPtr<GSocket> socket;
    };
    static void OnUpgraded(SoupServerMessage* msg, gpointer pending);
    void Add(SoupWebsocketConnection* connection, ObjectPtr<GSocket> socket);
    void Send(Socket& socket, const std::string& text);
    static void OnMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer socket);
    static void OnClosed(SoupWebsocketConnection*, gpointer socket);
    void HandleRequest(int socketId, GBytes* message);
    void SendTo(int socketId, const std::string& text);

    PanelWork& m_work;
    const PanelRunner& m_runner;
    const std::vector<Command>& m_commands;
    std::map<int, std::unique_ptr<Socket>> m_sockets;
    int m_nextSocketId = 1;
};

}  // namespace qmapp
