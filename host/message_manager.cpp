// The host's message manager.
//
// Threads: PostMsg queues on the caller's thread; one dispatcher thread,
// started at the first post and stopped by ResetHost or process exit,
// delivers the queue in order. SendMsg delivers on the caller's thread.
// Starting and stopping the dispatcher are one step under m_oQueueLock: while
// a stop waits for the dispatcher to end, a post only queues, so there is
// never a second dispatcher. The dispatcher ends once it has delivered what
// was posted before the stop; what was posted after gets a new one when the
// stop is done, in its order.
// Locks: m_oQueueLock guards the queue, the counters and the dispatcher's
// life (the thread, its stop and stopping flags); m_oSubsLock guards
// the subscription list; m_oDeliverLock (recursive, so an observer may
// unsubscribe or send from inside its callback) is held around each single
// delivery, so Unsubscribe can wait for a delivery in progress to end.
#include "host/message_manager.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "host/host_internal.h"

namespace qmhost {
namespace {

struct Subscription {
    int id;
    std::string channel;  // "" for every channel
    IMessageObserver* observer;
};

// How many deliveries the current thread is inside (an observer may send).
thread_local int t_nDeliveryDepth = 0;

struct Posted {
    std::string channel;
    int code;
    std::vector<RiDiz::Variant> args;
};

class MessageManager : public IMessageManager {
  public:
    ~MessageManager() override { StopDispatcher(true); }

    int Subscribe(const std::string& channel, IMessageObserver* observer) override {
        std::lock_guard<std::mutex> lock(m_oSubsLock);
        const int id = ++m_nLastId;
        m_vSubs.push_back(std::make_shared<Subscription>(Subscription{id, channel, observer}));
        return id;
    }

    void Unsubscribe(int id) override {
        {
            std::lock_guard<std::mutex> lock(m_oSubsLock);
            std::erase_if(m_vSubs, [id](const auto& sub) { return sub->id == id; });
        }
        // Wait for a delivery that took the subscription before it was removed.
        std::lock_guard<std::recursive_mutex> wait(m_oDeliverLock);
    }

    void Flush() override {
        // An observer flushing from inside a delivery (posted or sent) holds
        // m_oDeliverLock, which the dispatcher needs: it would wait for itself.
        if (t_nDeliveryDepth > 0) {
            return;
        }
        std::unique_lock<std::mutex> lock(m_oQueueLock);
        if (std::this_thread::get_id() == m_oDispatcherId) {
            return;
        }
        const uint64_t target = m_nPosted;
        m_oDoneCond.wait(lock, [&] { return m_nDelivered >= target || !DispatcherAlive(); });
    }

    void SendMsg(const std::string& channel, int code,
                 const std::vector<RiDiz::Variant>& args) override {
        Deliver(channel, code, args);
    }

    void PostMsg(const std::string& channel, int code, int /*reserved*/,
                 const std::vector<RiDiz::Variant>& args) override {
        {
            std::lock_guard<std::mutex> lock(m_oQueueLock);
            if (!DispatcherAlive() && !m_bClosed) {
                StartDispatcher();
            }
            m_dQueue.push_back(Posted{channel, code, args});
            ++m_nPosted;
        }
        m_oQueueCond.notify_one();
    }

    void Reset() {
        Flush();
        StopDispatcher(false);
        std::lock_guard<std::mutex> lock(m_oSubsLock);
        m_vSubs.clear();
    }

  private:
    void Deliver(const std::string& channel, int code, const std::vector<RiDiz::Variant>& args) {
        std::vector<std::shared_ptr<Subscription>> targets;
        {
            std::lock_guard<std::mutex> lock(m_oSubsLock);
            for (const auto& sub : m_vSubs) {
                if (sub->channel.empty() || sub->channel == channel) {
                    targets.push_back(sub);
                }
            }
        }
        for (const auto& sub : targets) {
            std::lock_guard<std::recursive_mutex> deliver(m_oDeliverLock);
            if (StillSubscribed(sub.get())) {
                ++t_nDeliveryDepth;
                sub->observer->OnMessage(channel, code, args);
                --t_nDeliveryDepth;
            }
        }
    }

