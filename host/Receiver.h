#pragma once
// The command registry (side 1): maps each action name to its command and runs it.
#include "host/Channel.h"

#include <map>
#include <memory>
#include <string>

namespace OrvalisLibrary {

class Command;

class Receiver : public Endpoint {
public:
    // Creates the commands of the actions that have one, then attaches itself to the channel.
    explicit Receiver(Channel* channel);
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() override;

    // Dispatches a request to the command of its "action". A request whose action is missing,
    // unknown or has no command is answered with one error answer.
    bool update(const MessagePtr& message) override;
    // Keeps the answer as last sent and sends it towards the clients (side 1).
    bool send(const MessagePtr& message) override;
    MessagePtr getMessage() const override;  // the last message sent: the answer
    int getSide() const override;            // 1

    // The command registered for an action, or none.
    Command* findCommand(const std::string& action) const;

    // The answer text for a request that no command handles.
    static const std::string unsupportedActionMessage;

private:
    Channel* channel;
    MessagePtr lastSent;
    MessagePtr lastReceived;
    std::map<std::string, std::unique_ptr<Command>> commands;
};

} // namespace OrvalisLibrary
