#pragma once
// "createCsrWithVaultCertificateAndSubjectAndSan": as "createCsrWithVaultCertificate", with the subject and subject
// alternative names of the request.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class CreateCSRWithVaultCertificateAndSubjectAndSanCommand : public Command {
public:
    explicit CreateCSRWithVaultCertificateAndSubjectAndSanCommand(Receiver* receiver);
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
