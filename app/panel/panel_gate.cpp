/*
 * Decides whether a request may go on to a handler, and answers those that may not. Refused asks
 * Check, which tests one rule after another and stops at the first that fails; its text becomes
 * the answer and an empty text lets the request pass. Check measures requests against the address,
 * port and token that Configure stored, so Configure comes before the first request.
 * ParsePanelAddress and HostAllowed split their text with the same SplitHostPort, then judge the
 * parts by their own rules.
 */
#include "app/panel/panel_gate.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "app/panel/panel_glib.h"
#include "app/panel/panel_http.h"
#include "app/panel/panel_server.h"
#include "app/panel/panel_uploads.h"

namespace qmapp {
namespace {

constexpr size_t kMaxUriBytes = 4096;           // a panel request is a short path and query
constexpr size_t kMaxSockets = 16;              // open pages at once
constexpr size_t kMaxDiscardBytes = 64 * 1024;  // a refused body read and dropped, at most

// Two digits a byte, high half first: 0x0a gives "0a". The leading zero is kept, so MakeToken's 16
// bytes make 32 characters every time.
std::string Hex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

// Compares in time that does not depend on where the texts differ.
bool SameSecret(const std::string& a, const std::string& b) {
    // Only the length can end the comparison early, and that is no secret: MakeToken gives 32
    // digits each time.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Collects every differing bit instead of returning at the first one; diff stays 0 only
        // when all bytes match.
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// "host[:port]" or "[v6][:port]" into its parts (brackets dropped).
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
    if (text.empty()) {
        return false;
    }
    if (text[0] == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos) {
            return false;
        }
        // "[::1]:8080" has its bracket at 4, so the host is "::1", the rest ":8080" and the port
        // "8080".
        host = text.substr(1, close - 1);
        const std::string rest = text.substr(close + 1);
        if (rest.empty()) {
            port.clear();
            return true;
        }
        if (rest[0] != ':') {
            return false;
        }
        port = rest.substr(1);
        return true;
    }
    const size_t colon = text.find(':');
    if (colon != std::string::npos && text.find(':', colon + 1) != std::string::npos) {
        return false;  // an IPv6 literal needs its brackets here
    }
    // Without a colon substr(0, npos) takes the whole text. ":8080" leaves the host empty and
    // still returns true; callers must judge both parts themselves.
    host = text.substr(0, colon);
    port = colon == std::string::npos ? "" : text.substr(colon + 1);
    return true;
}

bool IsLoopbackLiteral(const std::string& host) {
    ObjectPtr<GInetAddress> address(g_inet_address_new_from_string(host.c_str()));
    return address != nullptr && g_inet_address_get_is_loopback(address.get());
}

bool IsWildcard(const std::string& host) {
    return host == "0.0.0.0" || host == "::";
}

}  // namespace

bool MakeToken(std::string& token) {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may be interrupted by a signal or give fewer bytes than asked, so the loop goes on
    // from what it has.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // `token` is untouched and errno is still getrandom's, which the server's Listen puts
            // in its message.
            return false;
        }
        got += static_cast<size_t>(n);
    }
    token = Hex(bytes, sizeof bytes);
    return true;
}

bool ParsePanelAddress(const std::string& text, PanelAddress& out, std::string& error) {
    std::string host = "127.0.0.1";
    std::string port = text;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        if (!SplitHostPort(text, host, port) || host.empty()) {
            error = "\"" + text + "\" is not [ADDR:]PORT";
            return false;
        }
    }
    if (host == "localhost") {
        host = "127.0.0.1";
    }
    if (!g_hostname_is_ip_address(host.c_str())) {
        error = "\"" + host + "\" is not an IP address (or localhost)";
        return false;
    }
    int number = 0;
    // "-0" parses as 0 and lies in the range, so the sign is refused separately. Port 0 is
    // accepted. `out` is written only once everything has passed.
    if (!ParseWholeInt(port, 0, 65535, number) || port[0] == '-') {
        error = "\"" + port + "\" is not a port (0 … 65535)";
        return false;
    }
    out.host = host;
    out.port = number;
    return true;
}

// `port` is the one Listen got back, kept apart from address.port, which may be 0; the Host check
// uses `port`.
void RequestGate::Configure(const PanelAddress& address, int port, const std::string& token) {
    m_address = address;
    m_port = port;
    m_token = token;
}

bool RequestGate::HostAllowed(const std::string& value) const {
    std::string host;
    std::string portText;
    if (!SplitHostPort(Lower(value), host, portText)) {
        return false;
    }
    // A Host without a port means 80, the default of http, so it passes only when the panel
    // listens there. Ports compare as text: "08080" is not 8080.
    if (portText.empty() ? m_port != 80 : portText != std::to_string(m_port)) {
        return false;
    }
    if (host == "localhost") {
        return true;
    }
    // Only addresses, never a name that DNS could point here.
    if (!g_hostname_is_ip_address(host.c_str())) {
        return false;
    }
    // Bound to a wildcard, the panel is reached by any address the machine has, so any literal
    // address passes. Otherwise it must be loopback or the bound address, compared as text.
    return IsLoopbackLiteral(host) || host == Lower(m_address.host) || IsWildcard(m_address.host);
}

