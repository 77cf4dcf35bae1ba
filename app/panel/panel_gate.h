// The request gate: what every request passes before any handler runs. The
// Host and Origin headers must name the panel itself (no name that DNS could
// point here, no other site's page), the start's token must come in the
// address (?token=, never a cookie: other servers of the loopback see those),
// only GET and HEAD without a body are taken (and POST of an upload of a
// given length within its bound), addresses are short, and the
// pages open at once are bounded. Server thread only.
#pragma once

#include <libsoup/soup.h>

#include <cstddef>
#include <string>

#include "app/panel/panel_api.h"

namespace qmapp {

// 128 random bits as 32 hexadecimal digits; false when the system has none.
bool MakeToken(std::string& token);

class RequestGate {
  public:
    // Once the panel listens: where it listens and the token of this start.
    void Configure(const PanelAddress& address, int port, const std::string& token);

    // Checks `msg`; when refused, answers it (status and text, the connection
    // closed, a body read and dropped up to a small bound) and returns true.
    // `openPages`: the API's sockets open now; `socket`: the request's
    // connection (shut for a body too large to read), or null.
    bool Refused(SoupServerMessage* msg, GHashTable* query, size_t openPages,
                 GSocket* socket) const;

    const std::string& Token() const { return m_token; }

  private:
    // The refusal's text with the status set on `msg`, or "" to let it through.
    std::string Check(SoupServerMessage* msg, GHashTable* query, size_t openPages) const;
    bool HostAllowed(const std::string& value) const;
    bool OriginAllowed(const std::string& value) const;

    PanelAddress m_address;
    int m_port = 0;
    std::string m_token;
};

}  // namespace qmapp
