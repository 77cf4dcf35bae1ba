/*
 * Streams the body of an upload request straight into a new file and then has the worker add that
 * file to a list. Begin refuses the request or opens the file and hooks the message's signals;
 * OnChunk writes each piece; Finish closes the file, pauses the message and queues the command,
 * and a job posted back to the server thread answers. Records sit in m_uploads by message, and
 * Forget is where they end, on success, failure, early disconnect or Abandon.
 */
#include "app/panel/panel_uploads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "app/panel/panel_http.h"
#include "host/config_manager.h"

namespace qmapp {
namespace {

using nlohmann::json;

constexpr size_t kMaxNameBytes = 200;  // well within a file name's 255
constexpr int kMaxSameNames = 100;     // "clip (100).mp4" at the most

// Entries are in lower case without the dot, the form Extension returns. The picture types below
// are all in this set too, so a picture is accepted for either kind.
const std::set<std::string> kMediaTypes = {
    "mp4", "m4v", "mkv", "webm", "mov",  "avi",  "flv", "ts",  "mpg",  "mpeg", "wmv", "mp3",
    "m4a", "aac", "wav", "ogg",  "opus", "flac", "png", "jpg", "jpeg", "bmp",  "gif"};
const std::set<std::string> kPictureTypes = {"png", "jpg", "jpeg", "bmp", "gif"};

std::string Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? "" : Lower(name.substr(dot + 1));
}

// A plain file name or why it is not one: no folder, no hidden or special
// name, no control character, valid UTF-8, a type the list can take.
std::string NameRefusal(const std::string& name, const std::string& kind) {
    if (name.empty() || name.size() > kMaxNameBytes) {
        return "a file name of 1 to 200 bytes is needed";
    }
    if (name[0] == '.' || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos) {
        return "\"" + name + "\" is not a plain file name";
    }
    // Unsigned, since the bytes of a non-ASCII UTF-8 letter are 0x80 and up: as signed char they
    // would be negative and count as below 0x20.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            return "a file name holds no control characters";
        }
    }
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) {
        return "a file name is UTF-8";
    }
    const std::set<std::string>& types = kind == "slide" ? kPictureTypes : kMediaTypes;
    if (types.count(Extension(name)) == 0) {
        return "\"" + name + "\" is not a " +
               (kind == "slide" ? std::string("picture (PNG, JPEG, BMP, GIF)")
                                : std::string("video, sound or picture file")) +
               " by its name";
    }
    return "";
}

std::string Folder(const char* key, GUserDirectory special, const char* fallback) {
    std::string dir;
    AfxGetConfigManager()->GetStringDefault("Panel", key, dir, "");
    if (dir.empty()) {
        const char* xdg = g_get_user_special_dir(special);
        dir = xdg != nullptr ? xdg : std::string(g_get_home_dir()) + "/" + fallback;
    }
    return dir;
}

}  // namespace

// The 8 characters compared include the closing slash, so "/upload/media" matches and "/uploads"
// does not.
bool IsUploadPath(const char* path) {
    return std::strncmp(path, "/upload/", 8) == 0;
}

Uploads::~Uploads() {
    Abandon();
}

// Begin builds its paths from these two members, so this has to run first.
void Uploads::Configure() {
    m_mediaDir = Folder("MediaUploadDir", G_USER_DIRECTORY_VIDEOS, "Videos");
    m_pictureDir = Folder("PictureUploadDir", G_USER_DIRECTORY_PICTURES, "Pictures");
}

bool Uploads::Begin(SoupServerMessage* msg, const std::string& kind, GHashTable* query,
                    GSocket* socket) {
    NoStore(msg);
    if (kind != "media" && kind != "slide") {
        SetText(msg, SOUP_STATUS_NOT_FOUND, "uploads go to /upload/media or /upload/slide\n");
        return false;
    }
    const char* given = QueryValue(query, "name");
    const std::string name = given != nullptr ? given : "";
    const std::string refusal = NameRefusal(name, kind);
    const std::string ext = Extension(name);
    // The file type picks the folder, not the kind: "photo.png" sent to /upload/media still lands
    // in the picture folder.
    const bool picture = kPictureTypes.count(ext) != 0;
    const std::string dir = picture ? m_pictureDir : m_mediaDir;
    std::string path;
    int fd = -1;
    if (refusal.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // A name that passed has a known type, so ext is not empty and the dot is there:
        // "clip.mp4" leaves 8 - 3 - 1 = 4 characters, "clip". As ext is in lower case, a second
        // "Clip.MP4" becomes "Clip (2).mp4".
        const std::string stem = name.substr(0, name.size() - ext.size() - 1);
        for (int n = 1; n <= kMaxSameNames && fd < 0; ++n) {
            path = dir + "/" + (n == 1 ? name : stem + " (" + std::to_string(n) + ")." + ext);
            // O_EXCL makes the test for an existing file and the creation one step, so two uploads
            // cannot take the same name. EEXIST moves on to the next number; another error ends
            // the loop, and its errno goes into the message below.
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno != EEXIST) {
                break;
            }
        }
    }
    if (fd < 0) {
        const std::string why = !refusal.empty() ? refusal
                                : errno == EEXIST
                                    ? "too many files named \"" + name + "\""
                                    : "cannot write in " + dir + ": " + std::strerror(errno);
        const std::string body =
            Dump({{"ok", false}, {"error", "error: " + why + "\n"}, {"path", ""}});
        soup_server_message_set_status(msg, SOUP_STATUS_BAD_REQUEST, nullptr);
        soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, body.data(),
                                         body.size());
        soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                     "close");
        // The body is read and dropped when small; a large one is not read.
        soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
        if (soup_message_headers_get_content_length(soup_server_message_get_request_headers(msg)) >
            64 * 1024) {
            ShutSocket(socket);
        }
        return false;
    }
    auto upload = std::make_unique<Upload>();
    upload->owner = this;
    upload->msg = msg;
    upload->kind = kind;
    upload->path = path;
    upload->fd = fd;
    // The body goes to the file as it comes, never into memory.
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    g_signal_connect(msg, "got-chunk", G_CALLBACK(OnChunk), upload.get());
    g_signal_connect(msg, "finished", G_CALLBACK(OnFinished), upload.get());
    // The signal handlers hold the raw pointer. Moving the unique_ptr leaves the record where it
    // is, so that pointer is good until Forget erases the entry.
    m_uploads[msg] = std::move(upload);
    return true;
}

