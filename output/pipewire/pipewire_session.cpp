#include "output/pipewire/pipewire_session.h"

#include <pipewire/pipewire.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qmout {

PipeWireSession::~PipeWireSession() {
    Close();
}

bool PipeWireSession::Connect(const char* loopName, std::string& error) {
    Close();
    // Once a process: libpipewire's own global set-up.
    static std::once_flag init;
    std::call_once(init, [] { pw_init(nullptr, nullptr); });
    m_pLoop = pw_thread_loop_new(loopName, nullptr);
    if (m_pLoop == nullptr) {
        error = std::string("cannot make a PipeWire loop: ") + std::strerror(errno);
        return false;
    }
    m_pContext = pw_context_new(pw_thread_loop_get_loop(m_pLoop), nullptr, 0);
    if (m_pContext == nullptr || pw_thread_loop_start(m_pLoop) < 0) {
        error = std::string("cannot start PipeWire: ") + std::strerror(errno);
        Close();
        return false;
    }
    pw_thread_loop_lock(m_pLoop);
    m_pCore = pw_context_connect(m_pContext, nullptr, 0);
    const int code = errno;
    pw_thread_loop_unlock(m_pLoop);
    if (m_pCore == nullptr) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        error = std::string("no PipeWire daemon answers (") + std::strerror(code) + "; looked in " +
                (runtime != nullptr ? runtime : "an unset XDG_RUNTIME_DIR") +
                "): start PipeWire for this user, or use vcam v4l2 with a loopback device";
        Close();
        return false;
    }
    return true;
}

void PipeWireSession::Close() {
    if (m_pLoop != nullptr) {
        pw_thread_loop_stop(m_pLoop);
    }
    if (m_pCore != nullptr) {
        pw_core_disconnect(m_pCore);
        m_pCore = nullptr;
    }
    if (m_pContext != nullptr) {
        pw_context_destroy(m_pContext);
        m_pContext = nullptr;
    }
    if (m_pLoop != nullptr) {
        pw_thread_loop_destroy(m_pLoop);
        m_pLoop = nullptr;
    }
}

void PipeWireSession::Lock() {
    pw_thread_loop_lock(m_pLoop);
}

void PipeWireSession::Unlock() {
    pw_thread_loop_unlock(m_pLoop);
}

}  // namespace qmout
