// The browser panel as qmhost sees it. The panel (libsoup, the JSON API, the
// preview's JPEG encoder) lives in its own library, libqmpanel.so, which
// qmhost loads only for --listen: a qmhost without the panel then starts
// without libsoup, GIO and the encoder's libraries. Both sides are built
// from the same tree by the same compiler, so C++ types cross the boundary.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/qmhost/command_registry.h"
#include "host/variant.h"

namespace qmapp {

struct PanelAddress {
    std::string host = "127.0.0.1";  // an IP literal (IPv6 without brackets)
    int port = 0;                    // 0: any free port
};

// Runs one command line's words through the command table; called on the
// panel's worker thread, one request at a time. `lookup`: the panel only
// reads a file's path with it, so it is not announced to the pages.
using PanelRunner = std::function<CommandOutcome(const Args& words, bool lookup)>;

class IPanel {
  public:
    virtual ~IPanel() = default;  // Stop()

    // Listens, makes the token and writes it to the token file, and starts
    // serving. False with `error` set when the address cannot be had.
    virtual bool Start(const PanelAddress& address, std::string& error) = 0;
    // Closes every connection, waits for a command still running and stops
    // the threads. Events pushed afterwards are dropped.
    virtual void Stop() = 0;

    // "http://ADDR:PORT/?token=…", once started.
    virtual std::string Url() const = 0;
    virtual std::string TokenFile() const = 0;

    // From any thread: every open page gets the notification, in the order of
    // the calls. The arguments are converted before the call returns.
    virtual void PushEvent(const std::string& channel, int code,
                           const std::vector<RiDiz::Variant>& args) = 0;
    // From any thread: every open page learns that `words` ran.
    virtual void PushCommand(const Args& words, bool ok) = 0;
};

// The library's two entry points, found with dlsym.
//
// "[ADDR:]PORT", ADDR an IPv4 literal, a bracketed IPv6 literal or
// "localhost". False with `error` set for anything else.
constexpr char kPanelParseAddressEntry[] = "QmPanelParseAddress";
using PanelParseAddressFn = bool (*)(const std::string& text, PanelAddress& out,
                                     std::string& error);
// A new panel, not started; the caller deletes it. `commands` (the table
// "help" lists) outlives the panel.
constexpr char kPanelCreateEntry[] = "QmPanelCreate";
using PanelCreateFn = IPanel* (*)(const PanelRunner& runner, const std::vector<Command>& commands);

}  // namespace qmapp
