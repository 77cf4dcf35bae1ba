// The panel's files over HTTP: the page's own files (read once at start,
// plain names only) and the product's files by id (/file/KIND/ID), whose
// paths the worker asks of the command table, so no request ever names a
// path. Server thread only, except the jobs it hands the worker.
#pragma once

#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/panel/panel_api.h"
#include "app/panel/panel_glib.h"
#include "app/panel/panel_work.h"

namespace qmapp {

// The page's files: plain names only, so no request can name a path.
bool IsStaticName(const std::string& name);

class FileServer {
  public:
    // `runner` is called on the worker thread only.
    FileServer(PanelWork& work, const PanelRunner& runner) : m_work(work), m_runner(runner) {}
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // Reads the page's folder (QMHOST_PANEL, the installed one, the source
    // tree's). False with `error` set when it has no index.html.
    bool Load(std::string& error);

    // A page file with the headers that keep it to itself.
    void ServeStatic(SoupServerMessage* msg, const std::string& name);
    // The page itself, the start's token written into it (its own requests
    // carry it in their addresses).
    void ServePage(SoupServerMessage* msg, const std::string& token);
    // `rest`: what follows /file/ in the path.
    void ServeById(SoupServerMessage* msg, const std::string& rest, GHashTable* query);
    // Lets go of every request still waiting for the worker (at Stop).
    void Abandon();

  private:
    void SetPageHeaders(SoupServerMessage* msg, const std::string& name);

    // A file request waiting for the worker; `finished` when the client left.
    struct PendingFile {
        SoupServerMessage* msg;  // libsoup's; valid while `finished` is false
        gulong handler = 0;
        bool finished = false;
    };
    void Answer(PendingFile* pending, const std::string& path, BytesPtr bytes, guint status,
                bool download);
    void Forget(PendingFile* pending);

    PanelWork& m_work;
    const PanelRunner& m_runner;
    std::map<std::string, BytesPtr> m_staticFiles;  // name -> content, read at start
    std::vector<std::unique_ptr<PendingFile>> m_pendingFiles;
};

}  // namespace qmapp
