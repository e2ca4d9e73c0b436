#pragma once
// "installCertificate": completes a request of "createCsr" and its variants with the issued
// certificate: "SOFTWARE" joins it to the pending key-pair file of the alias, saves the pair as a
// ".pfx" on the desktop and imports it into the personal store; "HARDWARE" stores it beside its key on
// the token. Answers true, failures as plain text.
#include "host/Command.h"

namespace kestro {
namespace signer {
class Certificate;
}
} // namespace kestro

namespace OrvalisLibrary {

class Receiver;

class InstallCertificateCommand : public Command {
public:
    explicit InstallCertificateCommand(Receiver* receiver);
    std::string execute(const Message& request) override;

private:
    void installOnToken(const std::string& provider, const kestro::signer::Certificate& certificate,
                        const std::wstring& pin);
    void installFromPendingFile(const std::string& alias, const kestro::signer::Certificate& certificate,
                                const std::wstring& password);

    Receiver* receiver;
};

} // namespace OrvalisLibrary
