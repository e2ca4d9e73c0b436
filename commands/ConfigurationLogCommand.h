#pragma once
// "setloglevel": accepts a log level from the page and confirms it.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class ConfigurationLogCommand : public Command {
public:
    explicit ConfigurationLogCommand(Receiver* receiver);
    // Any non-empty "level" answers {"result":true}; the log keeps the ini file's settings. Without
    // "level": {"error": the parameter message}.
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
