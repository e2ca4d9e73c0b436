#pragma once
// "createCsr": a new RSA key pair on a token ("HARDWARE") or in a pending key-pair file ("SOFTWARE")
// and a certificate request with the default subject; answers the Base64 of its DER.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class CreateCSRCommand : public Command {
public:
    explicit CreateCSRCommand(Receiver* receiver);
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
