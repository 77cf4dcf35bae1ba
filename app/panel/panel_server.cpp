// Threads: the panel runs on two threads of its own, both started by Start
// and joined by Stop.
//  - The server thread runs a GMainLoop on the panel's own GMainContext;
//    every libsoup object (the server, its messages, the WebSockets, the
//    stream timers) and the frame source are touched on it only.
//  - The worker thread runs the commands the pages ask for and looks up the
//    files they fetch by id, one job at a time in arrival order, so a slow
//    command (adding media makes thumbnails) never stalls the preview. Jobs
//    wait in m_dJobs (guarded by m_oJobLock).
// Other threads (the worker, the host's notification threads) hand work to
// the server thread through m_dPosts (guarded by m_oPostLock), drained in
// order by one callback on the server thread; that keeps events in the order
// they were pushed. They wake it through an eventfd the server thread's
// context watches, never by calling into that context: GLib guards a
// context with its own futex-based lock, which ThreadSanitizer cannot see,
// and only the server thread touches the context after Start. m_bAccepting (guarded by m_oPostLock)
// turns posts away once Stop has begun.
#include "app/panel/panel_server.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <type_traits>

#include "app/panel/panel_jpeg.h"
#include "app/qmvcam/channel_reader.h"
#include "host/host.h"
#include "platform/file_io.h"

namespace qmapp {
namespace {

using nlohmann::json;

constexpr size_t kMaxUriBytes = 4096;               // a panel request is a short path and query
constexpr size_t kMaxMessageBytes = 64 * 1024;      // one API request; a band text is far shorter
constexpr size_t kMaxWords = 256;                   // words of one command
constexpr size_t kMaxQueuedJobs = 64;               // a page that floods gets "busy", not memory
constexpr size_t kMaxSockets = 16;                  // open pages at once
constexpr size_t kMaxStreams = 8;                   // preview streams at once
constexpr size_t kMaxDiscardBytes = 64 * 1024;      // a refused body read and dropped, at most
constexpr size_t kMaxReadBytes = 16 * 1024 * 1024;  // larger files (records) are mapped
constexpr int kDefaultFps = 10;
constexpr int kMaxFps = 20;                  // the channel's own rate: more would repeat pictures
constexpr gint64 kFrameReuseUs = 40 * 1000;  // two streams in one frame period share an encode
constexpr gint64 kChannelRetryUs = 250 * 1000;  // the region appears once the kernel runs
constexpr char kBoundary[] = "qmframe";

// A value that survives the JSON writer: product strings (file paths) need
// not be UTF-8, and the page gets U+FFFD for what is not.
std::string Dump(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string Hex(const unsigned char* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
    }
    return text;
}

bool MakeToken(std::string& token) {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        got += static_cast<size_t>(n);
    }
    token = Hex(bytes, sizeof bytes);
    return true;
}

// Compares in time that does not depend on where the texts differ.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

// Written beside its place and renamed, mode 0600 from its first byte.
bool WriteSecretFile(const std::string& path, const std::string& text, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    return platform::WriteFileAtomically(path, text.data(), text.size(), 0600, &error);
}

std::string FirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    return text;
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
    host = text.substr(0, colon);
    port = colon == std::string::npos ? "" : text.substr(colon + 1);
    return true;
}

bool IsLoopbackLiteral(const std::string& host) {
    GInetAddress* address = g_inet_address_new_from_string(host.c_str());
    if (address == nullptr) {
        return false;
    }
    const bool loopback = g_inet_address_get_is_loopback(address);
    g_object_unref(address);
    return loopback;
}

bool IsWildcard(const std::string& host) {
    return host == "0.0.0.0" || host == "::";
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
        if (lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0) {
            return type;
        }
    }
    return "application/octet-stream";
}

// The page's own files: plain names only, so no request can name a path.
bool IsStaticName(const std::string& name) {
    if (name.empty() || name.size() > 64 || name[0] == '.') {
        return false;
    }
    for (char c : name) {
        if (!g_ascii_isalnum(c) && c != '-' && c != '_' && c != '.') {
            return false;
        }
    }
    return std::strcmp(ContentTypeOf(name), "application/octet-stream") != 0;
}

