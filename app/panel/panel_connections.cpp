#include "app/panel/panel_connections.h"

#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/panel/panel_glib.h"

namespace qmapp {
namespace {

// "address port" of a socket address: what tells the connections of the
// loopback apart (a message names its connection by it, not by its socket).
std::string RemoteKey(GSocketAddress* address) {
    if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) {
        return "";
    }
    auto* inet = G_INET_SOCKET_ADDRESS(address);
    CharsPtr host(g_inet_address_to_string(g_inet_socket_address_get_address(inet)));
    return std::string(host.get()) + " " + std::to_string(g_inet_socket_address_get_port(inet));
}

constexpr size_t kMaxConnections = 128;  // 16 pages of a browser's 6 each, streams and sockets
constexpr size_t kMinConnections = 8;    // a page's own, whatever the limit
constexpr gint64 kFirstRequestUs = 5 * G_USEC_PER_SEC;  // a client sends its request at once
constexpr gint64 kKeepAliveUs = 10 * G_USEC_PER_SEC;    // a page's next request comes soon or never
constexpr guint kSweepMs = 250;                         // how soon a gone client's socket is closed
constexpr guint kListenRetryMs = 100;                   // the rest after an accept error
constexpr int kAcceptsPerWake = 64;  // the loop serves other sources between bursts
constexpr int kBacklog = 128;

// Raises the soft descriptor limit to the hard one and returns what the
// panel may hold: a quarter of it, the rest kept for records, snapshots,
// media files and the libraries.
size_t RaiseLimitAndCap() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return kMinConnections;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        }
    }
    const rlim_t quarter = limit.rlim_cur / 4;
    return std::clamp<size_t>(quarter > kMaxConnections ? kMaxConnections : size_t(quarter),
                              kMinConnections, kMaxConnections);
}

}  // namespace

ConnectionGuard::~ConnectionGuard() {
    Close();
}

bool ConnectionGuard::Listen(SoupServer* server, GMainContext* context, const std::string& host,
                             int port, int& boundPort, std::string& error) {
    m_server = server;
    m_context = context;
    m_cap = RaiseLimitAndCap();
    ObjectPtr<GInetAddress> inet(g_inet_address_new_from_string(host.c_str()));
    if (inet == nullptr) {
        error = "\"" + host + "\" is not an IP address";
        return false;
    }
    GError* failure = nullptr;
    m_listener.reset(g_socket_new(g_inet_address_get_family(inet.get()), G_SOCKET_TYPE_STREAM,
                                  G_SOCKET_PROTOCOL_TCP, &failure));
    ObjectPtr<GSocketAddress> where(
        g_inet_socket_address_new(inet.get(), static_cast<guint16>(port)));
    bool listening = m_listener != nullptr;
    if (listening) {
        g_socket_set_blocking(m_listener.get(), FALSE);
        g_socket_set_listen_backlog(m_listener.get(), kBacklog);
        listening = g_socket_bind(m_listener.get(), where.get(), TRUE, &failure) &&
                    g_socket_listen(m_listener.get(), &failure);
    }
    if (!listening) {
        error = failure != nullptr ? failure->message : "unknown error";
        g_clear_error(&failure);
        m_listener.reset();
        return false;
    }
    ObjectPtr<GSocketAddress> local(g_socket_get_local_address(m_listener.get(), nullptr));
    boundPort = local != nullptr
                    ? g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()))
                    : port;
    m_readHandler = g_signal_connect(server, "request-read", G_CALLBACK(OnRequestRead), this);
    m_finishedHandler =
        g_signal_connect(server, "request-finished", G_CALLBACK(OnRequestDone), this);
    m_abortedHandler = g_signal_connect(server, "request-aborted", G_CALLBACK(OnRequestDone), this);
    Watch();
    m_sweep.reset(g_timeout_source_new(kSweepMs));
    g_source_set_callback(m_sweep.get(), OnSweep, this, nullptr);
    g_source_attach(m_sweep.get(), m_context);
    return true;
}

void ConnectionGuard::Close() {
    m_listenSource.reset();
    m_retry.reset();
    m_sweep.reset();
    if (m_server != nullptr) {
        for (gulong* handler : {&m_readHandler, &m_finishedHandler, &m_abortedHandler}) {
            if (*handler != 0) {
                g_signal_handler_disconnect(m_server, *handler);
                *handler = 0;
            }
        }
    }
    while (!m_connections.empty()) {
        Drop(m_connections.begin()->second);
    }
    if (m_listener != nullptr) {
        g_socket_close(m_listener.get(), nullptr);
        m_listener.reset();
    }
    m_server = nullptr;
}

void ConnectionGuard::Watch() {
    m_listenSource.reset(g_socket_create_source(m_listener.get(), G_IO_IN, nullptr));
    g_source_set_callback(m_listenSource.get(), G_SOURCE_FUNC(OnListenReady), this, nullptr);
    g_source_attach(m_listenSource.get(), m_context);
}

gboolean ConnectionGuard::OnListenReady(GSocket*, GIOCondition, gpointer self) {
    static_cast<ConnectionGuard*>(self)->Accept();
    return G_SOURCE_CONTINUE;
}

gboolean ConnectionGuard::OnListenAgain(gpointer self) {
    auto* guard = static_cast<ConnectionGuard*>(self);
    guard->Watch();
    guard->m_retry.reset();
    return G_SOURCE_REMOVE;
}

