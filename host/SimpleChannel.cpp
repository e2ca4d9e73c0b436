#include "host/SimpleChannel.h"

#include <vector>

namespace OrvalisLibrary {

class SimpleChannel::Impl {
public:
    Impl(const std::string& name, SimpleChannel* owner) : name(name), owner(owner) {}

    std::string name;
    SimpleChannel* owner;
    std::vector<Endpoint*> clients;
    std::vector<Endpoint*> receivers;
};

SimpleChannel::SimpleChannel(const std::string& name) : impl(std::make_unique<Impl>(name, this)) {}

SimpleChannel::~SimpleChannel() = default;

bool SimpleChannel::attachClient(Endpoint* endpoint)
{
    impl->clients.push_back(endpoint);
    return true;
}

bool SimpleChannel::detachClient(Endpoint*)
{
    return false;
}

bool SimpleChannel::attachReceiver(Endpoint* endpoint)
{
    impl->receivers.push_back(endpoint);
    return true;
}

bool SimpleChannel::detachReceiver(Endpoint*)
{
    return false;
}

void SimpleChannel::notify(const MessagePtr& message, int side)
{
    const std::vector<Endpoint*>* targets = nullptr;
    if (side == 0)
        targets = &impl->receivers;
    else if (side == 1)
        targets = &impl->clients;
    else
        return;
    // Index loop: an endpoint may attach another one while it is being notified.
    for (std::size_t i = 0; i < targets->size(); ++i)
        (*targets)[i]->update(message);
}

bool SimpleChannel::send(const MessagePtr& message, int side)
{
    notify(message, side);
    return true;
}

bool SimpleChannel::post(const MessagePtr& message, int side)
{
    notify(message, side);
    return true;
}

std::string SimpleChannel::getName() const
{
    return impl->name;
}

} // namespace OrvalisLibrary