// Where the page's files are: QMHOST_PANEL, else the installed share folder
// beside the program, else the source tree's.
std::string PanelDir() {
    if (const char* dir = std::getenv("QMHOST_PANEL"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path installed =
            exe.parent_path().parent_path() / "share/qmhost/panel";
        if (std::filesystem::is_regular_file(installed / "index.html", ec)) {
            return installed.string();
        }
    }
    return QM_SOURCE_PANEL_DIR;
}

bool ParseWholeInt(const std::string& text, long min, long max, int& out) {
    if (text.empty() || text.size() > 11) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || value < min || value > max ||
        !(g_ascii_isdigit(text[0]) || (text[0] == '-' && text.size() > 1))) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

json VariantJson(const RiDiz::Variant& arg) {
    if (const bool* value = arg.Get<bool>()) {
        return {{"type", "bool"}, {"value", *value}};
    }
    if (const int* value = arg.Get<int>()) {
        return {{"type", "int"}, {"value", *value}};
    }
    if (const double* value = arg.Get<double>()) {
        return {{"type", "double"}, {"value", *value}};
    }
    if (const std::string* value = arg.Get<std::string>()) {
        return {{"type", "string"}, {"value", *value}};
    }
    if (const auto* value = arg.Get<eVideoStreamType>()) {
        return {{"type", "eVideoStreamType"}, {"value", int(*value)}};
    }
    if (const auto* value = arg.Get<eMediaFileListPlayState>()) {
        return {{"type", "eMediaFileListPlayState"}, {"value", int(*value)}};
    }
    if (const auto* value = arg.Get<eRUROrezuzType>()) {
        return {{"type", "eRUROrezuzType"}, {"value", int(*value)}};
    }
    if (const auto* value = arg.Get<eRUROrezuzState>()) {
        return {{"type", "eRUROrezuzState"}, {"value", int(*value)}};
    }
    return {{"type", "empty"}, {"value", nullptr}};
}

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

// How a file kind's id becomes a path: a command that lists entries with
// ids (the path in `field`), or one that prints the path of one id.
struct FileKind {
    const char* kind;
    std::vector<std::string> words;  // "{id}" stands for the id
    const char* field;               // null: the command's data is the path
};

const FileKind kFileKinds[] = {
    {"filter", {"filter", "list"}, "picture"},
    {"border", {"border", "list"}, "picture"},
    {"media", {"media", "thumbnail", "{id}"}, nullptr},
    {"slide", {"slide", "list"}, "thumbnail"},
    {"video", {"record", "path", "video", "{id}"}, nullptr},
    {"audio", {"record", "path", "audio", "{id}"}, nullptr},
    {"image", {"record", "path", "image", "{id}"}, nullptr},
    {"video-thumbnail", {"record", "thumbnail", "video", "{id}"}, nullptr},
    {"image-thumbnail", {"record", "thumbnail", "image", "{id}"}, nullptr},
};

// Reads or maps a regular file; null with `status` set otherwise.
GBytes* LoadFile(const std::string& path, guint& status) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        status = SOUP_STATUS_NOT_FOUND;
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        status = SOUP_STATUS_NOT_FOUND;
        return nullptr;
    }
    GBytes* bytes = nullptr;
    if (static_cast<unsigned long long>(info.st_size) <= kMaxReadBytes) {
        std::string content(static_cast<size_t>(info.st_size), '\0');
        size_t got = 0;
        while (got < content.size()) {
            const ssize_t n = read(fd, content.data() + got, content.size() - got);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<size_t>(n);
        }
        content.resize(got);
        bytes = g_bytes_new(content.data(), content.size());
    } else {
        GMappedFile* mapped = g_mapped_file_new_from_fd(fd, FALSE, nullptr);
        if (mapped != nullptr) {
            bytes = g_mapped_file_get_bytes(mapped);
            g_mapped_file_unref(mapped);
        }
    }
    close(fd);
    status = bytes != nullptr ? SOUP_STATUS_OK : SOUP_STATUS_INTERNAL_SERVER_ERROR;
    return bytes;
}

void SetText(SoupServerMessage* msg, guint status, const std::string& text) {
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY,
                                     text.data(), text.size());
}

void ShutSocket(SoupServerMessage* msg) {
    if (GSocket* socket = soup_server_message_get_socket(msg)) {
        g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }
}

void NoStore(SoupServerMessage* msg) {
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
}

}  // namespace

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
    if (!ParseWholeInt(port, 0, 65535, number) || port[0] == '-') {
        error = "\"" + port + "\" is not a port (0 … 65535)";
        return false;
    }
    out.host = host;
    out.port = number;
    return true;
}

std::string PanelEventJson(const std::string& channel, int code,
                           const std::vector<RiDiz::Variant>& args) {
    json event = {{"type", "event"}, {"channel", channel}, {"code", code}};
    json list = json::array();
    for (const RiDiz::Variant& arg : args) {
        list.push_back(VariantJson(arg));
    }
    event["args"] = std::move(list);
    return Dump(event);
}

struct PanelServer::Impl {
    Impl(Runner run, const std::vector<Command>& table) : runner(std::move(run)), commands(table) {}

    // --- any thread ---
    void Post(std::function<void()> work);
    bool Enqueue(std::function<void()> job);