bool RequestGate::OriginAllowed(const std::string& value) const {
    constexpr char kScheme[] = "http://";
    if (Lower(value).rfind(kScheme, 0) != 0) {
        return false;
    }
    const std::string rest = value.substr(sizeof kScheme - 1);
    return rest.find('/') == std::string::npos && HostAllowed(rest);
}

std::string RequestGate::Check(SoupServerMessage* msg, GHashTable* query, size_t openPages) const {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    const char* path = g_uri_get_path(uri);
    const char* rawQuery = g_uri_get_query(uri);
    // The query is null when the address has none; the path never is.
    const size_t uriBytes = std::strlen(path) + (rawQuery != nullptr ? std::strlen(rawQuery) : 0);
    const char* host = soup_message_headers_get_one(headers, "Host");
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (host == nullptr || !HostAllowed(host)) {
        soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
        return "the Host header does not name this panel";
    }
    // Browsers leave Origin out of a plain page load, so a missing one passes and only a wrong one
    // is refused.
    if (origin != nullptr && !OriginAllowed(origin)) {
        soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
        return "the Origin header does not name this panel";
    }
    const bool upload = IsUploadPath(path);
    const bool read = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
    // An upload path takes POST alone, every other path GET or HEAD alone; a GET of an upload path
    // is refused too.
    if (upload ? std::strcmp(method, "POST") != 0 : !read) {
        soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                     upload ? "POST" : "GET, HEAD");
        return upload ? "an upload is a POST" : "only GET is served";
    }
    const goffset length = soup_message_headers_get_content_length(headers);
    const bool chunked = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED;
    // A missing length reads as 0, so an empty upload gets the same answer as one without a
    // length.
    if (upload && (chunked || length <= 0)) {
        soup_server_message_set_status(msg, SOUP_STATUS_LENGTH_REQUIRED, nullptr);
        return "an upload gives its length";
    }
    if (upload && length > kMaxUploadBytes) {
        soup_server_message_set_status(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, nullptr);
        return "an upload is at most " + std::to_string(kMaxUploadBytes >> 30) + " GiB";
    }
    if (!upload && (length > 0 || chunked)) {
        soup_server_message_set_status(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, nullptr);
        return "a request carries no body";
    }
    if (uriBytes > kMaxUriBytes) {
        soup_server_message_set_status(msg, SOUP_STATUS_REQUEST_URI_TOO_LONG, nullptr);
        return "the address is too long";
    }
    // The token comes in the address only: a cookie would go to every other
    // server of the loopback as well (cookies know hosts, not ports).
    const char* given = QueryValue(query, "token");
    // The null test must come first: a std::string cannot be built from null.
    if (given == nullptr || !SameSecret(given, m_token)) {
        soup_server_message_set_status(msg, SOUP_STATUS_UNAUTHORIZED, nullptr);
        return "the panel's token is missing or wrong (open the address qmhost printed)";
    }
    // Only a new socket is refused here; other paths are still served. With 16 open, the 17th is
    // turned away.
    if (std::strcmp(path, "/api") == 0 && openPages >= kMaxSockets) {
        soup_server_message_set_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
        return "too many open pages";
    }
    return "";
}

// OnEarly calls this before the body is read. The status set on `msg` also keeps libsoup from
// running OnRequest for it.
bool RequestGate::Refused(SoupServerMessage* msg, GHashTable* query, size_t openPages,
                          GSocket* socket) const {
    const std::string refusal = Check(msg, query, openPages);
    if (refusal.empty()) {
        return false;
    }
    const guint status = soup_server_message_get_status(msg);
    SetText(msg, status, "qmhost panel: " + refusal + "\n");
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                 "close");
    // libsoup reads a request's body before it answers. A small one is read
    // and dropped (never kept); past the bound the connection is shut, so a
    // client cannot make the panel read without end.
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const goffset length = soup_message_headers_get_content_length(headers);
    const bool chunked = soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED;
    if (length <= 0 && !chunked) {
        return true;
    }
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    // A declared length over 65536 is enough to shut the connection, before any of the body is
    // counted.
    if (length > static_cast<goffset>(kMaxDiscardBytes)) {
        ShutSocket(socket);
        return true;
    }
    if (chunked && socket != nullptr) {
        // Holds its own reference, so the socket outlives this call; the signal's closure deletes
        // it when the handler goes.
        struct Seen {
            ObjectPtr<GSocket> socket;
            size_t total = 0;
        };
        g_signal_connect_data(
            msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage*, GBytes* chunk, gpointer data) {
                auto* seen = static_cast<Seen*>(data);
                // A chunked body declares no total, so it is summed as it comes: two chunks of
                // 40000 make 80000, and the second shuts the connection.
                seen->total += g_bytes_get_size(chunk);
                if (seen->total > kMaxDiscardBytes) {
                    ShutSocket(seen->socket.get());
                }
            }),
            new Seen{RefObject(socket)},
            +[](gpointer data, GClosure*) { delete static_cast<Seen*>(data); }, GConnectFlags(0));
    }
    return true;
}

}  // namespace qmapp
