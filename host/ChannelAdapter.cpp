#include "host/ChannelAdapter.h"

namespace OrvalisLibrary {

ChannelAdapter::ChannelAdapter(Channel* channel) : channel(channel) {}

bool ChannelAdapter::update(const MessagePtr& message)
{
    lastReceived = message;
    return true;
}

bool ChannelAdapter::send(const MessagePtr& message)
{
    lastSent = message;
    channel->send(message, 0);
    return true;
}

MessagePtr ChannelAdapter::getMessage() const
{
    return lastReceived;
}

int ChannelAdapter::getSide() const
{
    return 0;
}

} // namespace OrvalisLibrary