    // --- server thread ---
    static gboolean DrainPosts(gint fd, GIOCondition, gpointer self);
    static void OnEarly(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                        gpointer self);
    static void OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                          gpointer self);
    static void OnSocket(SoupServer*, SoupServerMessage*, const char*,
                         SoupWebsocketConnection* connection, gpointer self);
    std::string Refuse(SoupServerMessage* msg, GHashTable* query, bool& fromQuery);
    bool HostAllowed(const std::string& value) const;
    bool OriginAllowed(const std::string& value) const;
    void ServeStatic(SoupServerMessage* msg, const std::string& name, bool setCookie);
    void ServeFrame(SoupServerMessage* msg);
    void ServeStream(SoupServerMessage* msg, GHashTable* query);
    void ServeFile(SoupServerMessage* msg, const std::string& path, GHashTable* query);
    GBytes* LatestJpeg();
    void SendTo(int socketId, const std::string& text);
    void Broadcast(const std::string& text);
    void HandleRequest(int socketId, GBytes* message);
    void CloseEverything();

    struct Socket {
        Impl* impl;
        int id;
        SoupWebsocketConnection* connection;
    };
    static void OnSocketMessage(SoupWebsocketConnection*, gint type, GBytes* message,
                                gpointer socket);
    static void OnSocketClosed(SoupWebsocketConnection*, gpointer socket);

    struct Stream {
        Impl* impl;
        SoupServerMessage* msg;
        GSource* timer = nullptr;
        int queuedChunks = 0;  // appended to the body and not yet written
    };
    static gboolean OnStreamTick(gpointer stream);
    static void OnStreamWrote(SoupServerMessage*, gpointer stream);
    static void OnStreamFinished(SoupServerMessage*, gpointer stream);
    void WritePart(Stream* stream);
    void EndStream(Stream* stream);

    // A file request waiting for the worker; `finished` when the client left.
    struct PendingFile {
        SoupServerMessage* msg;
        gulong handler = 0;
        bool finished = false;
    };

    Runner runner;
    const std::vector<Command>& commands;
    PanelAddress address;
    int port = 0;
    std::string token;
    std::string tokenFile;
    std::string cookieName;
    std::string url;
    std::map<std::string, GBytes*> staticFiles;  // name -> content, read at start

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    SoupServer* server = nullptr;
    std::thread serverThread;
    std::thread workerThread;

    int wakeFd = -1;                // eventfd: written by Post, read by the server thread
    GSource* wakeSource = nullptr;  // watches wakeFd on `context`
    std::mutex m_oPostLock;
    std::deque<std::function<void()>> m_dPosts;  // guarded by m_oPostLock
    bool m_bAccepting = false;                   // guarded by m_oPostLock

    std::mutex m_oJobLock;
    std::condition_variable m_oJobWake;
    std::deque<std::function<void()>> m_dJobs;  // guarded by m_oJobLock
    bool m_bJobsClosed = false;                 // guarded by m_oJobLock

    // Server thread only.
    std::map<int, std::unique_ptr<Socket>> sockets;
    int nextSocketId = 1;
    std::vector<std::unique_ptr<Stream>> streams;
    std::vector<std::unique_ptr<PendingFile>> pendingFiles;
    qmvcam::ChannelReader reader;
    qmvcam::Frame frame;
    PanelJpeg jpeg;
    GBytes* cachedJpeg = nullptr;
    gint64 cachedAt = 0;
    gint64 lastOpenTry = 0;
};

void PanelServer::Impl::Post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(m_oPostLock);
    if (!m_bAccepting) {
        return;
    }
    const bool wake = m_dPosts.empty();
    m_dPosts.push_back(std::move(work));
    if (wake) {
        const uint64_t one = 1;
        // A full counter (never, at 2^64 - 2) still has the server awake.
        while (write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
}

gboolean PanelServer::Impl::DrainPosts(gint fd, GIOCondition, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    uint64_t count = 0;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    std::deque<std::function<void()>> work;
    {
        std::lock_guard<std::mutex> lock(impl->m_oPostLock);
        work.swap(impl->m_dPosts);
    }
    for (std::function<void()>& item : work) {
        item();
    }
    return G_SOURCE_CONTINUE;
}

bool PanelServer::Impl::Enqueue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(m_oJobLock);
        if (m_bJobsClosed || m_dJobs.size() >= kMaxQueuedJobs) {
            return false;
        }
        m_dJobs.push_back(std::move(job));
    }
    m_oJobWake.notify_one();
    return true;
}

bool PanelServer::Impl::HostAllowed(const std::string& value) const {
    std::string host;
    std::string portText;
    if (!SplitHostPort(Lower(value), host, portText)) {
        return false;
    }
    if (portText.empty() ? port != 80 : portText != std::to_string(port)) {
        return false;
    }
    if (host == "localhost") {
        return true;
    }
    // Only addresses, never a name that DNS could point here.
    if (!g_hostname_is_ip_address(host.c_str())) {
        return false;
    }
    return IsLoopbackLiteral(host) || host == Lower(address.host) || IsWildcard(address.host);
}

bool PanelServer::Impl::OriginAllowed(const std::string& value) const {
    constexpr char kScheme[] = "http://";
    if (Lower(value).rfind(kScheme, 0) != 0) {
        return false;
    }
    const std::string rest = value.substr(sizeof kScheme - 1);
    return rest.find('/') == std::string::npos && HostAllowed(rest);
}