void ConnectionGuard::Accept() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
        GError* failure = nullptr;
        GSocket* socket = g_socket_accept(m_listener.get(), nullptr, &failure);
        if (socket != nullptr) {
            m_acceptFailing = false;
            Adopt(socket);
            continue;
        }
        const bool drained = g_error_matches(failure, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        if (!drained) {
            // Out of descriptors (or another fault of the moment): give one
            // back if a connection only waits, rest, and listen again.
            if (!m_acceptFailing) {
                std::fprintf(stderr, "qmhost panel: cannot accept a connection: %s\n",
                             failure->message);
            }
            m_acceptFailing = true;
            if (Connection* idle = MostIdle()) {
                Drop(idle);
            }
            m_listenSource.reset();
            m_retry.reset(g_timeout_source_new(kListenRetryMs));
            g_source_set_callback(m_retry.get(), OnListenAgain, this, nullptr);
            g_source_attach(m_retry.get(), m_context);
        }
        g_error_free(failure);
        return;
    }
}

void ConnectionGuard::Adopt(GSocket* socket) {
    if (m_connections.size() >= m_cap) {
        Connection* idle = MostIdle();
        if (idle == nullptr) {
            // Every connection is answering something: the newcomer waits for none.
            g_socket_close(socket, nullptr);
            g_object_unref(socket);
            return;
        }
        Drop(idle);
    }
    GSocketConnection* stream = g_socket_connection_factory_create_connection(socket);
    auto* connection = new Connection();
    connection->owner = this;
    connection->socket = socket;
    connection->stream = stream;
    connection->idleSince = g_get_monotonic_time();
    g_object_weak_ref(G_OBJECT(stream), OnGone, connection);
    m_connections[socket] = connection;
    ObjectPtr<GSocketAddress> local(g_socket_get_local_address(socket, nullptr));
    ObjectPtr<GSocketAddress> remote(g_socket_get_remote_address(socket, nullptr));
    connection->remote = RemoteKey(remote.get());
    GError* failure = nullptr;
    if (!soup_server_accept_iostream(m_server, G_IO_STREAM(stream), local.get(), remote.get(),
                                     &failure)) {
        std::fprintf(stderr, "qmhost panel: cannot take a connection: %s\n", failure->message);
        g_error_free(failure);
        Drop(connection);
    }
    g_object_unref(socket);  // the stream holds it
    g_object_unref(stream);  // libsoup holds it: OnGone when it lets go
}

void ConnectionGuard::OnGone(gpointer data, GObject*) {
    auto* connection = static_cast<Connection*>(data);
    connection->owner->m_connections.erase(connection->socket);
    delete connection;
}

void ConnectionGuard::Drop(Connection* connection) {
    g_object_weak_unref(G_OBJECT(connection->stream), OnGone, connection);
    // Shut and closed here: libsoup may not be reading the socket (a client
    // gone after an answer), and only a close gives the descriptor back. Its
    // own sources then see a closed socket and let the connection go.
    g_socket_shutdown(connection->socket, TRUE, TRUE, nullptr);
    g_socket_close(connection->socket, nullptr);
    m_connections.erase(connection->socket);
    delete connection;
}

ConnectionGuard::Connection* ConnectionGuard::MostIdle() {
    Connection* found = nullptr;
    for (auto& [socket, connection] : m_connections) {
        if (!connection->upgraded && connection->idleSince != 0 &&
            (found == nullptr || connection->idleSince < found->idleSince)) {
            found = connection;
        }
    }
    return found;
}

ConnectionGuard::Connection* ConnectionGuard::Find(SoupServerMessage* msg) const {
    const std::string remote = RemoteKey(soup_server_message_get_remote_address(msg));
    for (const auto& [socket, connection] : m_connections) {
        if (!remote.empty() && connection->remote == remote) {
            return connection;
        }
    }
    return nullptr;
}

void ConnectionGuard::MarkBusy(SoupServerMessage* msg) {
    if (Connection* connection = Find(msg)) {
        connection->idleSince = 0;
        connection->firstRequest = false;
    }
}

GSocket* ConnectionGuard::SocketOf(SoupServerMessage* msg) const {
    Connection* connection = Find(msg);
    return connection != nullptr ? connection->socket : nullptr;
}

void ConnectionGuard::OnRequestRead(SoupServer*, SoupServerMessage* msg, gpointer self) {
    if (Connection* connection = static_cast<ConnectionGuard*>(self)->Find(msg)) {
        connection->idleSince = 0;
        connection->firstRequest = false;
    }
}

void ConnectionGuard::OnRequestDone(SoupServer*, SoupServerMessage* msg, gpointer self) {
    if (Connection* connection = static_cast<ConnectionGuard*>(self)->Find(msg)) {
        connection->upgraded = connection->upgraded || soup_server_message_get_status(msg) ==
                                                           SOUP_STATUS_SWITCHING_PROTOCOLS;
        connection->idleSince = g_get_monotonic_time();
    }
}

gboolean ConnectionGuard::OnSweep(gpointer self) {
    auto* guard = static_cast<ConnectionGuard*>(self);
    const gint64 now = g_get_monotonic_time();
    std::vector<Connection*> ended;
    for (auto& [socket, connection] : guard->m_connections) {
        if (connection->upgraded || connection->idleSince == 0) {
            continue;
        }
        const gint64 bound = connection->firstRequest ? kFirstRequestUs : kKeepAliveUs;
        char byte = 0;
        // Nothing to read and the end of the stream: the client has gone.
        const bool gone = recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
        if (gone || now - connection->idleSince > bound) {
            ended.push_back(connection);
        }
    }
    for (Connection* connection : ended) {
        guard->Drop(connection);
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace qmapp
