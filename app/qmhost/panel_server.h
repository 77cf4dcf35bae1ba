// The browser control panel of qmhost: the page's static files, a control
// API over one WebSocket, the channel's picture as JPEG and as a motion-JPEG
// stream, and thumbnails, previews and records by id, served with libsoup.
//
// Every request and the WebSocket need the start's random token (in the
// query as ?token=, or the cookie the page gets with it); the Host and Origin
// headers must name the panel itself; only GET without a body is taken.
// Requests on the WebSocket are JSON:
//   {"id": 7, "command": ["text", "set", "Hello"]}
// with the words exactly as on the command line (the same table runs them);
// the answer is {"type":"result", "id":7, "ok":true, "output":..., "error":...,
// "data":...}. Every notification arrives as {"type":"event", "channel":...,
// "code":..., "args":[{"type":"int","value":3}, ...]}, and every command run
// (from a page or the command line) as {"type":"command", "command":[...],
// "ok":true}, after the events it caused, so pages re-read what changed
// without a notification of its own (the band's text, a slide's state).
// Files come as /file/KIND/ID: KIND filter, border, media, slide (previews
// and thumbnails), video, audio, image (records), video-thumbnail and
// image-thumbnail.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/qmhost/command_registry.h"
#include "host/variant.h"

namespace qmapp {

struct PanelAddress {
    std::string host = "127.0.0.1";  // an IP literal (IPv6 without brackets)
    int port = 0;                    // 0: any free port
};

// "[ADDR:]PORT", ADDR an IPv4 literal, a bracketed IPv6 literal or
// "localhost". False with `error` set for anything else.
bool ParsePanelAddress(const std::string& text, PanelAddress& out, std::string& error);

class PanelServer {
  public:
    // Runs one command line's words through the command table; called on the
    // panel's worker thread, one request at a time. `lookup`: the panel only
    // reads a file's path with it, so it is not announced to the pages.
    using Runner = std::function<CommandOutcome(const Args& words, bool lookup)>;

    explicit PanelServer(Runner runner);
    ~PanelServer();  // Stop()
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    // Listens, makes the token and writes it to the token file, and starts
    // serving. False with `error` set when the address cannot be had.
    bool Start(const PanelAddress& address, std::string& error);
    // Closes every connection, waits for a command still running and stops
    // the threads. Events pushed afterwards are dropped.
    void Stop();

    // "http://ADDR:PORT/?token=…", once started.
    std::string Url() const;
    std::string TokenFile() const;

    // From any thread: every open page gets the notification, in the order of
    // the calls. The arguments are converted before the call returns.
    void PushEvent(const std::string& channel, int code, const std::vector<RiDiz::Variant>& args);
    // From any thread: every open page learns that `words` ran.
    void PushCommand(const Args& words, bool ok);

  private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// The panel's event form of a notification (also used by tests).
std::string PanelEventJson(const std::string& channel, int code,
                           const std::vector<RiDiz::Variant>& args);

}  // namespace qmapp