// The checks every request passes before anything else runs; the refusal's
// text, or "" to let it through. `fromQuery`: the token came in the query.
std::string PanelServer::Impl::Refuse(SoupServerMessage* msg, GHashTable* query, bool& fromQuery) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const char* method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    const char* path = g_uri_get_path(uri);
    const char* rawQuery = g_uri_get_query(uri);
    const size_t uriBytes = std::strlen(path) + (rawQuery != nullptr ? std::strlen(rawQuery) : 0);
    const char* host = soup_message_headers_get_one(headers, "Host");
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (host == nullptr || !HostAllowed(host)) {
        soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
        return "the Host header does not name this panel";
    }
    if (origin != nullptr && !OriginAllowed(origin)) {
        soup_server_message_set_status(msg, SOUP_STATUS_FORBIDDEN, nullptr);
        return "the Origin header does not name this panel";
    }
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        soup_server_message_set_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Allow",
                                     "GET, HEAD");
        return "only GET is served";
    }
    const goffset length = soup_message_headers_get_content_length(headers);
    if (length > 0 || soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED) {
        soup_server_message_set_status(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, nullptr);
        return "a request carries no body";
    }
    if (uriBytes > kMaxUriBytes) {
        soup_server_message_set_status(msg, SOUP_STATUS_REQUEST_URI_TOO_LONG, nullptr);
        return "the address is too long";
    }
    const char* given =
        query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "token")) : nullptr;
    fromQuery = given != nullptr;
    std::string cookieToken;
    if (given == nullptr) {
        if (const char* cookies = soup_message_headers_get_one(headers, "Cookie")) {
            GHashTable* values = soup_header_parse_semi_param_list(cookies);
            if (const char* value =
                    static_cast<const char*>(g_hash_table_lookup(values, cookieName.c_str()))) {
                cookieToken = value;
            }
            soup_header_free_param_list(values);
        }
    }
    if (!SameSecret(given != nullptr ? std::string(given) : cookieToken, token)) {
        soup_server_message_set_status(msg, SOUP_STATUS_UNAUTHORIZED, nullptr);
        return "the panel's token is missing or wrong (open the address qmhost printed)";
    }
    if (std::strcmp(path, "/api") == 0 && sockets.size() >= kMaxSockets) {
        soup_server_message_set_status(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
        return "too many open pages";
    }
    return "";
}

void PanelServer::Impl::OnEarly(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query,
                                gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    bool fromQuery = false;
    const std::string refusal = impl->Refuse(msg, query, fromQuery);
    if (refusal.empty()) {
        return;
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
        return;
    }
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    if (length > static_cast<goffset>(kMaxDiscardBytes)) {
        ShutSocket(msg);
        return;
    }
    if (chunked) {
        auto* seen = new size_t(0);
        g_signal_connect_data(
            msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage* m, GBytes* chunk, gpointer data) {
                size_t& total = *static_cast<size_t*>(data);
                total += g_bytes_get_size(chunk);
                if (total > kMaxDiscardBytes) {
                    ShutSocket(m);
                }
            }),
            seen, +[](gpointer data, GClosure*) { delete static_cast<size_t*>(data); },
            GConnectFlags(0));
    }
}

void PanelServer::Impl::OnRequest(SoupServer*, SoupServerMessage* msg, const char* path,
                                  GHashTable* query, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    NoStore(msg);
    const std::string where = path;
    const bool fromQuery = query != nullptr && g_hash_table_contains(query, "token");
    if (where == "/" || where == "/index.html") {
        impl->ServeStatic(msg, "index.html", fromQuery);
    } else if (where == "/frame.jpg") {
        impl->ServeFrame(msg);
    } else if (where == "/stream.mjpg") {
        impl->ServeStream(msg, query);
    } else if (where.rfind("/file/", 0) == 0) {
        impl->ServeFile(msg, where.substr(6), query);
    } else if (where.find('/', 1) == std::string::npos && IsStaticName(where.substr(1))) {
        impl->ServeStatic(msg, where.substr(1), false);
    } else {
        SetText(msg, SOUP_STATUS_NOT_FOUND, "not found\n");
    }
}

void PanelServer::Impl::ServeStatic(SoupServerMessage* msg, const std::string& name,
                                    bool setCookie) {
    auto found = staticFiles.find(name);
    if (found == staticFiles.end()) {
        SetText(msg, SOUP_STATUS_NOT_FOUND, "not found\n");
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Type", ContentTypeOf(name));
    // The page's scripts and styles are its own; nothing else may run in it.
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' blob: data:; "
                                 "connect-src 'self'; object-src 'none'; frame-ancestors 'none'");
    soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
    soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
    if (setCookie) {
        // The page's own requests (scripts, pictures, the WebSocket) carry the
        // token in this cookie; SameSite keeps every other site's from it.
        const std::string cookie = cookieName + "=" + token + "; Path=/; HttpOnly; SameSite=Strict";
        soup_message_headers_append(headers, "Set-Cookie", cookie.c_str());
    }
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), found->second);
}

