// One connection to the user's PipeWire daemon for the host's outputs: a
// thread loop, its context and core. Each output (camera, microphone) owns a
// session of its own, so one can stop without touching the other.
//
// Threads: PipeWire's thread loop (started by Connect, stopped by Close) runs
// every PipeWire callback; other threads touch the core or the objects made
// on it only inside Lock() … Unlock(), PipeWire's own rule for thread loops.
#pragma once

#include <string>

struct pw_thread_loop;
struct pw_context;
struct pw_core;

namespace qmout {

class PipeWireSession {
  public:
    PipeWireSession() = default;
    ~PipeWireSession();
    PipeWireSession(const PipeWireSession&) = delete;
    PipeWireSession& operator=(const PipeWireSession&) = delete;

    // Starts the loop and connects; false with a reason the user can act on
    // when no daemon answers.
    bool Connect(const char* loopName, std::string& error);
    // Stops the loop and disconnects; the caller has destroyed what it made
    // on the core first (under the lock).
    void Close();

    void Lock();
    void Unlock();
    pw_thread_loop* Loop() const { return m_pLoop; }
    pw_core* Core() const { return m_pCore; }

  private:
    pw_thread_loop* m_pLoop = nullptr;
    pw_context* m_pContext = nullptr;
    pw_core* m_pCore = nullptr;
};

}  // namespace qmout
