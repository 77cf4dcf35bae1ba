/*
 * Collects notifications as the message manager delivers them and lets a test block until the list
 * meets a condition. OnMessage appends and wakes waiters, WaitFor tests the list in place, and
 * Snapshot and Codes return copies. One mutex guards the list, so delivery and reading may run on
 * different threads.
 */
#include "tests/common/message_recorder.h"

#include <chrono>

namespace qmtest {

MessageRecorder::MessageRecorder(const std::string& channel)
    : m_nId(AfxGetMessageManager()->Subscribe(channel, this)) {}

MessageRecorder::~MessageRecorder() {
    // Done in the body, so the subscription ends while the lock and the list still exist.
    AfxGetMessageManager()->Unsubscribe(m_nId);
}

void MessageRecorder::OnMessage(const std::string& channel, int code,
                                const std::vector<RiDiz::Variant>& args) {
    {
        std::lock_guard<std::mutex> lock(m_oLock);
        m_vRecords.push_back(Notification{channel, code, args});
    }
    m_oCond.notify_all();
}

bool MessageRecorder::WaitFor(const std::function<bool(const std::vector<Notification>&)>& done,
                              int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_oLock);
    // The condition is tested before any waiting, so records already present count, and again at
    // the deadline. It runs under m_oLock, so `done` must not call Snapshot, Codes or Clear.
    return m_oCond.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return done(m_vRecords); });
}

bool MessageRecorder::WaitForCode(int code, int timeoutMs) {
    return WaitFor(
        [code](const std::vector<Notification>& records) {
            for (const Notification& n : records) {
                if (n.code == code) {
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

std::vector<Notification> MessageRecorder::Snapshot() {
    std::lock_guard<std::mutex> lock(m_oLock);
    return m_vRecords;
}

std::vector<int> MessageRecorder::Codes() {
    std::lock_guard<std::mutex> lock(m_oLock);
    std::vector<int> codes;
    for (const Notification& n : m_vRecords) {
        codes.push_back(n.code);
    }
    return codes;
}

void MessageRecorder::Clear() {
    std::lock_guard<std::mutex> lock(m_oLock);
    m_vRecords.clear();
}

std::vector<std::string> Describe(const std::vector<Notification>& records) {
    std::vector<std::string> out;
    for (const Notification& n : records) {
        // Code 0 with arguments 0 and a gives "0:[0, a]"; without arguments it gives "0:[]".
        std::string text = std::to_string(n.code) + ":[";
        for (size_t i = 0; i < n.args.size(); ++i) {
            text += (i > 0 ? ", " : "") + n.args[i].ToString();
        }
        out.push_back(text + "]");
    }
    return out;
}

}  // namespace qmtest