GBytes* PanelServer::Impl::LatestJpeg() {
    const gint64 now = g_get_monotonic_time();
    if (cachedJpeg != nullptr && now - cachedAt < kFrameReuseUs) {
        return g_bytes_ref(cachedJpeg);
    }
    std::string error;
    if (!reader.IsOpen()) {
        if (now - lastOpenTry < kChannelRetryUs) {
            return nullptr;
        }
        lastOpenTry = now;
        if (!reader.Open(error)) {
            return nullptr;
        }
    }
    if (reader.Current(frame, error) != qmvcam::ReadResult::kFrame) {
        return nullptr;
    }
    std::vector<uint8_t> encoded;
    if (!jpeg.Encode(frame.pixels.data(), frame.width, frame.height, frame.stride, encoded,
                     error)) {
        return nullptr;
    }
    if (cachedJpeg != nullptr) {
        g_bytes_unref(cachedJpeg);
    }
    cachedJpeg = g_bytes_new(encoded.data(), encoded.size());
    cachedAt = now;
    return g_bytes_ref(cachedJpeg);
}

void PanelServer::Impl::ServeFrame(SoupServerMessage* msg) {
    GBytes* picture = LatestJpeg();
    if (picture == nullptr) {
        SetText(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "no picture in the channel yet\n");
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Content-Type",
                                 "image/jpeg");
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), picture);
    g_bytes_unref(picture);
}

void PanelServer::Impl::ServeStream(SoupServerMessage* msg, GHashTable* query) {
    int fps = kDefaultFps;
    const char* asked =
        query != nullptr ? static_cast<const char*>(g_hash_table_lookup(query, "fps")) : nullptr;
    if (asked != nullptr && !ParseWholeInt(asked, 1, kMaxFps, fps)) {
        SetText(msg, SOUP_STATUS_BAD_REQUEST,
                "fps must be a whole number 1 … " + std::to_string(kMaxFps) + "\n");
        return;
    }
    if (streams.size() >= kMaxStreams) {
        SetText(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "too many preview streams\n");
        return;
    }
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_replace(
        headers, "Content-Type",
        (std::string("multipart/x-mixed-replace; boundary=") + kBoundary).c_str());
    auto stream = std::make_unique<Stream>();
    stream->impl = this;
    stream->msg = msg;
    g_signal_connect(msg, "wrote-chunk", G_CALLBACK(OnStreamWrote), stream.get());
    g_signal_connect(msg, "finished", G_CALLBACK(OnStreamFinished), stream.get());
    stream->timer = g_timeout_source_new(static_cast<guint>(1000 / fps));
    g_source_set_callback(stream->timer, OnStreamTick, stream.get(), nullptr);
    g_source_attach(stream->timer, context);
    Stream* raw = stream.get();
    streams.push_back(std::move(stream));
    WritePart(raw);
}

void PanelServer::Impl::WritePart(Stream* stream) {
    if (stream->queuedChunks > 0) {
        return;  // a slow page skips pictures instead of queueing them
    }
    GBytes* picture = LatestJpeg();
    if (picture == nullptr) {
        return;
    }
    SoupMessageBody* body = soup_server_message_get_response_body(stream->msg);
    const std::string head = std::string("--") + kBoundary +
                             "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                             std::to_string(g_bytes_get_size(picture)) + "\r\n\r\n";
    soup_message_body_append(body, SOUP_MEMORY_COPY, head.data(), head.size());
    soup_message_body_append_bytes(body, picture);
    soup_message_body_append(body, SOUP_MEMORY_STATIC, "\r\n", 2);
    g_bytes_unref(picture);
    stream->queuedChunks += 3;
    soup_server_message_unpause(stream->msg);
}

gboolean PanelServer::Impl::OnStreamTick(gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    stream->impl->WritePart(stream);
    return G_SOURCE_CONTINUE;
}

void PanelServer::Impl::OnStreamWrote(SoupServerMessage*, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    stream->queuedChunks = std::max(0, stream->queuedChunks - 1);
}

void PanelServer::Impl::OnStreamFinished(SoupServerMessage*, gpointer data) {
    auto* stream = static_cast<Stream*>(data);
    stream->impl->EndStream(stream);
}

void PanelServer::Impl::EndStream(Stream* stream) {
    g_signal_handlers_disconnect_by_data(stream->msg, stream);
    if (stream->timer != nullptr) {
        g_source_destroy(stream->timer);
        g_source_unref(stream->timer);
        stream->timer = nullptr;
    }
    streams.erase(
        std::remove_if(streams.begin(), streams.end(),
                       [stream](const std::unique_ptr<Stream>& s) { return s.get() == stream; }),
        streams.end());
}