void Uploads::OnChunk(SoupServerMessage*, GBytes* chunk, gpointer data) {
    auto* upload = static_cast<Upload*>(data);
    gsize size = 0;
    const char* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    size_t done = 0;
    // write may take only part of a chunk: if it takes 5000 of 8192 bytes, the next turn offers
    // the 3192 from offset 5000. After a failure later chunks are skipped, and Finish reports it.
    while (!upload->failed && done < size) {
        const ssize_t n = write(upload->fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            upload->failed = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    upload->written += static_cast<int64_t>(done);
}

void Uploads::OnFinished(SoupServerMessage*, gpointer data) {
    auto* upload = static_cast<Upload*>(data);
    // Set before Forget, which then leaves the message's signals alone. With `adding` set, the job
    // posted from the worker still needs the record and forgets it itself.
    upload->finished = true;
    if (!upload->adding) {
        // The client left before its body was whole: nothing of it stays.
        upload->owner->Forget(upload, false);
    }
}

void Uploads::Finish(SoupServerMessage* msg) {
    auto found = m_uploads.find(msg);
    if (found == m_uploads.end()) {
        return;  // refused by Begin: answered already
    }
    Upload* upload = found->second.get();
    // Some file systems report a failed write only at close, so its result counts too. The -1
    // below keeps Forget from closing the descriptor again.
    const bool closed = close(upload->fd) == 0;
    upload->fd = -1;
    if (upload->failed || !closed) {
        Answer(upload, false, "error: cannot write " + upload->path + "\n");
        Forget(upload, false);
        return;
    }
    upload->adding = true;
    // Holds the response back after the handler returns, until the command's outcome is known and
    // the message is unpaused.
    soup_server_message_pause(msg);
    // Copied into the job, so the worker need not read the record, which belongs to the server
    // thread.
    const Args words = {upload->kind, "add", upload->path};
    const bool queued = m_work.Enqueue([this, upload, words] {
        const CommandOutcome outcome = m_runner(words, false);
        m_work.Post([this, upload, outcome] {
            // A client that left while the command ran gets no answer, but its file still stays or
            // goes by the outcome.
            if (!upload->finished) {
                Answer(upload, outcome.ok, outcome.err);
                soup_server_message_unpause(upload->msg);
            }
            Forget(upload, outcome.ok);
        });
    });
    if (!queued) {
        Answer(upload, false, "error: busy: too many requests waiting\n");
        soup_server_message_unpause(msg);
        Forget(upload, false);
    }
}

void Uploads::Answer(Upload* upload, bool ok, const std::string& error) {
    const std::string body = Dump({{"ok", ok}, {"error", error}, {"path", ok ? upload->path : ""}});
    soup_server_message_set_status(upload->msg,
                                   ok ? SOUP_STATUS_OK : SOUP_STATUS_UNPROCESSABLE_ENTITY, nullptr);
    soup_server_message_set_response(upload->msg, "application/json", SOUP_MEMORY_COPY, body.data(),
                                     body.size());
}

// Callers answer first, because the erase at the end destroys `upload`. The handlers are
// disconnected while the message is still libsoup's, or a later "finished" would reach a freed
// record.
void Uploads::Forget(Upload* upload, bool keepFile) {
    if (upload->fd >= 0) {
        close(upload->fd);
    }
    if (!keepFile) {
        unlink(upload->path.c_str());
    }
    if (!upload->finished) {
        g_signal_handlers_disconnect_by_data(upload->msg, upload);
    }
    m_uploads.erase(upload->msg);
}

void Uploads::Abandon() {
    // A file handed to the worker may be in its list already: it stays.
    while (!m_uploads.empty()) {
        Upload* upload = m_uploads.begin()->second.get();
        Forget(upload, upload->adding);
    }
}

}  // namespace qmapp
