#pragma once
// "getVersion": answers the product version of the program file.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class VersionCommand : public Command {
public:
    explicit VersionCommand(Receiver* receiver);
    // Answers {"result":"a.b.c.d"}, or {"error": the failure's text}, or {"error":"error"}.
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