void PanelServer::Impl::ServeFile(SoupServerMessage* msg, const std::string& rest,
                                  GHashTable* query) {
    const size_t slash = rest.find('/');
    int id = 0;
    const FileKind* kind = nullptr;
    if (slash != std::string::npos) {
        for (const FileKind& candidate : kFileKinds) {
            if (rest.compare(0, slash, candidate.kind) == 0 &&
                std::strlen(candidate.kind) == slash) {
                kind = &candidate;
            }
        }
    }
    if (kind == nullptr || !ParseWholeInt(rest.substr(slash + 1), 0, INT_MAX, id)) {
        SetText(msg, SOUP_STATUS_NOT_FOUND, "not found (files are fetched as /file/KIND/ID)\n");
        return;
    }
    const bool download = query != nullptr && g_hash_table_contains(query, "download");
    auto pending = std::make_unique<PendingFile>();
    pending->msg = msg;
    PendingFile* raw = pending.get();
    pending->handler =
        g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                             static_cast<PendingFile*>(data)->finished = true;
                         }),
                         raw);
    pendingFiles.push_back(std::move(pending));
    soup_server_message_pause(msg);

    Args words;
    for (const std::string& word : kind->words) {
        words.push_back(word == "{id}" ? std::to_string(id) : word);
    }
    const char* field = kind->field;
    const bool queued = Enqueue([this, raw, words, field, id, download] {
        const CommandOutcome outcome = runner(words, true);
        std::string path;
        if (outcome.ok && field == nullptr && outcome.data.is_string()) {
            path = outcome.data.get<std::string>();
        } else if (outcome.ok && field != nullptr && outcome.data.is_array()) {
            for (const json& entry : outcome.data) {
                if (entry.value("id", -1) == id && entry.contains(field) &&
                    entry[field].is_string()) {
                    path = entry[field].get<std::string>();
                }
            }
        }
        guint status = SOUP_STATUS_NOT_FOUND;
        GBytes* bytes = path.empty() ? nullptr : LoadFile(path, status);
        Post([this, raw, path, bytes, status, download] {
            SoupServerMessage* msg = raw->msg;
            if (!raw->finished) {
                if (bytes == nullptr) {
                    SetText(msg, status, "no such file\n");
                } else {
                    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
                    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
                    soup_message_headers_replace(headers, "Content-Type", ContentTypeOf(path));
                    if (download) {
                        char* name = g_path_get_basename(path.c_str());
                        char* escaped = g_uri_escape_string(name, nullptr, FALSE);
                        const std::string disposition =
                            std::string("attachment; filename*=UTF-8''") + escaped;
                        soup_message_headers_replace(headers, "Content-Disposition",
                                                     disposition.c_str());
                        g_free(escaped);
                        g_free(name);
                    }
                    soup_message_body_append_bytes(soup_server_message_get_response_body(msg),
                                                   bytes);
                }
                soup_server_message_unpause(msg);
            }
            if (bytes != nullptr) {
                g_bytes_unref(bytes);
            }
            g_signal_handler_disconnect(msg, raw->handler);
            pendingFiles.erase(std::remove_if(pendingFiles.begin(), pendingFiles.end(),
                                              [raw](const std::unique_ptr<PendingFile>& p) {
                                                  return p.get() == raw;
                                              }),
                               pendingFiles.end());
        });
    });
    if (!queued) {
        g_signal_handler_disconnect(msg, raw->handler);
        pendingFiles.pop_back();
        SetText(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "busy\n");
        soup_server_message_unpause(msg);
    }
}

void PanelServer::Impl::OnSocket(SoupServer*, SoupServerMessage*, const char*,
                                 SoupWebsocketConnection* connection, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    auto socket = std::make_unique<Socket>();
    socket->impl = impl;
    socket->id = impl->nextSocketId++;
    socket->connection = static_cast<SoupWebsocketConnection*>(g_object_ref(connection));
    soup_websocket_connection_set_max_incoming_payload_size(connection, kMaxMessageBytes);
    g_signal_connect(connection, "message", G_CALLBACK(OnSocketMessage), socket.get());
    g_signal_connect(connection, "closed", G_CALLBACK(OnSocketClosed), socket.get());
    impl->sockets[socket->id] = std::move(socket);
}

void PanelServer::Impl::OnSocketMessage(SoupWebsocketConnection* connection, gint type,
                                        GBytes* message, gpointer data) {
    auto* socket = static_cast<Socket*>(data);
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
        soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_UNSUPPORTED_DATA,
                                        "requests are JSON text");
        return;
    }
    socket->impl->HandleRequest(socket->id, message);
}

void PanelServer::Impl::OnSocketClosed(SoupWebsocketConnection* connection, gpointer data) {
    auto* socket = static_cast<Socket*>(data);
    Impl* impl = socket->impl;
    const int id = socket->id;
    g_signal_handlers_disconnect_by_data(connection, socket);
    g_object_unref(connection);
    impl->sockets.erase(id);
}

void PanelServer::Impl::HandleRequest(int socketId, GBytes* message) {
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
    const bool queued = Enqueue([this, socketId, id, words] {
        const CommandOutcome outcome =
            words[0] == "help" ? HelpOutcome(commands, words) : runner(words, false);
        std::string text = Dump(ResultJson(id, outcome));
        Post([this, socketId, text = std::move(text)] { SendTo(socketId, text); });
    });
    if (!queued) {
        SendTo(socketId, Dump(ResultJson(id, Refusal("busy: too many requests waiting"))));
    }
}

