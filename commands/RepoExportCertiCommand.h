#pragma once
// "repoExportCertificate": writes the key-vault entries the criteria name to PKCS#12 files the user
// chooses, each under a new export password.
#include "host/Command.h"

#include <string>

namespace OrvalisLibrary {

class Receiver;

class RepoExportCertiCommand : public Command {
public:
    explicit RepoExportCertiCommand(Receiver* receiver);
    // "criteria" with "fingerprint" (exact text) or "serialNumber" (decimal); always the vault. Answers
    // {"result":true} (also when nothing matched), {"error":{"id","message"}} or {"error":"error"}.
    std::string execute(const Message& request) override;

    // The file name proposed for a certificate: its common name without "/", NUL, leading dots or blanks,
    // with "_" for the other characters a file name may not hold (1 to 31, < > : " \ |), then ".pfx".
    static std::string proposedFileName(const std::string& commonName);

private:
    Receiver* receiver;
    // Where the save dialog starts: the profile folder, the desktop folder once a certificate matched.
    std::string folder;
};

} // namespace OrvalisLibrary
