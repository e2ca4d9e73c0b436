#pragma once
// "getCertificate": the Base64 DER of the end-entity certificate whose decimal serial number is asked for.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class GetCertificateCommand : public Command {
public:
    explicit GetCertificateCommand(Receiver* receiver);
    // Answers {"result": Base64 of the DER} (the last match when several certificates share the
    // serial), or {"error": {"id", "message"}}: 2 when no certificate matches, 1 for any failure.
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