void PanelServer::Impl::SendTo(int socketId, const std::string& text) {
    auto found = sockets.find(socketId);
    if (found != sockets.end() && soup_websocket_connection_get_state(found->second->connection) ==
                                      SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_send_text(found->second->connection, text.c_str());
    }
}

void PanelServer::Impl::Broadcast(const std::string& text) {
    for (auto& [id, socket] : sockets) {
        if (soup_websocket_connection_get_state(socket->connection) == SOUP_WEBSOCKET_STATE_OPEN) {
            soup_websocket_connection_send_text(socket->connection, text.c_str());
        }
    }
}

void PanelServer::Impl::CloseEverything() {
    while (!streams.empty()) {
        Stream* stream = streams.back().get();
        soup_message_body_complete(soup_server_message_get_response_body(stream->msg));
        soup_server_message_unpause(stream->msg);
        EndStream(stream);
    }
    for (auto& [id, socket] : sockets) {
        g_signal_handlers_disconnect_by_data(socket->connection, socket.get());
        if (soup_websocket_connection_get_state(socket->connection) == SOUP_WEBSOCKET_STATE_OPEN) {
            soup_websocket_connection_close(socket->connection, SOUP_WEBSOCKET_CLOSE_GOING_AWAY,
                                            "qmhost stops");
        }
        g_object_unref(socket->connection);
    }
    sockets.clear();
    for (auto& pending : pendingFiles) {
        g_signal_handler_disconnect(pending->msg, pending->handler);
    }
    pendingFiles.clear();
    soup_server_disconnect(server);
}

PanelServer::PanelServer(Runner runner, const std::vector<Command>& commands)
    : m_pImpl(std::make_unique<Impl>(std::move(runner), commands)) {}

PanelServer::~PanelServer() {
    Stop();
    for (auto& [name, bytes] : m_pImpl->staticFiles) {
        g_bytes_unref(bytes);
    }
}

bool PanelServer::Start(const PanelAddress& address, std::string& error) {
    Impl& impl = *m_pImpl;
    if (impl.server != nullptr) {
        error = "the panel runs already";
        return false;
    }
    const std::string dir = PanelDir();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!IsStaticName(name) || !entry.is_regular_file(ec)) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        impl.staticFiles[name] = g_bytes_new(text.data(), text.size());
    }
    if (impl.staticFiles.count("index.html") == 0) {
        error = "no index.html in the page's folder " + dir + " (QMHOST_PANEL names another)";
        return false;
    }
    if (!MakeToken(impl.token)) {
        error = std::string("no random token: ") + std::strerror(errno);
        return false;
    }

    impl.address = address;
    // A start that fails after this point gives back the server and its loop.
    const auto abandon = [&impl] {
        g_object_unref(impl.server);
        impl.server = nullptr;
        g_main_loop_unref(impl.loop);
        impl.loop = nullptr;
        g_main_context_unref(impl.context);
        impl.context = nullptr;
        return false;
    };
    impl.context = g_main_context_new();
    impl.loop = g_main_loop_new(impl.context, FALSE);
    // The server's sockets attach to the thread-default context at listen
    // time: the panel's own, which the server thread then runs.
    g_main_context_push_thread_default(impl.context);
    impl.server = soup_server_new("server-header", "qmhost-panel", nullptr);
    soup_server_add_early_handler(impl.server, nullptr, Impl::OnEarly, &impl, nullptr);
    soup_server_add_early_handler(impl.server, "/api", Impl::OnEarly, &impl, nullptr);
    soup_server_add_handler(impl.server, nullptr, Impl::OnRequest, &impl, nullptr);
    soup_server_add_websocket_handler(impl.server, "/api", nullptr, nullptr, Impl::OnSocket, &impl,
                                      nullptr);
    GInetAddress* inet = g_inet_address_new_from_string(address.host.c_str());
    GSocketAddress* where = g_inet_socket_address_new(inet, static_cast<guint16>(address.port));
    GError* listenError = nullptr;
    const bool listening =
        soup_server_listen(impl.server, where, SoupServerListenOptions(0), &listenError) != FALSE;
    g_object_unref(where);
    g_object_unref(inet);
    if (listening) {
        GSList* uris = soup_server_get_uris(impl.server);
        impl.port = uris != nullptr ? g_uri_get_port(static_cast<GUri*>(uris->data)) : 0;
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
    g_main_context_pop_thread_default(impl.context);
    if (!listening) {
        error = "cannot listen on " + address.host + ":" + std::to_string(address.port) + ": " +
                (listenError != nullptr ? listenError->message : "unknown error");
        g_clear_error(&listenError);
        return abandon();
    }
    impl.cookieName = "qmpanel-" + std::to_string(impl.port);
    const std::string urlHost = IsWildcard(address.host) ? "127.0.0.1"
                                : address.host.find(':') != std::string::npos
                                    ? "[" + address.host + "]"
                                    : address.host;
    impl.url = "http://" + urlHost + ":" + std::to_string(impl.port) + "/?token=" + impl.token;
    impl.tokenFile = qmhost::StateDir() + "panel-token";
    if (!WriteSecretFile(impl.tokenFile, impl.token + "\n", error)) {
        impl.tokenFile.clear();
    }
    error.clear();

    impl.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl.wakeFd < 0) {
        error = std::string("no eventfd: ") + std::strerror(errno);
        return abandon();
    }
    impl.wakeSource = g_unix_fd_source_new(impl.wakeFd, G_IO_IN);
    g_source_set_callback(impl.wakeSource, G_SOURCE_FUNC(Impl::DrainPosts), &impl, nullptr);
    g_source_attach(impl.wakeSource, impl.context);
    {
        std::lock_guard<std::mutex> lock(impl.m_oPostLock);
        impl.m_bAccepting = true;
    }
    {
        std::lock_guard<std::mutex> lock(impl.m_oJobLock);
        impl.m_bJobsClosed = false;
    }
    impl.serverThread = std::thread([&impl] {
        g_main_context_push_thread_default(impl.context);
        g_main_loop_run(impl.loop);
        g_main_context_pop_thread_default(impl.context);
    });
    impl.workerThread = std::thread([&impl] {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> lock(impl.m_oJobLock);
                impl.m_oJobWake.wait(
                    lock, [&impl] { return impl.m_bJobsClosed || !impl.m_dJobs.empty(); });
                if (impl.m_bJobsClosed) {
                    return;
                }
                job = std::move(impl.m_dJobs.front());
                impl.m_dJobs.pop_front();
            }
            job();
        }
    });
    return true;
}

