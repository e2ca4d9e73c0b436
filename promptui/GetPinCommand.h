#pragma once
// The "getPin" dialog request: one PIN or password, optionally proved at once against a token, the key
// vault or a pending key-pair file.
#include "promptui/Command.h"
#include "promptui/PasswordChecks.h"
#include "promptui/PasswordDialogs.h"
#include "promptui/SecretText.h"

#include <memory>
#include <string>

namespace OrvalisDll {

class GetPinCommand : public Command {
public:
    bool execute(const Json::Value& request) override;
    ~GetPinCommand() override;

    bool matchesPinCommandPolicy(const char* password) const;

private:
    Json::Value body(const Json::Value& request);
    // The check that proves the password for the request's repository; empty when none applies.
    PasswordCheck passwordCheck() const;

    std::string applyPasswordPolicy_;
    std::string passwordPolicy_;
    std::string messageValidate_;
    std::string validatePassword_;
    std::string hideCancel_;
    std::string repository_;
    std::string provider_;
    std::string showConfirmation_;
    std::string messageShowConfirmation_;
    std::string messageLabel_;
    std::string pfxFile_;
    std::string fingerprint_;
    std::string serialNumber_;
    std::unique_ptr<PasswordPolicy> policy_;
    SecretBuffer pin_;
};

} // namespace OrvalisDll
