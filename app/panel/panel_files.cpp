/*
 * Answers HTTP requests for files of two sorts. The page's own files are held in memory by Load
 * and answered at once from m_staticFiles. A product file takes a round trip: ServeById turns kind
 * and id into a command, notes a PendingFile, pauses the message and queues a job; the worker runs
 * the command, loads the bytes and posts Answer, which completes and resumes the message on the
 * server thread. The PendingFile's finished flag belongs to that thread and tells whether the
 * message may still be touched.
 */
#include "app/panel/panel_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/panel/panel_http.h"

namespace qmapp {
namespace {

using nlohmann::json;

constexpr size_t kMaxReadBytes = 16 * 1024 * 1024;  // larger files (records) are mapped

// Where the page's files are: QMHOST_PANEL, else the installed share folder
// beside the program, else the source tree's.
std::string PanelDir() {
    if (const char* dir = std::getenv("QMHOST_PANEL"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // Two parents up from the program: /opt/qm/bin/qmhost gives /opt/qm/share/qmhost/panel.
        const std::filesystem::path installed =
            exe.parent_path().parent_path() / "share/qmhost/panel";
        if (std::filesystem::is_regular_file(installed / "index.html", ec)) {
            return installed.string();
        }
    }
    return QM_SOURCE_PANEL_DIR;
}

// How a file kind's id becomes a path: a command that lists entries with
// ids (the path in `field`), or one that prints the path of one id.
struct FileKind {
    const char* kind;
    std::vector<std::string> words;  // "{id}" stands for the id
    const char* field;               // null: the command's data is the path
};

// A request for /file/video/7 runs "record path video 7" and takes its data as the path;
// /file/filter/3 runs "filter list" and takes the picture of the entry whose id is 3.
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
BytesPtr LoadFile(const std::string& path, guint& status) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        status = SOUP_STATUS_NOT_FOUND;
        return nullptr;
    }
    struct stat info {};
    // Asked of the open descriptor, not the path, so the check and the read concern the same file.
    // A directory can be opened read-only but fails here.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        status = SOUP_STATUS_NOT_FOUND;
        return nullptr;
    }
    BytesPtr bytes;
    // Exactly 16 MiB is still read into memory; one byte more is mapped, which spares the heap a
    // copy.
    if (static_cast<unsigned long long>(info.st_size) <= kMaxReadBytes) {
        std::string content(static_cast<size_t>(info.st_size), '\0');
        size_t got = 0;
        while (got < content.size()) {
            // One read may bring less than asked. A file that shrank since fstat ends the loop
            // early, and the resize cuts off the unfilled zeros.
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
        bytes.reset(g_bytes_new(content.data(), content.size()));
    } else {
        GMappedFile* mapped = g_mapped_file_new_from_fd(fd, FALSE, nullptr);
        if (mapped != nullptr) {
            // The bytes hold their own reference to the mapping, so it outlives both the unref and
            // the close of fd.
            bytes.reset(g_mapped_file_get_bytes(mapped));
            g_mapped_file_unref(mapped);
        }
    }
    close(fd);
    status = bytes != nullptr ? SOUP_STATUS_OK : SOUP_STATUS_INTERNAL_SERVER_ERROR;
    return bytes;
}

}  // namespace

// With no slash allowed and no leading dot, a name cannot leave the folder: "../app.js" and
// "js/app.js" are both refused.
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

bool FileServer::Load(std::string& error) {
    const std::string dir = PanelDir();
    std::error_code ec;
    // With a missing folder the loop has no turns, so the failure shows as the missing index.html
    // below.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        if (!IsStaticName(name) || !entry.is_regular_file(ec)) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        const std::string text = content.str();
        m_staticFiles[name].reset(g_bytes_new(text.data(), text.size()));
    }
    if (m_staticFiles.count("index.html") == 0) {
        error = "no index.html in the page's folder " + dir + " (QMHOST_PANEL names another)";
        return false;
    }
    return true;
}

void FileServer::SetPageHeaders(SoupServerMessage* msg, const std::string& name) {
    soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Content-Type", ContentTypeOf(name));
    // The page's scripts and styles are its own; nothing else may run in it.
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 "default-src 'self'; img-src 'self' blob: data:; "
                                 "connect-src 'self'; object-src 'none'; frame-ancestors 'none'");
    soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
}

void FileServer::ServeStatic(SoupServerMessage* msg, const std::string& name) {
    // The name is only a key into the map and never reaches the file system, so a file added to
    // the folder after Load gives 404.
    auto found = m_staticFiles.find(name);
    if (found == m_staticFiles.end()) {
        SetText(msg, SOUP_STATUS_NOT_FOUND, "not found\n");
        return;
    }
    SetPageHeaders(msg, name);
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), found->second.get());
}

void FileServer::ServePage(SoupServerMessage* msg, const std::string& token) {
    gsize size = 0;
    // at() throws without index.html, so Load must have returned true before.
    const char* data =
        static_cast<const char*>(g_bytes_get_data(m_staticFiles.at("index.html").get(), &size));
    std::string page(data, size);
    // The token is hexadecimal: nothing in it needs escaping in HTML.
    constexpr char kMark[] = "{{token}}";
    for (size_t at = page.find(kMark); at != std::string::npos; at = page.find(kMark, at)) {
        // sizeof counts the closing NUL, so the mark is 10 - 1 = 9 characters. The search resumes
        // behind the inserted token.
        page.replace(at, sizeof kMark - 1, token);
        at += token.size();
    }
    SetPageHeaders(msg, "index.html");
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                             page.data(), page.size());
}

