// qmhost's body: loads the module, runs commands from their sources, prints
// every notification and does what the host must do in answer to some of
// them, and shuts the module down cleanly on quit, end of input or a signal.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/panel/panel_api.h"
#include "app/qmhost/command_registry.h"
#include "app/qmhost/command_socket.h"
#include "app/qmhost/instance_lock.h"
#include "app/qmhost/module_loader.h"
#include "app/qmhost/panel_loader.h"
#include "host/message_manager.h"

namespace qmapp {

struct HostOptions {
    struct Source {
        enum class Kind { kCommand, kScript };
        Kind kind;
        std::string text;  // the command line, or the script's path
    };
    std::string modulePath;       // empty: DefaultModulePath()
    std::vector<Source> sources;  // in the order given
    bool readStdin = true;        // after the sources
    bool stopOnError = false;     // the first failed source command ends the run
    // Set (and loaded) for --listen: serve the browser panel on panelAddress.
    const PanelLibrary* panel = nullptr;
    PanelAddress panelAddress;
    // --service: no standard input, serve until SIGTERM; notifications go to
    // the panel and the command socket's clients, not to standard output.
    bool service = false;
    // Set when another qmhost runs on this home: every command goes to it
    // (its notifications print here) and no kernel starts in this process.
    CommandClient* remote = nullptr;
};

class HostApp : public IMessageObserver {
  public:
    HostApp();
    ~HostApp() override;
    HostApp(const HostApp&) = delete;
    HostApp& operator=(const HostApp&) = delete;

    // The whole run; the process's exit status: 1 when the module cannot be
    // loaded or a command of -c or --script failed (each is named on stderr
    // at the end), else 0.
    int Run(const HostOptions& options);

    void OnMessage(const std::string& channel, int code,
                   const std::vector<RiDiz::Variant>& args) override;
    // A notification of the running qmhost this one hands its commands to
    // (HostOptions::remote): printed and counted for `wait` as a local one.
    void OnRemoteEvent(const std::string& channel, int code, const std::string& line);

  private:
    enum class Flow { kContinue, kQuit };

    // Takes the locks of the home and the channel; false (with the message
    // printed) when another qmhost holds one of them. A qmhost whose home's
    // holder answers on the command socket never gets here (main hands its
    // commands over), so a holder found here is one that does not answer.
    bool LockInstance();
    // Notes a failed command of -c or --script with where it stood; with
    // --stop-on-error it ends the run as "quit" would.
    Flow NoteFailure(const HostOptions& options, const std::string& where);
    Flow RunSources(const HostOptions& options);
    // The exit status; names each failed -c or --script command on stderr.
    int ReportFailures(const HostOptions& options);
    // Runs the lines of a script (a file or a FIFO, read to its end).
    Flow RunScript(const HostOptions& options, const std::string& path);
    Flow RunStdin();
    // `ok` is set false when the line's command fails.
    Flow RunLine(const std::string& line, bool& ok);
    Flow RunWords(const Args& words, bool& ok);
    // Runs a command of the table under m_oCommandLock and delivers what it
    // posted; the command line prints the outcome, the panel sends it.
    // `announce`: the pages hear that the command ran.
    CommandOutcome ExecuteCommand(const Args& words, bool print, bool announce);
    void WaitForSignal();
    bool RunBuiltin(const Args& words, bool& known, Flow& flow);
    bool RunHelp(const Args& args);
    bool RunSleep(const Args& args);
    bool RunWait(const Args& args);
    void DoHostDuty(const std::string& channel, int code);

    void CountNotification(const std::string& channel, int code);
    // The panel's address in a private file of the runtime folder, for the
    // desktop entry to open without the token ever being on a command line.
    void WritePanelOpener();
    void RemovePanelOpener();

    void PrintOut(const std::string& text);
    void PrintErr(const std::string& text);

    // Where each failed command of -c or --script stood, and its line. Main
    // thread only.
    std::vector<std::string> m_vFailed;

    // Held from the start to the end of the run. Main thread only.
    InstanceLock m_oHomeLock;
    InstanceLock m_oChannelLock;

    ModuleLoader m_oModule;
    int m_nSubscription = -1;
    std::atomic<bool> m_bModuleUp{false};  // read by OnMessage's host duties

    std::mutex m_oOutputLock;  // one writer at a time on stdout and stderr

    // One command at a time, from the command line or the panel, and none
    // while the module starts or stops: the modules' interfaces take one
    // call at a time.
    std::mutex m_oCommandLock;
    // Made before the subscription and kept to the end, so OnMessage may
    // read the pointer without a lock.
    std::unique_ptr<IPanel> m_pPanel;

    std::mutex m_oWaitLock;
    // Notifications not yet taken by a wait, by channel and code.
    std::map<std::pair<std::string, int>, unsigned> m_mapPending;  // guarded by m_oWaitLock
    int m_nNotifyFd = -1;  // eventfd written after each notification

    CommandClient* m_pRemote = nullptr;  // set by Run for a whole run; see HostOptions
    bool m_bQuietEvents = false;         // --service: notifications are not printed
    // Serves later qmhost of this home while the module is up (its own
    // thread: see command_socket.h); made before the subscription like the panel.
    std::unique_ptr<CommandServer> m_pCommandServer;
    std::string m_strPanelOpener;  // the opener file written, to remove at the end
};

}  // namespace qmapp
