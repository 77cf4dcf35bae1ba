// Threads: the panel runs on two threads of its own, both started by Start
// and joined by Stop.
//  - The server thread runs a GMainLoop on the panel's own GMainContext;
//    every libsoup object (the server, its messages, the WebSockets, the
//    stream timers) and the frame source are touched on it only: the
//    connection guard, the gate, the file server, the uploads, the streams
//    and the API sockets are its parts.
//  - The worker thread runs the commands the pages ask for and looks up the
//    files they fetch by id, one job at a time in arrival order, so a slow
//    command (adding media makes thumbnails) never stalls the preview. Jobs
//    wait in m_jobs (guarded by m_jobLock).
// Other threads (the worker, the host's notification threads) hand work to
// the server thread through m_posts (guarded by m_postLock), drained in
// order by one callback on the server thread; that keeps events in the order
// they were pushed. They wake it through an eventfd the server thread's
// context watches, never by calling into that context: GLib guards a
// context with its own futex-based lock, which ThreadSanitizer cannot see,
// and only the server thread touches the context after Start. m_accepting
// (guarded by m_postLock) turns posts away once Stop has begun.
#include "app/panel/panel_server.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <type_traits>

#include "app/panel/panel_connections.h"
#include "app/panel/panel_files.h"
#include "app/panel/panel_gate.h"
#include "app/panel/panel_glib.h"
#include "app/panel/panel_http.h"
#include "app/panel/panel_sockets.h"
#include "app/panel/panel_stream.h"
#include "app/panel/panel_uploads.h"
#include "host/host.h"
#include "platform/file_io.h"

namespace qmapp {
namespace {

using nlohmann::json;

constexpr size_t kMaxQueuedJobs = 64;  // a page that floods gets "busy", not memory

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

bool IsWildcard(const std::string& host) {
    return host == "0.0.0.0" || host == "::";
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

}  // namespace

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

struct PanelServer::Impl final : PanelWork {
    Impl(Runner run, const std::vector<Command>& table)
        : m_runner(std::move(run)),
          m_context(g_main_context_new()),
          m_loop(g_main_loop_new(m_context.get(), FALSE)),
          m_files(*this, m_runner),
          m_streams(m_context.get()),
          m_sockets(*this, m_runner, table),
          m_uploads(*this, m_runner) {}

    // --- any thread ---
    void Post(std::function<void()> work) override;
    bool Enqueue(std::function<void()> job) override;
    bool Accepting() {
        std::lock_guard<std::mutex> lock(m_postLock);
        return m_accepting;
    }

    // --- server thread ---
    static gboolean DrainPosts(gint fd, GIOCondition, gpointer self);
    static void OnEarly(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                        gpointer self);
    static void OnRequest(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                          gpointer self);
    void CloseEverything();

    // --- Start and Stop ---
    bool Listen(const PanelAddress& address, std::string& error);
    void RunWorker();

    Runner m_runner;
    std::string m_tokenFile;
    std::string m_url;

    ContextPtr m_context;
    LoopPtr m_loop;
    ObjectPtr<SoupServer> m_server;
    std::thread m_serverThread;
    std::thread m_workerThread;

    int m_wakeFd = -1;       // eventfd: written by Post, read by the server thread
    SourcePtr m_wakeSource;  // watches m_wakeFd on m_context
    std::mutex m_postLock;
    std::deque<std::function<void()>> m_posts;  // guarded by m_postLock
    bool m_accepting = false;                   // guarded by m_postLock

    std::mutex m_jobLock;
    std::condition_variable m_jobWake;
    std::deque<std::function<void()>> m_jobs;  // guarded by m_jobLock
    bool m_jobsClosed = false;                 // guarded by m_jobLock

