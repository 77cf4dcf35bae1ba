// Files a page uploads into the user's media folders: POST
// /upload/media?name=NAME (a clip, a sound or a picture for the play list)
// or /upload/slide?name=NAME (a picture for the slide show), the file's bytes
// as the body. The gate has checked the token, the length (given, and within
// kMaxUploadBytes) and the method. The name is only a name: one with a
// folder in it, a leading dot or a type the list cannot take is refused, and
// an existing file is never replaced ("clip (2).mp4"). The bytes go straight
// to the file as they come; once whole, the worker adds it through the
// command table ("media add" or "slide add"), and a file the list refuses is
// deleted again. The answer is JSON: {"ok", "error", "path"}.
// The folders: settings [Panel] MediaUploadDir and PictureUploadDir, else the
// XDG videos and pictures folders, else ~/Videos and ~/Pictures.
// Server thread only, except the jobs it hands the worker.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "app/panel/panel_api.h"
#include "app/panel/panel_work.h"

namespace qmapp {

constexpr int64_t kMaxUploadBytes = int64_t(4) << 30;  // a long clip; the disk is the user's

// True when `path` is an upload's; the gate treats those apart.
bool IsUploadPath(const char* path);

class Uploads {
  public:
    // `runner` is called on the worker only.
    Uploads(PanelWork& work, const PanelRunner& runner) : m_work(work), m_runner(runner) {}
    ~Uploads();  // Abandon()
    Uploads(const Uploads&) = delete;
    Uploads& operator=(const Uploads&) = delete;

    // Reads the folders from the settings (at Start).
    void Configure();
    // From the early handler, once the gate let it through: checks the name
    // and opens the file the body goes to. False when refused (answered;
    // `socket`, the request's connection, shut when the body is large).
    bool Begin(SoupServerMessage* msg, const std::string& kind, GHashTable* query, GSocket* socket);
    // From the handler, the body read: closes the file and adds it.
    void Finish(SoupServerMessage* msg);
    // Every upload still running is ended and its file deleted, but one
    // already handed to the list (at Stop).
    void Abandon();

  private:
    struct Upload {
        Uploads* owner;
        SoupServerMessage* msg;  // libsoup's, while `finished` is false
        std::string kind;
        std::string path;
        int fd = -1;
        int64_t written = 0;
        bool failed = false;    // a write failed: the answer says so
        bool finished = false;  // libsoup is done with the message
        bool adding = false;    // handed to the worker: the file stays for it
    };
    static void OnChunk(SoupServerMessage*, GBytes* chunk, gpointer upload);
    static void OnFinished(SoupServerMessage*, gpointer upload);
    void Answer(Upload* upload, bool ok, const std::string& error);
    void Forget(Upload* upload, bool keepFile);

    PanelWork& m_work;
    const PanelRunner& m_runner;
    std::string m_mediaDir;
    std::string m_pictureDir;
    std::map<SoupServerMessage*, std::unique_ptr<Upload>> m_uploads;
};

}  // namespace qmapp
