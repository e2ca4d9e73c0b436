/*
 * Holds the helpers both dialog commands use to read a request, compile its policy pattern and
 * build the reply.
 */
#include "promptui/RequestMembers.h"

#include "promptui/Command.h"
#include "promptui/DllKeys.h"
#include "promptui/PasswordChecks.h"

#include <stdexcept>

namespace OrvalisDll {

const Json::Value& commandParamsOf(const Json::Value& request)
{
    return request[keys::messageParams][keys::commandParams];
}

std::unique_ptr<PasswordPolicy> compilePolicy(Command& command, const std::string& applyPasswordPolicy,
                                              const std::string& pattern)
{
    // Any value other than keys::yes leaves the policy off and returns null.
    if (applyPasswordPolicy != keys::yes)
        return nullptr;
    try {
        return std::make_unique<PasswordPolicy>(pattern);
    } catch (const std::exception&) {
        // The error is recorded on the command before the throw aborts it.
        command.setError(kGenericErrorCode, kGenericErrorText);
        throw std::runtime_error(kGenericErrorText);
    }
}

Json::Value pinReply(const char* pin)
{
    Json::Value reply(Json::objectValue);
    reply[keys::pin] = pin;
    // pin must not be null; an empty text reports IDCANCEL.
    reply[keys::pressButton] = *pin ? keys::idOk : keys::idCancel;
    return reply;
}

} // namespace OrvalisDll
