/*
 * Runs the vault-certificate request with the default subject through the shared request-action
 * flow, which sends the answer itself.
 */
#include "commands/CreateCSRWithVaultCertificateCommand.h"

#include "commands/CsrCommandFlow.h"

namespace OrvalisLibrary {

CreateCSRWithVaultCertificateCommand::CreateCSRWithVaultCertificateCommand(Receiver* receiver) : receiver(receiver) {}

std::string CreateCSRWithVaultCertificateCommand::execute(const Message& request)
{
    runCsrAction(*this, receiver, kVaultCsrMemoryFullText, [&](CsrRepositoryRelease& held) {
        // false keeps the default subject; the returned object becomes the answer's result.
        return Json::Value(makeVaultCertificateRequest(*this, request, held, false));
    });
    return std::string();
}

} // namespace OrvalisLibrary
