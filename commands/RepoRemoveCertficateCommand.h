#pragma once
// "repoRemoveCertificate": deletes one certificate and its key from the key vault once the user has
// confirmed and typed the entry's password.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class RepoRemoveCertficateCommand : public Command {
public:
    explicit RepoRemoveCertficateCommand(Receiver* receiver);
    // "fingerprint" in any case, pairs optionally separated by blanks or colons. Answers {"result":true},
    // {"error":{"id","message"}} or {"error":"error"} (not in the vault, wrong password).
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
