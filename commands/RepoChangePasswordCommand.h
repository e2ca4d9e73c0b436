#pragma once
// "repoChangePassword": a new password for the key-vault entries whose certificate the criteria name.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class RepoChangePasswordCommand : public Command {
public:
    explicit RepoChangePasswordCommand(Receiver* receiver);
    // "criteria" with "fingerprint" (exact text) or "serialNumber" (decimal); always the vault. Answers
    // {"result":true} (also when nothing matched), {"error":{"id","message"}} or {"error":"error"}.
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
