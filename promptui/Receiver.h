#pragma once
// Finds and runs the command of a dialog request.
#include "host/base/JsonWrapper.h"
#include "promptui/Command.h"

#include <json/value.h>

#include <map>
#include <memory>
#include <string>

namespace OrvalisDll {

class Receiver {
public:
    // Registers the "getPin" and "getPinWithConfirmation" commands.
    Receiver();
    virtual ~Receiver();
    // Parses the request, runs the command its "messageParams"."action" names and returns it. Throws
    // (ParseException, std::invalid_argument) when the request is not an object, its "messageParams" is
    // not an object or the action is unknown.
    virtual Command* receive(const char* request);

private:
    OrvalisLibrary::JsonWrapper json_;
    Json::Value request_;
    std::map<std::string, std::unique_ptr<Command>> commands_;
};

} // namespace OrvalisDll
