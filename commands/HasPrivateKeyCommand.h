#pragma once
// "hasPrivateKey": whether the certificate stores hold a usable private key for a SHA-1 fingerprint.
#include "host/Command.h"

namespace OrvalisLibrary {

class Receiver;

class HasPrivateKeyCommand : public Command {
public:
    explicit HasPrivateKeyCommand(Receiver* receiver);
    // "fingerprint" in any case, pairs optionally separated by blanks or colons. Answers
    // {"result":true/false}, or {"error": text} when it is missing or no store holds the certificate.
    std::string execute(const Message& request) override;

private:
    Receiver* receiver;
};

} // namespace OrvalisLibrary
