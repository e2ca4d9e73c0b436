#pragma once
// The application's endpoint (side 0): sends requests into the channel and keeps the answer.
#include "host/Channel.h"

namespace OrvalisLibrary {

class ChannelAdapter : public Endpoint {
public:
    explicit ChannelAdapter(Channel* channel);

    bool update(const MessagePtr& message) override;  // keeps it as last received
    bool send(const MessagePtr& message) override;    // keeps it as last sent, channel side 0
    MessagePtr getMessage() const override;           // the last message received
    int getSide() const override;                     // 0

private:
    Channel* channel;
    MessagePtr lastReceived;
    MessagePtr lastSent;
};

} // namespace OrvalisLibrary
