// The browser control panel of qmhost: the page's static files, a control
// API over one WebSocket, the channel's picture as JPEG and as a motion-JPEG
// stream, and thumbnails, previews and records by id, served with libsoup.
//
// Every request and the WebSocket need the start's random token in the
// query as ?token= (the page gets it written into it, and puts it in the
// addresses it asks for; no cookie, which other local servers would be sent
// as well, and no referrer carries it on); the Host and Origin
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
// image-thumbnail. Built into libqmpanel.so, which qmhost loads for --listen
// (panel_api.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/panel/panel_api.h"

namespace qmapp {

bool ParsePanelAddress(const std::string& text, PanelAddress& out, std::string& error);

// What each method does: IPanel.
class PanelServer final : public IPanel {
  public:
    using Runner = PanelRunner;

    // `commands`: the table "help" answers from; it outlives the server.
    PanelServer(Runner runner, const std::vector<Command>& commands);
    ~PanelServer() override;  // Stop()
    PanelServer(const PanelServer&) = delete;
    PanelServer& operator=(const PanelServer&) = delete;

    bool Start(const PanelAddress& address, std::string& error) override;
    void Stop() override;
    std::string Url() const override;
    std::string TokenFile() const override;
    void PushEvent(const std::string& channel, int code,
                   const std::vector<RiDiz::Variant>& args) override;
    void PushCommand(const Args& words, bool ok) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// The panel's event form of a notification (also used by tests).
std::string PanelEventJson(const std::string& channel, int code,
                           const std::vector<RiDiz::Variant>& args);

}  // namespace qmapp
