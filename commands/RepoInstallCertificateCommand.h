#pragma once
// "repoInstallCertificate": joins an issued certificate to the key pair waiting for it on a token
// ("PKCS11") or in the key vault ("REPO", a new entry under a password the user defines now).
// Answers true, failures as error objects.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class RepoInstallCertificateCommand : public Command {
public:
    explicit RepoInstallCertificateCommand(Receiver* receiver);
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
