#pragma once
// "createCsrWithVaultCertificate": a software key pair kept in a pending key-pair file, a request with the default
// subject, and the private key enveloped for the vault certificate of the request.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class CreateCSRWithVaultCertificateCommand : public Command {
public:
    explicit CreateCSRWithVaultCertificateCommand(Receiver* receiver);
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