void FileServer::ServeById(SoupServerMessage* msg, const std::string& rest, GHashTable* query) {
    const size_t slash = rest.find('/');
    int id = 0;
    const FileKind* kind = nullptr;
    if (slash != std::string::npos) {
        for (const FileKind& candidate : kFileKinds) {
            // Only a whole kind matches: in "video-thumbnail/7" the slash is at 15, so "video"
            // with its 5 characters does not.
            if (rest.compare(0, slash, candidate.kind) == 0 &&
                std::strlen(candidate.kind) == slash) {
                kind = &candidate;
            }
        }
    }
    // A kind is set only when a slash was found, so testing it first keeps slash + 1 a real
    // position.
    if (kind == nullptr || !ParseWholeInt(rest.substr(slash + 1), 0, INT_MAX, id)) {
        SetText(msg, SOUP_STATUS_NOT_FOUND, "not found (files are fetched as /file/KIND/ID)\n");
        return;
    }
    const bool download = query != nullptr && g_hash_table_contains(query, "download");
    auto pending = std::make_unique<PendingFile>();
    pending->msg = msg;
    // Stays valid while the vector grows, since growth moves the unique_ptr and not the
    // PendingFile.
    PendingFile* raw = pending.get();
    // The client may leave while the worker is busy. The message can be freed after this signal,
    // so Answer and Forget ask the flag before they touch it.
    pending->handler =
        g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                             static_cast<PendingFile*>(data)->finished = true;
                         }),
                         raw);
    m_pendingFiles.push_back(std::move(pending));
    // Without the pause libsoup would send the still empty answer as soon as the handler returns.
    soup_server_message_pause(msg);

    Args words;
    for (const std::string& word : kind->words) {
        words.push_back(word == "{id}" ? std::to_string(id) : word);
    }
    const char* field = kind->field;
    // Runs on the worker, so it captures copies; field points into the static table. raw is only
    // handed on, never read here.
    const bool queued = m_work.Enqueue([this, raw, words, field, id, download] {
        const CommandOutcome outcome = m_runner(words, true);
        std::string path;
        if (outcome.ok && field == nullptr && outcome.data.is_string()) {
            path = outcome.data.get<std::string>();
        } else if (outcome.ok && field != nullptr && outcome.data.is_array()) {
            for (const json& entry : outcome.data) {
                // An entry without an id reads as -1, below the smallest id accepted above. If two
                // entries share an id, the last usable one wins.
                if (entry.value("id", -1) == id && entry.contains(field) &&
                    entry[field].is_string()) {
                    path = entry[field].get<std::string>();
                }
            }
        }
        guint status = SOUP_STATUS_NOT_FOUND;
        // Shared so the posted work stays copyable; only the server thread uses it.
        auto bytes = std::make_shared<BytesPtr>(path.empty() ? nullptr : LoadFile(path, status));
        m_work.Post([this, raw, path, bytes, status, download] {
            Answer(raw, path, std::move(*bytes), status, download);
        });
    });
    // The job was refused, so no Answer will come: the message is answered and resumed here, or it
    // would stay paused for good.
    if (!queued) {
        Forget(raw);
        SetText(msg, SOUP_STATUS_SERVICE_UNAVAILABLE, "busy\n");
        soup_server_message_unpause(msg);
    }
}

void FileServer::Answer(PendingFile* pending, const std::string& path, BytesPtr bytes, guint status,
                        bool download) {
    SoupServerMessage* msg = pending->msg;
    if (!pending->finished) {
        if (bytes == nullptr) {
            SetText(msg, status, "no such file\n");
        } else {
            soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
            SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
            soup_message_headers_replace(headers, "Content-Type", ContentTypeOf(path));
            if (download) {
                // Only the last part of the path is shown to the client. Escaping makes it fit the
                // UTF-8 form of the header: "my clip.mp4" becomes my%20clip.mp4.
                CharsPtr name(g_path_get_basename(path.c_str()));
                CharsPtr escaped(g_uri_escape_string(name.get(), nullptr, FALSE));
                const std::string disposition =
                    std::string("attachment; filename*=UTF-8''") + escaped.get();
                soup_message_headers_replace(headers, "Content-Disposition", disposition.c_str());
            }
            soup_message_body_append_bytes(soup_server_message_get_response_body(msg), bytes.get());
        }
        soup_server_message_unpause(msg);
    }
    Forget(pending);
}

void FileServer::Forget(PendingFile* pending) {
    // A finished message may be gone, its handlers with it.
    if (!pending->finished) {
        // The handler holds the PendingFile's address, so it must go before the entry is freed.
        g_signal_handler_disconnect(pending->msg, pending->handler);
    }
    m_pendingFiles.erase(std::remove_if(m_pendingFiles.begin(), m_pendingFiles.end(),
                                        [pending](const std::unique_ptr<PendingFile>& p) {
                                            return p.get() == pending;
                                        }),
                         m_pendingFiles.end());
}

// Frees the entries without answering or resuming their messages. An Answer posted earlier still
// holds a pointer to its entry, so none may run after this.
void FileServer::Abandon() {
    for (auto& pending : m_pendingFiles) {
        if (!pending->finished) {
            g_signal_handler_disconnect(pending->msg, pending->handler);
        }
    }
    m_pendingFiles.clear();
}

}  // namespace qmapp
