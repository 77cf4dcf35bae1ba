/*
 * Converts and checks request text and fills in answers for the rest of the panel's server. The
 * functions keep no state between calls.
 */
#include "app/panel/panel_http.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace qmapp {

// -1 keeps the text on one line. The writer's default error handler would throw on bytes that are
// not UTF-8.
std::string Dump(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ASCII letters only, whatever the locale; the bytes of UTF-8 text stay as they are.
std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    return text;
}

bool ParseWholeInt(const std::string& text, long min, long max, int& out) {
    // 11 characters hold "-2147483648", the longest int.
    if (text.empty() || text.size() > 11) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol itself skips leading spaces and takes a "+", so the first character is tested too: "
    // 80" and "+80" fail, and "80x" stops at the x. `min` and `max` must fit an int, as the result
    // is narrowed to one.
    if (errno != 0 || end == nullptr || *end != '\0' || value < min || value > max ||
        !(g_ascii_isdigit(text[0]) || (text[0] == '-' && text.size() > 1))) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

const char* ContentTypeOf(const std::string& path) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".bmp", "image/bmp"},
        {".gif", "image/gif"},
        {".flv", "video/x-flv"},
        {".mp3", "audio/mpeg"},
    };
    const std::string lower = Lower(path);
    for (const auto& [ext, type] : kTypes) {
        const size_t n = std::strlen(ext);
        // Strictly longer, so a file named just ".js" gets the default type.
        if (lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0) {
            return type;
        }
    }
    return "application/octet-stream";
}

const char* QueryValue(GHashTable* query, const char* name) {
    return query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, name)) : nullptr;
}

void SetText(SoupServerMessage* msg, guint status, const std::string& text) {
    soup_server_message_set_status(msg, status, nullptr);
    // The text is copied, so callers may pass a temporary, as Refused does.
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                     text.data(), text.size());
}

void NoStore(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    // Addresses hold the token: none is ever sent on as a referrer.
    soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
}

void ShutSocket(GSocket* socket) {
    if (socket != nullptr) {
        // Shuts the connection down but leaves the GSocket to its owner. Errors are ignored: the
        // peer may be gone already.
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }
}

}  // namespace qmapp