    bool StillSubscribed(const Subscription* sub) {
        std::lock_guard<std::mutex> lock(m_oSubsLock);
        for (const auto& s : m_vSubs) {
            if (s.get() == sub) {
                return true;
            }
        }
        return false;
    }

    void DispatchLoop() {
        std::unique_lock<std::mutex> lock(m_oQueueLock);
        for (;;) {
            m_oQueueCond.wait(lock, [this] { return m_bStop || !m_dQueue.empty(); });
            // Stopping, and everything posted before the stop is delivered: a
            // poster that never pauses cannot keep the dispatcher from ending.
            if (m_dQueue.empty() || (m_bStop && m_nDelivered >= m_nStopAfter)) {
                return;
            }
            Posted message = std::move(m_dQueue.front());
            m_dQueue.pop_front();
            lock.unlock();
            Deliver(message.channel, message.code, message.args);
            message.args.clear();  // destroy the Variants before counting them delivered
            lock.lock();
            ++m_nDelivered;
            m_oDoneCond.notify_all();
        }
    }

    // Running, or ending under a stop. Caller holds m_oQueueLock.
    bool DispatcherAlive() const { return m_oDispatcher.joinable() || m_bStopping; }

    // Caller holds m_oQueueLock, and no dispatcher is alive.
    void StartDispatcher() {
        m_bStop = false;
        m_oDispatcher = std::thread(&MessageManager::DispatchLoop, this);
        m_oDispatcherId = m_oDispatcher.get_id();
    }

    // Ends the dispatcher once it has delivered what was posted before. `final` (the
    // process ends): no dispatcher is started again, for later posts either.
    void StopDispatcher(bool final) {
        std::unique_lock<std::mutex> lock(m_oQueueLock);
        // One stop at a time: a second waits for the first to be done.
        m_oStoppedCond.wait(lock, [this] { return !m_bStopping; });
        m_bClosed = m_bClosed || final;
        if (!m_oDispatcher.joinable()) {
            return;
        }
        m_bStop = true;
        m_bStopping = true;
        m_nStopAfter = m_nPosted;
        std::thread dispatcher = std::move(m_oDispatcher);
        lock.unlock();
        m_oQueueCond.notify_all();
        dispatcher.join();
        lock.lock();
        m_bStopping = false;
        m_oDispatcherId = {};
        // Posted after the dispatcher had emptied the queue and ended.
        if (!m_dQueue.empty() && !m_bClosed) {
            StartDispatcher();
        }
        lock.unlock();
        m_oStoppedCond.notify_all();
        m_oDoneCond.notify_all();
    }

    std::mutex m_oQueueLock;
    std::condition_variable m_oQueueCond;    // a message was queued, or stop
    std::condition_variable m_oDoneCond;     // a message was delivered
    std::condition_variable m_oStoppedCond;  // a stop is done
    std::deque<Posted> m_dQueue;             // guarded by m_oQueueLock
    uint64_t m_nPosted = 0;                  // guarded by m_oQueueLock
    uint64_t m_nDelivered = 0;               // guarded by m_oQueueLock
    bool m_bStop = false;                    // guarded by m_oQueueLock
    uint64_t m_nStopAfter = 0;               // the posts a stop waits for; guarded by m_oQueueLock
    bool m_bStopping = false;   // a stop waits for the dispatcher to end; guarded by m_oQueueLock
    bool m_bClosed = false;     // the process ends: no more dispatchers; guarded by m_oQueueLock
    std::thread m_oDispatcher;  // guarded by m_oQueueLock
    std::thread::id m_oDispatcherId;  // guarded by m_oQueueLock

    std::mutex m_oSubsLock;
    std::vector<std::shared_ptr<Subscription>> m_vSubs;  // guarded by m_oSubsLock
    int m_nLastId = 0;                                   // guarded by m_oSubsLock

    std::recursive_mutex m_oDeliverLock;
};

// Process-wide: the host has one message manager.
MessageManager& Instance() {
    static MessageManager manager;
    return manager;
}

}  // namespace

void ResetMessageManager() {
    Instance().Reset();
}

}  // namespace qmhost

IMessageManager* AfxGetMessageManager() {
    return &qmhost::Instance();
}
