#pragma once
// Reading the parts of a dialog request shared by both actions.
#include <json/value.h>

#include <memory>
#include <string>

namespace OrvalisDll {

class Command;
class PasswordPolicy;

// "messageParams"."commandParams" of the request (null when absent).
const Json::Value& commandParamsOf(const Json::Value& request);

// The request's policy pattern, compiled before any dialog is shown when the policy is switched on; a
// pattern that does not compile fails the command with the generic error.
std::unique_ptr<PasswordPolicy> compilePolicy(Command& command, const std::string& applyPasswordPolicy,
                                              const std::string& pattern);

// {"pin": <text>, "pressButton": "IDOK" or, for an empty text, "IDCANCEL"}.
Json::Value pinReply(const char* pin);

} // namespace OrvalisDll
