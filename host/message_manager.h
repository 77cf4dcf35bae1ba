// The host's message manager: notifications on observer channels.
//
// PostMsg queues a notification and returns; one dispatcher thread inside the
// host delivers queued notifications in the order they were posted. SendMsg
// delivers on the caller's thread before it returns. Observers subscribe to
// one channel, or to every channel with an empty channel name. A module
// calls SendMsg and PostMsg by slot (4 and 5); kernel/slot_order_check.cpp
// keeps them there.
#pragma once

#include <string>
#include <vector>

#include "host/data_manager.h"
#include "host/variant.h"

class IMessageObserver {
  public:
    virtual ~IMessageObserver() = default;
    // Called on the dispatcher thread (posted) or the sender's thread (sent).
    virtual void OnMessage(const std::string& channel, int code,
                           const std::vector<RiDiz::Variant>& args) = 0;
};

class IMessageManager {
  public:
    virtual ~IMessageManager() = default;
    // Subscribes `observer` to `channel` ("" for every channel); returns an id.
    virtual int Subscribe(const std::string& channel, IMessageObserver* observer) = 0;
    // Ends a subscription. When it returns, no delivery to the observer is in
    // progress on another thread, so the observer may be destroyed.
    virtual void Unsubscribe(int id) = 0;
    // Blocks until every notification posted before the call is delivered.
    // From inside a delivery it returns at once: deliveries run one at a
    // time, so the ones it would wait for cannot start before it returns.
    virtual void Flush() = 0;
    virtual void SendMsg(const std::string& channel, int code,
                         const std::vector<RiDiz::Variant>& args) = 0;
    virtual void PostMsg(const std::string& channel, int code, int reserved,
                         const std::vector<RiDiz::Variant>& args) = 0;
};

QMHOST_API IMessageManager* AfxGetMessageManager();
