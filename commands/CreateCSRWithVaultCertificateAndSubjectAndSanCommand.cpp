/*
 * Runs the same CSR flow as createCsr but builds the request from a vault certificate with
 * makeVaultCertificateRequest, passes true as its last argument and reports memory-full with
 * kVaultCsrMemoryFullText.
 */
#include "commands/CreateCSRWithVaultCertificateAndSubjectAndSanCommand.h"

#include "commands/CsrCommandFlow.h"

namespace OrvalisLibrary {

CreateCSRWithVaultCertificateAndSubjectAndSanCommand::CreateCSRWithVaultCertificateAndSubjectAndSanCommand(Receiver* receiver) : receiver(receiver) {}

std::string CreateCSRWithVaultCertificateAndSubjectAndSanCommand::execute(const Message& request)
{
    runCsrAction(*this, receiver, kVaultCsrMemoryFullText, [&](CsrRepositoryRelease& held) {
        return Json::Value(makeVaultCertificateRequest(*this, request, held, true));
    });
    return std::string();
}

} // namespace OrvalisLibrary
