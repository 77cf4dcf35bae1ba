// Records the notifications of one channel (or every channel) so a test can
// wait for a condition with a deadline instead of sleeping.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "host/message_manager.h"

namespace qmtest {

struct Notification {
    std::string channel;
    int code = 0;
    std::vector<RiDiz::Variant> args;
};

class MessageRecorder : public IMessageObserver {
  public:
    explicit MessageRecorder(const std::string& channel = "");
    ~MessageRecorder() override;

    void OnMessage(const std::string& channel, int code,
                   const std::vector<RiDiz::Variant>& args) override;

    // Waits until `done` holds for the recorded list or `timeoutMs` passes.
    bool WaitFor(const std::function<bool(const std::vector<Notification>&)>& done,
                 int timeoutMs = 3000);
    // Waits for a notification with `code` (on any recorded channel).
    bool WaitForCode(int code, int timeoutMs = 3000);
    std::vector<Notification> Snapshot();
    std::vector<int> Codes();
    void Clear();

  private:
    int m_nId;
    std::mutex m_oLock;
    std::condition_variable m_oCond;
    std::vector<Notification> m_vRecords;  // guarded by m_oLock
};

// Notifications as "code:[arg, arg]" so a sequence reads at a glance.
std::vector<std::string> Describe(const std::vector<Notification>& records);

}  // namespace qmtest
