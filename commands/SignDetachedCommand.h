#pragma once
// "signDetached": one detached SHA-1 CMS signature over the request's content with the certificate of the
// personal store whose serial number (in decimal) the request names; no dialog.
#include "host/Command.h"

#include <sstream>
#include <string>

namespace kestro {
namespace signer {
class Certificate;
class Repository;
}
}

namespace OrvalisLibrary {

class Receiver;

class SignDetachedCommand : public Command {
public:
    explicit SignDetachedCommand(Receiver* receiver);
    // Answers {"result": Base64 of the DER SignedData} or {"error": text}.
    std::string execute(const Message& request) override;

private:
    // Signs with the certificate when its serial matches; the last match in store order wins.
    void signContent(const Message& request, kestro::signer::Repository& repository, std::string& result,
                     const kestro::signer::Certificate& certificate);

    Receiver* receiver;
    std::string serialCriterion;
    std::stringstream contentStream;
    std::stringstream signatureStream;
};

} // namespace OrvalisLibrary
