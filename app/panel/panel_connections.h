// The panel's listener and its connections, kept so that no local process
// can use the panel up: plain libsoup keeps every connection a client opens
// for as long as it likes, and once the process runs out of descriptors its
// listener stops for good. So the panel accepts connections itself and hands
// them to libsoup, and
//  - raises the soft descriptor limit to the hard one and caps its
//    connections well below it, so records and snapshots keep descriptors;
//  - at the cap, a new connection takes the place of the one that has been
//    waiting longest for a request (a page's keep-alive or an idle client);
//  - closes a connection that has not sent a whole request within a few
//    seconds of its start or of its last answer, and one whose client has
//    gone (libsoup may keep such a socket in CLOSE-WAIT);
//  - after an accept error (EMFILE, ENFILE, …) waits a moment and listens
//    again, instead of never accepting again.
// Connections answering a request (a stream, a file still read) and the
// API's WebSockets are never timed out. Server thread only.
#pragma once

#include <libsoup/soup.h>

#include <map>
#include <string>

#include "app/panel/panel_glib.h"

namespace qmapp {

class ConnectionGuard {
  public:
    ConnectionGuard() = default;
    ~ConnectionGuard();  // Close()
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

    // Listens on `host`:`port` (0: any free port) for `server`, watched on
    // `context`. The port taken in `boundPort`; false with `error` set.
    bool Listen(SoupServer* server, GMainContext* context, const std::string& host, int port,
                int& boundPort, std::string& error);
    // Stops listening and shuts every connection.
    void Close();

    // `msg`'s connection answers a request from now (an upload whose body
    // is still to come): not timed out until the answer is written.
    void MarkBusy(SoupServerMessage* msg);
    // The connection `msg` came on, or null.
    GSocket* SocketOf(SoupServerMessage* msg) const;

    size_t Count() const { return m_connections.size(); }
    size_t Cap() const { return m_cap; }

  private:
    struct Connection {
        ConnectionGuard* owner;
        GSocket* socket;            // the connection's; valid while it is in the table
        GSocketConnection* stream;  // libsoup's (weakly watched)
        gint64 idleSince = 0;       // waiting for a request since; 0 while one is answered
        bool firstRequest = true;   // no request read yet
        bool upgraded = false;      // a WebSocket now: never timed out
        std::string remote;         // the client's address and port
    };
    static gboolean OnListenReady(GSocket*, GIOCondition, gpointer self);
    static gboolean OnListenAgain(gpointer self);
    static gboolean OnSweep(gpointer self);
    static void OnGone(gpointer connection, GObject* stream);
    static void OnRequestRead(SoupServer*, SoupServerMessage* msg, gpointer self);
    static void OnRequestDone(SoupServer*, SoupServerMessage* msg, gpointer self);
    void Accept();
    void Adopt(GSocket* socket);
    void Watch();
    // Ends `connection` (shut and closed) and forgets it.
    void Drop(Connection* connection);
    // The connection waiting longest for a request, or null.
    Connection* MostIdle();
    Connection* Find(SoupServerMessage* msg) const;

    SoupServer* m_server = nullptr;     // borrowed from the panel
    GMainContext* m_context = nullptr;  // the server thread's
    ObjectPtr<GSocket> m_listener;
    SourcePtr m_listenSource;  // watches m_listener; null while it rests after an error
    SourcePtr m_retry;         // ends the rest
    SourcePtr m_sweep;
    gulong m_readHandler = 0;
    gulong m_finishedHandler = 0;
    gulong m_abortedHandler = 0;
    size_t m_cap = 0;
    bool m_acceptFailing = false;  // an accept error was logged; the next success clears it
    std::map<GSocket*, Connection*> m_connections;  // owned; removed by Drop or OnGone
};

}  // namespace qmapp
