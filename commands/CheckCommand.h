#pragma once
// "check": tells the page that the host answers.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class CheckCommand : public Command {
public:
    explicit CheckCommand(Receiver* receiver);
    // Always answers {"result":true}; reads nothing of the request.
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