    // Server thread only (set up by Start before the thread runs).
    ConnectionGuard m_connections;
    RequestGate m_gate;
    FileServer m_files;
    FrameStreams m_streams;
    ApiSockets m_sockets;
    Uploads m_uploads;
};

void PanelServer::Impl::Post(std::function<void()> work) {
    std::lock_guard<std::mutex> lock(m_postLock);
    if (!m_accepting) {
        return;
    }
    const bool wake = m_posts.empty();
    m_posts.push_back(std::move(work));
    if (wake) {
        const uint64_t one = 1;
        // A full counter (never, at 2^64 - 2) still has the server awake.
        while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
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
        std::lock_guard<std::mutex> lock(impl->m_postLock);
        work.swap(impl->m_posts);
    }
    for (std::function<void()>& item : work) {
        item();
    }
    return G_SOURCE_CONTINUE;
}

bool PanelServer::Impl::Enqueue(std::function<void()> job) {
    {
        std::lock_guard<std::mutex> lock(m_jobLock);
        if (m_jobsClosed || m_jobs.size() >= kMaxQueuedJobs) {
            return false;
        }
        m_jobs.push_back(std::move(job));
    }
    m_jobWake.notify_one();
    return true;
}

void PanelServer::Impl::RunWorker() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(m_jobLock);
            m_jobWake.wait(lock, [this] { return m_jobsClosed || !m_jobs.empty(); });
            if (m_jobsClosed) {
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job();
    }
}

void PanelServer::Impl::OnEarly(SoupServer*, SoupServerMessage* msg, const char*, GHashTable* query,
                                gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    GSocket* socket = impl->m_connections.SocketOf(msg);
    if (impl->m_gate.Refused(msg, query, impl->m_sockets.Count(), socket)) {
        return;
    }
    const char* path = g_uri_get_path(soup_server_message_get_uri(msg));
    if (IsUploadPath(path)) {
        impl->m_connections.MarkBusy(msg);
        impl->m_uploads.Begin(msg, path + std::strlen("/upload/"), query, socket);
    }
}

void PanelServer::Impl::OnRequest(SoupServer*, SoupServerMessage* msg, const char* path,
                                  GHashTable* query, gpointer self) {
    auto* impl = static_cast<Impl*>(self);
    NoStore(msg);
    const std::string where = path;
    if (where == "/" || where == "/index.html") {
        impl->m_files.ServePage(msg, impl->m_gate.Token());
    } else if (IsUploadPath(path)) {
        impl->m_uploads.Finish(msg);
    } else if (where == "/api") {
        impl->m_sockets.Upgrade(msg, impl->m_connections.SocketOf(msg));
    } else if (where == "/frame.jpg") {
        impl->m_streams.ServeFrame(msg);
    } else if (where == "/stream.mjpg") {
        impl->m_streams.ServeStream(msg, query);
    } else if (where.rfind("/file/", 0) == 0) {
        impl->m_files.ServeById(msg, where.substr(6), query);
    } else if (where.find('/', 1) == std::string::npos && IsStaticName(where.substr(1))) {
        impl->m_files.ServeStatic(msg, where.substr(1));
    } else {
        SetText(msg, SOUP_STATUS_NOT_FOUND, "not found\n");
    }
}

void PanelServer::Impl::CloseEverything() {
    m_streams.EndAll();
    m_sockets.CloseAll();
    m_files.Abandon();
    m_uploads.Abandon();
    m_connections.Close();
    soup_server_disconnect(m_server.get());
}

bool PanelServer::Impl::Listen(const PanelAddress& address, std::string& error) {
    // The server's sources attach to the thread-default context: the
    // panel's own, which the server thread then runs.
    g_main_context_push_thread_default(m_context.get());
    m_server.reset(SOUP_SERVER(soup_server_new("server-header", "qmhost-panel", nullptr)));
    soup_server_add_early_handler(m_server.get(), nullptr, OnEarly, this, nullptr);
    soup_server_add_handler(m_server.get(), nullptr, OnRequest, this, nullptr);
    int port = 0;
    std::string failure;
    const bool listening = m_connections.Listen(m_server.get(), m_context.get(), address.host,
                                                address.port, port, failure);
    g_main_context_pop_thread_default(m_context.get());
    if (!listening) {
        error = "cannot listen on " + address.host + ":" + std::to_string(address.port) + ": " +
                failure;
        m_server.reset();
        return false;
    }
    std::string token;
    if (!MakeToken(token)) {
        error = std::string("no random token: ") + std::strerror(errno);
        m_server.reset();
        return false;
    }
    m_gate.Configure(address, port, token);
    const std::string urlHost = IsWildcard(address.host) ? "127.0.0.1"
                                : address.host.find(':') != std::string::npos
                                    ? "[" + address.host + "]"
                                    : address.host;
    m_url = "http://" + urlHost + ":" + std::to_string(port) + "/?token=" + token;
    return true;
}

PanelServer::PanelServer(Runner runner, const std::vector<Command>& commands)
    : m_pImpl(std::make_unique<Impl>(std::move(runner), commands)) {}

PanelServer::~PanelServer() {
    Stop();
}

bool PanelServer::Start(const PanelAddress& address, std::string& error) {
    Impl& impl = *m_pImpl;
    if (impl.m_server != nullptr) {
        error = "the panel runs already";
        return false;
    }
    if (!impl.m_files.Load(error) || !impl.Listen(address, error)) {
        return false;
    }
    impl.m_uploads.Configure();
    impl.m_tokenFile = qmhost::StateDir() + "panel-token";
    if (!WriteSecretFile(impl.m_tokenFile, impl.m_gate.Token() + "\n", error)) {
        impl.m_tokenFile.clear();
    }
    error.clear();

    impl.m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl.m_wakeFd < 0) {
        error = std::string("no eventfd: ") + std::strerror(errno);
        impl.m_server.reset();
        return false;
    }
    impl.m_wakeSource.reset(g_unix_fd_source_new(impl.m_wakeFd, G_IO_IN));
    g_source_set_callback(impl.m_wakeSource.get(), G_SOURCE_FUNC(Impl::DrainPosts), &impl, nullptr);
    g_source_attach(impl.m_wakeSource.get(), impl.m_context.get());
    {
        std::lock_guard<std::mutex> lock(impl.m_postLock);
        impl.m_accepting = true;
    }
    {
        std::lock_guard<std::mutex> lock(impl.m_jobLock);
        impl.m_jobsClosed = false;
    }
    impl.m_serverThread = std::thread([&impl] {
        g_main_context_push_thread_default(impl.m_context.get());
        g_main_loop_run(impl.m_loop.get());
        g_main_context_pop_thread_default(impl.m_context.get());
    });
    impl.m_workerThread = std::thread([&impl] { impl.RunWorker(); });
    return true;
}

