// What the panel's parts ask of its two threads (panel_server.cpp runs them):
// work for the server thread, where every libsoup object lives, and jobs for
// the worker thread, which runs commands and reads files.
#pragma once

#include <functional>

namespace qmapp {

class PanelWork {
  public:
    virtual ~PanelWork() = default;
    // From any thread: `work` runs on the server thread, in the order posted;
    // dropped once Stop has begun.
    virtual void Post(std::function<void()> work) = 0;
    // From the server thread: `job` runs on the worker, in arrival order.
    // False when too many wait or Stop has begun (the job never runs).
    virtual bool Enqueue(std::function<void()> job) = 0;
};

}  // namespace qmapp
