/*
 * Maps dialog actions to commands and runs the one a JSON request names. The parsed request is
 * kept until the next request or destruction, when it is wiped.
 */
#include "promptui/Receiver.h"

#include "promptui/DllKeys.h"
#include "promptui/GetPinCommand.h"
#include "promptui/GetPinWithConfirmationCommand.h"

#include <stdexcept>

namespace OrvalisDll {

Receiver::Receiver()
{
    commands_[keys::getPin] = std::make_unique<GetPinCommand>();
    commands_[keys::getPinWithConfirmation] = std::make_unique<GetPinWithConfirmationCommand>();
}

Receiver::~Receiver()
{
    OrvalisLibrary::wipeSecret(request_);
}

Command* Receiver::receive(const char* request)
{
    // A null request is parsed as empty text, and the previous request is replaced.
    request_ = json_.parse(request ? request : "");
    const Json::Value& params = request_[keys::messageParams];
    if (!params.isObject())
        throw std::invalid_argument("messageParams is not an object");
    const Json::Value& action = params[keys::action];
    const auto found = action.isString() ? commands_.find(action.asString()) : commands_.end();
    if (found == commands_.end())
        throw std::invalid_argument("unknown dialog action");
    // The command runs on the stored request_, which lives until the next receive; the returned
    // pointer stays owned by commands_.
    found->second->execute(request_);
    return found->second.get();
}

} // namespace OrvalisDll