void PanelServer::Stop() {
    Impl& impl = *m_pImpl;
    if (impl.m_server == nullptr) {
        return;
    }
    // The worker first: a command still running finishes, none starts.
    {
        std::lock_guard<std::mutex> lock(impl.m_jobLock);
        impl.m_jobsClosed = true;
    }
    impl.m_jobWake.notify_all();
    impl.m_workerThread.join();
    // Then the server thread closes every connection and its loop ends.
    impl.Post([&impl] {
        impl.CloseEverything();
        g_main_loop_quit(impl.m_loop.get());
    });
    {
        std::lock_guard<std::mutex> lock(impl.m_postLock);
        impl.m_accepting = false;
    }
    impl.m_serverThread.join();
    impl.m_jobs.clear();  // jobs never run; their file requests died with the server
    impl.m_posts.clear();
    impl.m_server.reset();
    impl.m_wakeSource.reset();
    close(impl.m_wakeFd);
    impl.m_wakeFd = -1;
    // The token dies with this run; a file holding it would only mislead.
    if (!impl.m_tokenFile.empty() && FirstLine(impl.m_tokenFile) == impl.m_gate.Token()) {
        unlink(impl.m_tokenFile.c_str());
    }
}

std::string PanelServer::Url() const {
    return m_pImpl->m_url;
}

std::string PanelServer::TokenFile() const {
    return m_pImpl->m_tokenFile;
}

void PanelServer::PushCommand(const Args& words, bool ok) {
    if (!m_pImpl->Accepting()) {
        return;
    }
    std::string text = Dump({{"type", "command"}, {"command", words}, {"ok", ok}});
    m_pImpl->Post(
        [impl = m_pImpl.get(), text = std::move(text)] { impl->m_sockets.Broadcast(text); });
}

void PanelServer::PushEvent(const std::string& channel, int code,
                            const std::vector<RiDiz::Variant>& args) {
    if (!m_pImpl->Accepting()) {
        return;
    }
    std::string text = PanelEventJson(channel, code, args);
    m_pImpl->Post(
        [impl = m_pImpl.get(), text = std::move(text)] { impl->m_sockets.Broadcast(text); });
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
