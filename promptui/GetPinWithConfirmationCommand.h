/*
 * Declares the command that asks for a new password typed twice and checks it against the policy
 * named in the request.
 */
#pragma once
// The "getPinWithConfirmation" dialog request: a new password typed twice, under the request's policy.
#include "promptui/Command.h"
#include "promptui/PasswordChecks.h"
#include "promptui/SecretText.h"

#include <memory>
#include <string>

namespace OrvalisDll {

class GetPinWithConfirmationCommand : public Command {
public:
    bool execute(const Json::Value& request) override;
    ~GetPinWithConfirmationCommand() override;

    // The test handed to the dialog as its policy callback, answered from the request's switch and
    // the compiled policy_.
    bool matchesPinConfirmationCommandPolicy(const char* password) const;

private:
    Json::Value body(const Json::Value& request);

    std::string applyPasswordPolicy_;
    std::string msgApplyPasswordPolicy_;
    std::string passwordPolicy_;
    std::string hideCancel_;
    std::string messageLabel_;
    std::string messageLabel2_;
    // Compiled anew by each request; stays null when compilePolicy gives no policy.
    std::unique_ptr<PasswordPolicy> policy_;
    SecretBuffer pin_;
    SecretBuffer confirmation_;
};

} // namespace OrvalisDll
