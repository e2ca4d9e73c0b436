#pragma once
// "sign": signs each content item with one certificate, chosen by fingerprint or serial number, of the
// repository the request names; answers one Base64 signature (CMS or raw RSA) per item, with its id.
#include "host/Command.h"

#include <sstream>
#include <string>

namespace kestro {
namespace signer {
class Certificate;
}
}

namespace OrvalisLibrary {

class Receiver;

class SignCommand : public Command {
public:
    explicit SignCommand(Receiver* receiver);
    // Answers {"result":[{"value","id"},...]} or {"error":{"id","message"}}.
    std::string execute(const Message& request) override;

private:
    struct Pass;
    // Signs every item with the first certificate that matches the criteria; later ones are skipped.
    void signContents(Pass& pass, const kestro::signer::Certificate& certificate);

    Receiver* receiver;
    std::stringstream contentStream;
    std::stringstream signatureStream;
    std::string signatureKind;
    std::string fingerprintCriterion;
    std::string serialCriterion;
};

} // namespace OrvalisLibrary
