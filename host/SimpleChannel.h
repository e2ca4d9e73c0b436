#pragma once
// The host's only channel: endpoints in attachment order, not owned.
#include "host/Channel.h"

#include <memory>
#include <string>

namespace OrvalisLibrary {

class SimpleChannel : public Channel {
public:
    explicit SimpleChannel(const std::string& name);
    SimpleChannel(const SimpleChannel&) = delete;
    SimpleChannel& operator=(const SimpleChannel&) = delete;
    ~SimpleChannel() override;

    bool attachClient(Endpoint* endpoint) override;     // appends; true
    bool detachClient(Endpoint* endpoint) override;     // does nothing; false
    bool attachReceiver(Endpoint* endpoint) override;   // appends; true
    bool detachReceiver(Endpoint* endpoint) override;   // does nothing; false
    void notify(const MessagePtr& message, int side) override;
    bool send(const MessagePtr& message, int side) override;  // notify; true
    bool post(const MessagePtr& message, int side) override;  // notify; true
    virtual std::string getName() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};

} // namespace OrvalisLibrary
