#pragma once
// "importCertificate": a PKCS#12 file the user picks, opened with its password, stored in the key vault
// under a new password the user chooses, or imported into the personal store.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class ImportCertificateCommand : public Command {
public:
    explicit ImportCertificateCommand(Receiver* receiver);
    // "repository": "REPO" or empty (the vault) or "CAPI" (the personal store); any other kind is refused
    // before any dialog. "requireCompleteChain": "false" lets the vault keep an incomplete chain.
    // Answers {"result":"true"} or {"error":{"id","message"}}.
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
