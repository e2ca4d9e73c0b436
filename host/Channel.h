#pragma once
// The in-process channel between the application (clients, side 0 sends towards the receivers) and
// the command registry (receivers, side 1 sends towards the clients). Delivery is a chain of direct
// calls on the caller's thread.
//
// Messages travel as shared pointers: whoever keeps a message (the application, an endpoint, the
// command that made an answer) shares it, so none of them can be left with a dangling one.
#include "host/Message.h"

#include <memory>

namespace OrvalisLibrary {

using MessagePtr = std::shared_ptr<Message>;

class SubjectChannel {
public:
    virtual ~SubjectChannel() = default;
};

class ObserverChannel {
public:
    virtual ~ObserverChannel() = default;
};

class Endpoint;

class Channel : public SubjectChannel {
public:
    virtual bool attachClient(Endpoint* endpoint) = 0;
    virtual bool detachClient(Endpoint* endpoint) = 0;
    virtual bool attachReceiver(Endpoint* endpoint) = 0;
    virtual bool detachReceiver(Endpoint* endpoint) = 0;
    // Side 0: update every receiver; side 1: update every client; any other side: nothing.
    virtual void notify(const MessagePtr& message, int side) = 0;
    ~Channel() override = default;
    virtual bool send(const MessagePtr& message, int side) = 0;
    virtual bool post(const MessagePtr& message, int side) = 0;
};

class Endpoint : public ObserverChannel {
public:
    // Called by the channel with a message for this endpoint.
    virtual bool update(const MessagePtr& message) = 0;
    ~Endpoint() override = default;
    // Sends a message into the channel from this endpoint's side.
    virtual bool send(const MessagePtr& message) = 0;
    // After a dispatch, the answer: the last message received (client) or sent (receiver).
    virtual MessagePtr getMessage() const = 0;
    virtual int getSide() const = 0;
};

} // namespace OrvalisLibrary