void PanelServer::Stop() {
    Impl& impl = *m_pImpl;
    if (impl.server == nullptr) {
        return;
    }
    // The worker first: a command still running finishes, none starts.
    {
        std::lock_guard<std::mutex> lock(impl.m_oJobLock);
        impl.m_bJobsClosed = true;
    }
    impl.m_oJobWake.notify_all();
    impl.workerThread.join();
    // Then the server thread closes every connection and its loop ends.
    impl.Post([&impl] {
        impl.CloseEverything();
        g_main_loop_quit(impl.loop);
    });
    {
        std::lock_guard<std::mutex> lock(impl.m_oPostLock);
        impl.m_bAccepting = false;
    }
    impl.serverThread.join();
    impl.m_dJobs.clear();  // jobs never run; their file requests died with the server
    impl.m_dPosts.clear();
    g_object_unref(impl.server);
    impl.server = nullptr;
    if (impl.cachedJpeg != nullptr) {
        g_bytes_unref(impl.cachedJpeg);
        impl.cachedJpeg = nullptr;
    }
    impl.reader.Close();
    g_source_destroy(impl.wakeSource);
    g_source_unref(impl.wakeSource);
    impl.wakeSource = nullptr;
    close(impl.wakeFd);
    impl.wakeFd = -1;
    // Sources still attached (a stream's timer no one ended) go with the context.
    g_main_loop_unref(impl.loop);
    impl.loop = nullptr;
    g_main_context_unref(impl.context);
    impl.context = nullptr;
    // The token dies with this run; a file holding it would only mislead.
    if (!impl.tokenFile.empty() && FirstLine(impl.tokenFile) == impl.token) {
        unlink(impl.tokenFile.c_str());
    }
}

std::string PanelServer::Url() const {
    return m_pImpl->url;
}

std::string PanelServer::TokenFile() const {
    return m_pImpl->tokenFile;
}

void PanelServer::PushCommand(const Args& words, bool ok) {
    {
        std::lock_guard<std::mutex> lock(m_pImpl->m_oPostLock);
        if (!m_pImpl->m_bAccepting) {
            return;
        }
    }
    std::string text = Dump({{"type", "command"}, {"command", words}, {"ok", ok}});
    m_pImpl->Post([impl = m_pImpl.get(), text = std::move(text)] { impl->Broadcast(text); });
}

void PanelServer::PushEvent(const std::string& channel, int code,
                            const std::vector<RiDiz::Variant>& args) {
    {
        std::lock_guard<std::mutex> lock(m_pImpl->m_oPostLock);
        if (!m_pImpl->m_bAccepting) {
            return;
        }
    }
    std::string text = PanelEventJson(channel, code, args);
    m_pImpl->Post([impl = m_pImpl.get(), text = std::move(text)] { impl->Broadcast(text); });
}

}  // namespace qmapp

// The library's entry points (panel_api.h); its version script exports
// these two and nothing else.
extern "C" {

bool QmPanelParseAddress(const std::string& text, qmapp::PanelAddress& out, std::string& error) {
    return qmapp::ParsePanelAddress(text, out, error);
}

qmapp::IPanel* QmPanelCreate(const qmapp::PanelRunner& runner,
                             const std::vector<qmapp::Command>& commands) {
    return new qmapp::PanelServer(runner, commands);
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&QmPanelParseAddress), qmapp::PanelParseAddressFn>);
static_assert(std::is_same_v<decltype(&QmPanelCreate), qmapp::PanelCreateFn>);
